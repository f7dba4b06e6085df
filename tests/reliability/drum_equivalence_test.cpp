// The drum and the audio-triggered plugin, both shared objects opened with
// dlopen: struck by note-ons, the drum plays exactly what the plugin plays
// for a trigger rising at each note-on frame with the drum's level. Built in
// every configuration, the cross builds included, so that the two hold
// together under every compiler, flag set and CPU the plugin is tested on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "built_plugin.h"
#include "drum_ports.h"
#include "midi_forge.h"
#include "note_strikes.h"
#include "sample_compare.h"

namespace reliability {
namespace {

struct DrumSettings {
    float tension, row, column, level, velocity_sensitivity, note_mode;
};

struct Hit {
    std::uint32_t frame;
    std::uint8_t note;
    std::uint8_t velocity;
};

// Plays the hits on a fresh drum in blocks of `block` frames.
std::vector<float> play_drum(DrumSettings settings, const std::vector<Hit>& hits, std::uint32_t length,
                             std::uint32_t block) {
    drum::UridMap map;
    const LV2_Feature* features[] = {map.feature(), nullptr};
    LoadedInstance drum(built_drum_descriptor(), 48000.0, bundle_of(built_drum_file()), features);
    if (!drum.ok()) throw std::runtime_error("the drum does not instantiate with a urid:map");
    float* controls[] = {
        &settings.tension,  &settings.row, &settings.column, &settings.level, &settings.velocity_sensitivity,
        &settings.note_mode};
    for (std::uint32_t i = 0; i < 6; ++i) drum.connect(WAVEGUIDE_MESH_DRUM_TENSION + i, controls[i]);
    drum.activate();
    std::vector<float> output(length, kUnwritten);
    for (std::uint32_t start = 0; start < length; start += block) {
        const std::uint32_t frames = std::min(block, length - start);
        drum::SequenceWriter midi(map);
        for (const Hit& hit : hits) {
            if (hit.frame >= start && hit.frame < start + frames)
                midi.note_on(hit.frame - start, hit.note, hit.velocity);
        }
        drum::Sequence sequence = midi.done();
        drum.connect(WAVEGUIDE_MESH_DRUM_MIDI_IN, sequence.bytes.data());
        drum.connect(WAVEGUIDE_MESH_DRUM_OUTPUT, output.data() + start);
        drum.run(frames);
    }
    return output;
}

TEST(DrumEquivalence, NoteOnsPlayTheTriggeredPluginsMesh) {
    struct Case {
        const char* what;
        DrumSettings drum;
        Controls plugin;  // tension, row, column for the audio-triggered plugin
        std::vector<Hit> hits;
        std::vector<float> levels;  // what the plugin is struck with at each hit
        std::uint32_t block;
    };
    // Velocity 127 strikes at the level exactly; velocity 64 with full
    // sensitivity at the level times 1 - (1 - (64/127)^2).
    const float v64 = 1.0f - 1.0f * (1.0f - (64.0f / 127.0f) * (64.0f / 127.0f));
    const Case cases[] = {
        {"every note strikes, full velocity",
         {0.1f, 3.0f, 3.0f, 1.0f, 1.0f, 0.0f},
         {0.1f, 3.0f, 3.0f},
         {{0, 60, 127}, {255, 61, 127}, {257, 62, 127}, {3000, 40, 127}},
         {1.0f, 1.0f, 1.0f, 1.0f},
         256},
        {"every note strikes, velocity 64",
         {0.3f, 2.0f, 1.0f, 2.0f, 1.0f, 0.0f},
         {0.3f, 2.0f, 1.0f},
         {{10, 60, 64}, {900, 60, 127}},
         {2.0f * v64, 2.0f},
         100},
        {"notes choose the junction: note 45 is row 1, column 1, at its gain",
         {0.05f, 6.0f, 6.0f, 4.0f, 0.0f, 1.0f},
         {0.05f, 1.0f, 1.0f},
         {{7, 45, 30}},
         {4.0f * junction_gain(1 * 8 + 1, 0.05f)},
         1024},
        {"a ring through subnormal values",
         {0.3f, 3.0f, 3.0f, 1e-36f, 1.0f, 0.0f},
         {0.3f, 3.0f, 3.0f},
         {{0, 60, 127}},
         {1e-36f},
         512},
    };
    constexpr std::uint32_t kLength = 6000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> trigger(kLength, 0.0f), level(kLength, 5.0f);
        for (std::size_t i = 0; i < c.hits.size(); ++i) {
            trigger[c.hits[i].frame] = 1.0f;
            level[c.hits[i].frame] = c.levels[i];
        }
        MeshInstance plugin;
        const std::vector<float> expected = plugin.play(c.plugin, trigger, level);
        ASSERT_TRUE(rings(expected)) << "the reference is silent, so the comparison shows nothing";
        EXPECT_TRUE(same_samples(expected, play_drum(c.drum, c.hits, kLength, c.block)))
            << "the drum sounds different from the plugin whose mesh it shares";
    }
}

// The voice pool's modes have no plugin to be held against; their output is
// held against digests recorded on x86-64, which every build and CPU must
// reproduce. Set WAVEGUIDE_MESH_PRINT_DIGESTS=1 to print them.
std::uint64_t digest(const std::vector<float>& samples) {
    std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
    for (float x : samples) {
        const std::uint32_t pattern = bits(x);
        for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((pattern >> shift) & 0xFFu)) * 0x100000001B3u;
    }
    return hash;
}

TEST(DrumEquivalence, VoicePoolModesGiveTheRecordedOutput) {
    struct Case {
        const char* what;
        DrumSettings drum;
        std::vector<Hit> hits;
        std::uint64_t digest;
    };
    std::vector<Hit> kit, tuned, skin;
    for (std::uint32_t i = 0; i < 40; ++i) {
        kit.push_back(
            {i * 611, static_cast<std::uint8_t>(35 + i * 7 % 43), static_cast<std::uint8_t>(40 + i * 11 % 88)});
        tuned.push_back({i * 397, static_cast<std::uint8_t>(28 + i * 5 % 75), static_cast<std::uint8_t>(127 - i)});
        skin.push_back({i * 251, static_cast<std::uint8_t>(36 + i * 9 % 64), 100});
    }
    const Case cases[] = {
        {"notes choose the junction", {0.07f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f}, skin, 0xD2F8358B5CF7FBB9u},
        {"notes choose the pitch, voices stolen", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 2.0f}, tuned, 0x19A8B689DBCB734Au},
        {"General MIDI kit, chokes among the notes", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f}, kit, 0xA1CC4892024FAE4Du},
    };
    constexpr std::uint32_t kLength = 30000;
    const bool print = std::getenv("WAVEGUIDE_MESH_PRINT_DIGESTS") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> out = play_drum(c.drum, c.hits, kLength, 333);
        ASSERT_TRUE(rings(out));
        if (print) std::printf("%-45s digest 0x%016" PRIX64 "\n", c.what, digest(out));
        char recorded[32], actual[32];
        std::snprintf(recorded, sizeof recorded, "0x%016" PRIX64, c.digest);
        std::snprintf(actual, sizeof actual, "0x%016" PRIX64, digest(out));
        EXPECT_STREQ(recorded, actual) << "the drum's output differs from the one recorded";
    }
}

}  // namespace
}  // namespace reliability
