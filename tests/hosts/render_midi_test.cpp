// waveguide-mesh-render --midi: a Standard MIDI File played on the drum.
// What it writes must be the drum driven directly with the file's notes at
// the frames the file's tempo map puts them on, bit for bit; files it cannot
// play are refused with one line and no output; the options of the other
// plugin are refused with that plugin named.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_support.h"
#include "midi_file.h"

namespace {

using namespace hosts;
using midi_file::TimedEvent;

// The tests build MIDI files from lists of timed events, hand them to the renderer as a child
// process, and judge its exit status, its messages and the WAV it leaves. For files that can be
// played, the reference is drum_directly, given frames worked out by hand rather than by any tempo
// code, so a mistake in the renderer's tempo map cannot hide in both sides. For input that must be
// refused, the tests look for a phrase on stderr and for the absence of an output file.
const std::string kRender = WAVEGUIDE_MESH_RENDER_PROGRAM;
const std::string kDrumBundle = WAVEGUIDE_MESH_DRUM_BUNDLE_DIR;

#define REQUIRE_RENDERER()                                                                \
    if (kRender.empty()) {                                                                \
        GTEST_SKIP() << "waveguide-mesh-render is not built (WAVEGUIDE_MESH_RENDER=OFF)"; \
    }

// A tempo event: microseconds to a quarter note.
TimedEvent tempo(std::uint32_t tick, std::uint32_t microseconds) {
    // The tempo is a 24-bit number, high byte first: 500000 is 0x07A120 and becomes 07 A1 20. Bits
    // above the 24th are lost, so the value must stay below 16777216.
    return {tick,
            {0xFF, 0x51, static_cast<std::uint8_t>(microseconds >> 16), static_cast<std::uint8_t>(microseconds >> 8),
             static_cast<std::uint8_t>(microseconds)}};
}

TimedEvent note_on(std::uint32_t tick, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    // Channels count from 0 to 15 and fill the low four bits of the status byte, so channel 9
    // gives 0x99. A larger number would spill into the message type. With velocity 0 the message
    // means note off, which two tests use.
    return {tick, {static_cast<std::uint8_t>(0x90 | channel), note, velocity}};
}

TimedEvent note_off(std::uint32_t tick, std::uint8_t channel, std::uint8_t note) {
    return {tick, {static_cast<std::uint8_t>(0x80 | channel), note, 64}};
}

// One MIDI file and the strikes it must produce. Event ticks count from the start of the part and
// not from the event before. The notes are in order of frame across all tracks, and leave out
// note-offs and note-ons of velocity 0.
struct Part {
    const char* what;
    // Sets how many frames a tick lasts. At 120 beats a minute and 48 kHz a beat is 24000 frames:
    // with 480 ticks to a beat a tick is 50 frames, so tick 240 falls on 12000 and tick 250 on
    // 12500. With 96 ticks it is 250 frames, so tick 96 falls on 24000.
    std::uint16_t ticks_per_beat;
    std::vector<std::vector<TimedEvent>> tracks;
    // Each note's frame, from its tick through the tempo map, worked out by hand.
    std::vector<DrumNote> notes;
};

TEST(RenderMidi, PlaysTheFilesNotesOnTheDrumBitForBit) {
    REQUIRE_RENDERER();
    // clang-format off
    const Part parts[] = {
        {"format 0 at the default 120 beats a minute, 480 ticks to a beat", 480,
         {{note_on(0, 0, 60, 127), note_off(120, 0, 60), note_on(240, 0, 62, 90), note_on(250, 0, 64, 30)}},
         {{0, 60, 127, 0}, {12000, 62, 90, 0}, {12500, 64, 30, 0}}},
        {"format 1: the tempo map in the first track, notes on three channels in two more", 96,
         // 120 beats a minute, then 90 from beat 2 (tick 192), then 240 from beat 4 (tick 384)
         {{tempo(0, 500000), tempo(192, 666667), tempo(384, 250000)},
          {note_on(96, 9, 36, 100), note_off(100, 9, 36), note_on(288, 9, 38, 127)},
          {note_on(192, 0, 70, 64), note_on(400, 15, 50, 127), note_on(400, 15, 51, 0)}},
         // beat 1: 0.5 s; beat 2: 1 s; beat 3: 1 + 0.666667 s; beat 4: 1 + 1.333334 s; 16 ticks at 240 later
         {{24000, 36, 100, 9}, {48000, 70, 64, 0}, {80000, 38, 127, 9}, {112000 + 2000, 50, 127, 15}}},
    };
    // clang-format on
    struct Setting {
        const char* what;
        std::vector<std::string> options;
        DrumControls controls;  // beyond the defaults
        // Goes to the reference alone. No setting passes --rate, so this has to equal the
        // renderer's default.
        double rate;
        // Must agree with --block in the options, or with the renderer's default where the options
        // leave it out.
        std::uint32_t block;
    };
    // A --preset has to be the first option of a setting, because the loop below looks for it
    // there and nowhere else when it builds the expected controls.
    const Setting settings[] = {
        {"the defaults", {}, {}, 48000.0, 256},
        {"Skin Map, its note mode, level and variation overridden, blocks of 100",
         {"--preset", "Skin Map", "--note-mode", "2", "--level", "3", "--variation", "0.7", "--block", "100"},
         {{"note_mode", 2.0f}, {"level", 3.0f}, {"variation", 0.7f}},
         48000.0,
         100},
        {"shared controls and the velocity sensitivity",
         {"--tension", "0.3", "--row", "1", "--column", "6", "--velocity-sensitivity", "0.25"},
         {{"tension", 0.3f}, {"excite_row", 1.0f}, {"excite_column", 6.0f}, {"velocity_sensitivity", 0.25f}},
         48000.0,
         256},
    };
    const BundleData drum = read_bundle(kDrumBundle, WAVEGUIDE_MESH_DRUM_URI);
    ASSERT_EQ(drum.error, "");
    for (const Part& part : parts) {
        for (const Setting& setting : settings) {
            SCOPED_TRACE(std::string(part.what) + ", " + setting.what);
            ScratchDir dir;
            midi_file::write(dir / "part.mid", part.ticks_per_beat, part.tracks);
            // The expected controls are built in three layers, each writing over the one before:
            // the drum's defaults, the preset's values, then the setting's own. The order mirrors
            // the rule that options override a preset; swapping the last two would lose the
            // overrides.
            DrumControls controls = drum_defaults();
            // The size test comes first because the default setting has no options at all, and
            // options[1] must exist before it is read as the preset's name.
            if (setting.options.size() > 1 && setting.options[0] == "--preset") {
                for (const PresetData& p : drum.presets) {
                    if (p.label == setting.options[1]) {
                        for (const auto& [symbol, value] : p.values) controls[symbol] = value;
                    }
                }
            }
            for (const auto& [symbol, value] : setting.controls) controls[symbol] = value;
            // Has to match the "3" passed to --length below. It makes 144000 frames, which leaves
            // 30000 after the last note of the second part at frame 114000.
            constexpr double kSeconds = 3.0;
            std::vector<std::string> argv{kRender, "--bundle",      kDrumBundle, "--midi", dir / "part.mid",
                                          "-o",    dir / "out.wav", "--format",  "float",  "--length",
                                          "3"};
            argv.insert(argv.end(), setting.options.begin(), setting.options.end());
            const Finished f = run(argv);
            ASSERT_EQ(f.status, 0) << f.err;
            const Wav wav = read_wav(dir / "out.wav");
            ASSERT_EQ(wav.error, "");
            const std::vector<float> expected = drum_directly(setting.rate, setting.block, controls, part.notes,
                                                              static_cast<std::size_t>(kSeconds * setting.rate));
            EXPECT_TRUE(same_samples(expected, wav.samples))
                << "the rendered file is not the drum playing the file's notes at their frames";
        }
    }
}

TEST(RenderMidi, DefaultLengthRunsUntilTheLastNotesRingHasDiedAway) {
    REQUIRE_RENDERER();
    ScratchDir dir;
    // No tempo event, so 120 beats a minute holds: tick 960 is two beats, one second, frame 48000.
    // The second note makes the length depend on the last strike and not on the first.
    midi_file::write(dir / "part.mid", 480, {{note_on(0, 0, 60, 127), note_on(960, 0, 60, 127)}});
    const Finished f =
        run({kRender, "--bundle", kDrumBundle, "--midi", dir / "part.mid", "-o", dir / "out.wav", "--format", "float"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "") << "the ring should die away before the renderer gives up on it";
    const Wav wav = read_wav(dir / "out.wav");
    // Also guards the loop below, which subtracts 1000 from the size and would wrap around on a
    // shorter or empty file.
    ASSERT_GT(wav.samples.size(), 48000u + 8192u) << "the file ends before the last note has rung";
    float peak = 0.0f, tail = 0.0f;
    for (float s : wav.samples) peak = std::fmax(peak, std::fabs(s));
    // The last 1000 samples, about 21 ms at 48 kHz, are measured by their largest value, so a zero
    // crossing at the very end cannot pass for silence.
    for (std::size_t i = wav.samples.size() - 1000; i < wav.samples.size(); ++i) {
        tail = std::fmax(tail, std::fabs(wav.samples[i]));
    }
    // A factor of 1e-4 is 80 dB below the loudest sample.
    EXPECT_LT(tail, peak * 1e-4f) << "the file ends while the ring is still audible";
    // The reference is made as long as the file, so this compares the sound alone; the two checks
    // above are what judge the length.
    EXPECT_TRUE(same_samples(
        drum_directly(48000.0, 256, drum_defaults(), {{0, 60, 127, 0}, {48000, 60, 127, 0}}, wav.samples.size()),
        wav.samples));
}

TEST(RenderMidi, LastLineGivesThePeakTheFileHolds) {
    REQUIRE_RENDERER();
    struct Format {
        const char* option;
        bool clipped;
    };
    // Float samples can go past full scale, so the same loud strike is stored whole there, while
    // the integer formats have to cut it off.
    const Format formats[] = {{"float", false}, {"pcm24", true}, {"pcm16", true}};
    ScratchDir dir;
    midi_file::write(dir / "part.mid", 480, {{note_on(0, 0, 60, 127)}});
    for (const Format& format : formats) {
        SCOPED_TRACE(format.option);
        // Struck on the pick-up at the top of the tension range, a strike of
        // level 4 goes well past full scale.
        const Finished f =
            run({kRender, "--bundle", kDrumBundle, "--midi", dir / "part.mid", "-o", dir / "out.wav", "--format",
                 format.option, "--length", "0.2", "--tension", "0.43", "--row", "2", "--column", "1", "--level", "4"});
        ASSERT_EQ(f.status, 0) << f.err;
        // Compares two truths, so a missing warning fails for the integer formats and a needless
        // one fails for float.
        EXPECT_EQ(f.err.find("clipped") != std::string::npos, format.clipped) << "stderr: " << f.err;
        const Wav wav = read_wav(dir / "out.wav");
        ASSERT_EQ(wav.error, "");
        float peak = 0.0f;
        // Measured from the file after any clipping, so for the integer formats the printed figure
        // has to describe the clipped sound and not the louder one before it.
        for (float s : wav.samples) peak = std::fmax(peak, std::fabs(s));
        // A silent file would make the logarithm below minus infinity.
        ASSERT_GT(peak, 0.0f);
        const std::size_t from = f.out.find(", peak "), to = f.out.find(" dBFS, wrote ");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos)
            << "the last line should read 'N frames, M notes, peak P dBFS, wrote FILE'; it was: " << f.out;
        // The 7 is the length of ", peak ", so the text taken is the number between the two
        // phrases.
        const double said = std::stod(f.out.substr(from + 7, to - from - 7));
        // A peak of 1 is 0 dBFS and a peak of 2 about 6.02. The tolerance leaves room for a figure
        // rounded to one decimal.
        EXPECT_NEAR(said, 20.0 * std::log10(static_cast<double>(peak)), 0.05)
            << "the peak said is not the one the file holds; it said: " << f.out;
    }
}

TEST(RenderMidi, RefusesFilesItCannotPlayWithOneLineAndWritesNothing) {
    REQUIRE_RENDERER();
    // A file that can be played, from which the damaged ones below are made, so that each differs
    // from it by one defect.
    const std::vector<std::uint8_t> good = midi_file::bytes(480, {{note_on(0, 0, 60, 127)}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;  // empty: no file at all
        const char* says;
    };
    const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', '\n'};
    std::vector<std::uint8_t> bad_format = good;
    // The header opens with four letters and a four-byte length, so the format is the two bytes at
    // 8 and 9, high byte first; changing the low one is enough.
    bad_format[9] = 5;  // format 5
    // The cuts follow the file's layout: the header takes 14 bytes, so keeping those leaves no
    // track, while dropping the last 5 bytes ends the file before its track is complete. In the
    // file without notes, a note-off and a note-on of velocity 0 must not count as notes.
    const Case cases[] = {
        {"a file that is not MIDI", text, "is not a Standard MIDI File"},
        {"a file cut short inside its track", std::vector<std::uint8_t>(good.begin(), good.end() - 5), "is cut short"},
        {"a header without tracks", std::vector<std::uint8_t>(good.begin(), good.begin() + 14), "has no notes"},
        {"a file without notes", midi_file::bytes(480, {{note_off(0, 0, 60), note_on(10, 0, 60, 0)}}), "has no notes"},
        {"a format libsmf does not know", bad_format, "cannot be read as a Standard MIDI File"},
        {"no file", {}, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // For the empty entry nothing is written, so the path given to --midi leads to no file.
        if (!c.file.empty()) {
            std::ofstream(dir / "part.mid", std::ios::binary)
                .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        }
        const Finished f = run({kRender, "--bundle", kDrumBundle, "--midi", dir / "part.mid", "-o", dir / "out.wav"});
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.err.find(c.says), std::string::npos) << "it said: " << f.err;
        // Exactly one newline: a message printed by the library beside the renderer's own would
        // make it two.
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << "one line, without libsmf's own: " << f.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << "a file was written for a part that cannot play";
    }
}

TEST(RenderMidi, OptionsOfTheOtherPluginNameThePluginTheyBelongTo) {
    REQUIRE_RENDERER();
    ScratchDir dir;
    midi_file::write(dir / "part.mid", 480, {{note_on(0, 0, 60, 127)}});
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    // Without --midi the renderer plays the generator, so the first five cases give it options of
    // the drum; the last three add --midi and give the drum something it does not have. The preset
    // is checked both ways: one that belongs to the other plugin, and one that belongs to neither.
    const Case cases[] = {
        {{"--preset", "Skin Map"}, "is a preset of the Waveguide Mesh Drum, which plays MIDI files: add --midi FILE"},
        {{"--level", "2"}, "--level belongs to the Waveguide Mesh Drum"},
        {{"--note-mode", "1"}, "--note-mode belongs to the Waveguide Mesh Drum"},
        {{"--velocity-sensitivity", "0"}, "--velocity-sensitivity belongs to the Waveguide Mesh Drum"},
        {{"--variation", "0.5"}, "--variation belongs to the Waveguide Mesh Drum"},
        {{"--midi", dir / "part.mid", "--hits", "0"}, "--hits belongs to the Waveguide Mesh generator"},
        {{"--midi", dir / "part.mid", "--trigger-region"}, "--trigger-region belongs to the Waveguide Mesh generator"},
        {{"--midi", dir / "part.mid", "--preset", "No Such"}, "is not a preset of the Waveguide Mesh Drum"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kRender, "-o", dir / "out.wav"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(shown(argv));
        // Both bundles on the search path, so that the renderer can tell whose preset it is.
        const Finished f = run(argv, {{"LV2_PATH", WAVEGUIDE_MESH_LV2_DIR}});
        // Any failing status will do here, whereas the files refused above must give exactly 1.
        EXPECT_NE(f.status, 0);
        EXPECT_NE(f.err.find(c.says), std::string::npos) << "it said: " << f.err;
        // The folder is shared by all the cases, so a file written by one of them would make the
        // later ones fail as well; the first failure is the one to look at.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
}

}  // namespace
