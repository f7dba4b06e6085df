// drum-sound: one hit of the built drum, through its shared object as a
// host plays it, written to standard output as raw 32-bit floats from the
// hit's strike on (the latency the drum reports taken off the front).
// tools/plot_drum.py draws docs/drum_rates.png and docs/drum_touch.png
// from it. Not installed; run from the build tree.
//
//   drum-sound RATE SECONDS NOTE VELOCITY TENSION LEVEL MODE [SENSITIVITY [VARIATION]]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "built_plugin.h"
#include "drum_ports.h"
#include "midi_forge.h"

namespace {

constexpr std::uint32_t kBlock = 512;

// A number on the command line; throws saying which when it is not one.
double number(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') throw std::invalid_argument(std::string("not a number: ") + text);
    return value;
}

int play(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr,
                     "usage: drum-sound RATE SECONDS NOTE VELOCITY TENSION LEVEL MODE [SENSITIVITY [VARIATION]]\n");
        return 2;
    }
    const double rate = number(argv[1]);
    const double seconds = number(argv[2]);
    const auto note = static_cast<std::uint8_t>(number(argv[3]));
    const auto velocity = static_cast<std::uint8_t>(number(argv[4]));
    float controls[] = {static_cast<float>(number(argv[5])),
                        3.0f,
                        3.0f,
                        static_cast<float>(number(argv[6])),
                        argc > 8 ? static_cast<float>(number(argv[8])) : 1.0f,
                        static_cast<float>(number(argv[7])),
                        argc > 9 ? static_cast<float>(number(argv[9])) : 0.0f};
    drum::UridMap map;
    const LV2_Feature* features[] = {map.feature(), nullptr};
    LoadedInstance drum(built_drum_descriptor(), rate, bundle_of(built_drum_file()), features);
    if (!drum.ok()) {
        std::fprintf(stderr, "drum-sound: the drum refuses %g Hz\n", rate);
        return 1;
    }
    for (std::uint32_t i = 0; i < 6; ++i) drum.connect(WAVEGUIDE_MESH_DRUM_TENSION + i, &controls[i]);
    drum.connect(WAVEGUIDE_MESH_DRUM_VARIATION, &controls[6]);
    float latency = 0.0f;
    drum.connect(WAVEGUIDE_MESH_DRUM_LATENCY, &latency);
    std::vector<float> block(kBlock);
    drum.connect(WAVEGUIDE_MESH_DRUM_OUTPUT, block.data());
    drum.activate();

    const auto wanted = static_cast<std::uint64_t>(seconds * rate);
    std::vector<float> sound;
    bool first = true;
    while (sound.size() < wanted + static_cast<std::uint64_t>(latency)) {
        drum::SequenceWriter midi(map);
        if (first) midi.note_on(0, note, velocity);
        first = false;
        drum::Sequence sequence = midi.done();
        drum.connect(WAVEGUIDE_MESH_DRUM_MIDI_IN, sequence.bytes.data());
        drum.run(kBlock);
        sound.insert(sound.end(), block.begin(), block.end());
    }
    const auto skip = static_cast<std::size_t>(latency);
    std::fwrite(sound.data() + skip, sizeof(float), static_cast<std::size_t>(wanted), stdout);
    std::fprintf(stderr, "latency %g\n", latency);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return play(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drum-sound: %s\n", e.what());
        return 1;
    }
}
