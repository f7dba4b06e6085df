// lv2apply (lilv's command-line host) plays a two-channel WAV through the
// build-tree bundle: channel 0 feeds the trigger, the first audio input,
// and channel 1 the excitation level, the second. Its output must be the
// plugin's own, bit for bit.

#include <sndfile.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host_support.h"

namespace {

using namespace hosts;

// Two tests run lv2apply as a child process and compare the WAV it writes with reference samples.
// Input files are written to a ScratchDir, the host runs with the build tree's LV2 directory in
// its environment, and the result is read back. The first test takes its reference from
// play_directly, in this process; the second takes it from a file the renderer writes. The steps
// lean on one another, so ASSERT stops a test when a program fails or a file cannot be read.
// Before samples are compared, rings() must hold for the reference, since two silent signals would
// match and prove nothing.
const std::string kLv2apply = WAVEGUIDE_MESH_LV2APPLY;
const std::string kLv2Dir = WAVEGUIDE_MESH_LV2_DIR;
// Empty when the renderer is not built. The first test does not use it and still runs then.
const std::string kRender = WAVEGUIDE_MESH_RENDER_PROGRAM;
const std::string kBundle = WAVEGUIDE_MESH_BUNDLE_DIR;

// Trigger runs of irregular length that fall to 0, to below 0 and to NaN
// between strikes, and a level that changes on every sample.
Signal busy_signal(std::size_t length) {
    Signal s{std::vector<float>(length), std::vector<float>(length)};
    for (std::size_t i = 0; i < length; ++i) {
        // The sum's parity flips at multiples of 700 and of 1900: high up to frame 699, low from
        // 700, high from 1400, low from 1900, high again from 2100. The i % 5000 test forces 41
        // low frames at 0, so the first strike comes at frame 41, and cuts the high run around
        // frame 15000 in two.
        const bool high = (i / 700 + i / 1900) % 2 == 0 && i % 5000 > 40;
        // None of the three low values is greater than 0. NaN is the hard one, because it compares
        // false with any number, so a test written as "not above 0" and one written as "at or
        // below 0" disagree on it.
        const float low = i % 3 == 0 ? -0.25f : i % 3 == 1 ? 0.0f : std::numeric_limits<float>::quiet_NaN();
        // High values run from 0.5 to 1.25 in steps of 0.125, so the trigger moves within a run
        // without falling to 0.
        s.trigger[i] = high ? 0.5f + static_cast<float>(i % 7) * 0.125f : low;
        // The level swings between -1.5 and 1.5 about once in 628 frames, so strikes meet negative
        // levels and levels beyond full scale.
        s.level[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.5f;
    }
    return s;
}

TEST(Lv2apply, PlaysTheBundleAsThePluginPlaysItself) {
    // A slash means the build gave a path to the program. Without one the test fails rather than
    // skips.
    ASSERT_NE(kLv2apply.find('/'), std::string::npos)
        << "lv2apply not found (Debian: lilv-utils); it is needed to test the plugin in a real host";
    struct Case {
        const char* what;
        int rate;
        std::vector<std::string> controls;  // -c SYMBOL VALUE pairs
        Controls expected;                  // what is left out plays at its default
    };
    const Controls d = defaults();
    // The third case passes tension alone, so the row and column the host uses must be the
    // defaults it reads from the bundle itself.
    const Case cases[] = {
        {"controls at the defaults the bundle declares", 48000, {}, d},
        {"every control set", 44100, {"tension", "0.05", "excite_row", "2", "excite_column", "5"}, {0.05f, 2.0f, 5.0f}},
        {"tension only, at its maximum", 96000, {"tension", "0.43"}, {0.43f, d.row, d.column}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // Half a second at the case's own rate, for example 22050 frames at 44100.
        const Signal s = busy_signal(static_cast<std::size_t>(c.rate / 2));
        std::vector<float> interleaved;
        for (std::size_t i = 0; i < s.trigger.size(); ++i) {
            interleaved.push_back(s.trigger[i]);
            interleaved.push_back(s.level[i]);
        }
        // Float samples carry the NaN values and the levels beyond 1 to the host; an integer
        // format could hold neither.
        write_float_wav(dir / "in.wav", c.rate, 2, interleaved);

        std::vector<std::string> argv{kLv2apply, "-i", dir / "in.wav", "-o", dir / "out.wav"};
        // Takes the list two at a time, so "tension", "0.43" becomes -c tension 0.43. An empty
        // list adds no option.
        for (std::size_t i = 0; i + 1 < c.controls.size(); i += 2) {
            argv.insert(argv.end(), {"-c", c.controls[i], c.controls[i + 1]});
        }
        argv.push_back(WAVEGUIDE_MESH_URI);
        const Finished f = run(argv, host_environment(kLv2Dir));
        ASSERT_EQ(f.status, 0) << shown(argv) << " failed: " << f.err << f.out;

        const Wav out = read_wav(dir / "out.wav");
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.channels, 1) << "one output port, one channel";
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << "a float input should give float output";

        // The reference gets the same vectors that went into the input file, so a difference
        // points to the way through the host and not to the signal.
        const std::vector<float> direct = play_directly(c.rate, 4096, c.expected, s.trigger, s.level);
        ASSERT_TRUE(rings(direct)) << "the test signal strikes nothing";
        EXPECT_TRUE(same_samples(direct, out.samples));
    }
}

// The trigger region the renderer writes for a DAW, played back in a host,
// sounds exactly as the renderer plays the same hits itself: same length,
// same samples.
TEST(Lv2apply, PlaysTheRenderersTriggerRegionAsTheRendererPlaysTheHits) {
    if (kRender.empty()) {
        GTEST_SKIP() << "waveguide-mesh-render is not built (WAVEGUIDE_MESH_RENDER=OFF)";
    }
    ASSERT_NE(kLv2apply.find('/'), std::string::npos) << "lv2apply not found (Debian: lilv-utils)";
    struct Pattern {
        const char* what;
        std::vector<std::string> hits;      // renderer options that place the hits
        std::vector<std::string> controls;  // as renderer options; lv2apply gets the same with -c
        // Frames are time times rate, rounded to the nearest. At 96 beats a minute a beat lasts
        // 0.625 s, which is 27562.5 frames at 44100, so beat 1 falls on 27563, beat 2 on 55125 and
        // beat 3 on 82688.
        std::vector<std::size_t> frames;    // where the trigger must rise in the region
    };
    const Pattern patterns[] = {
        {"accents, a negative and a loud strike, until the ring has died away",
         {"--hits", "0,0.125:0.4,0.25:-0.7,0.5:1.5"},
         {"--tension", "0.1", "--row", "2", "--column", "5"},
         {0, 6000, 12000, 24000}},
        {"four beats at 96 per minute, 44.1 kHz, a fixed length",
         {"--hits", "0:0.8,1:0.3,2:0.6,3:0.3", "--tempo", "96", "--rate", "44100", "--length", "2.5"},
         {"--tension", "0.05", "--row", "4", "--column", "1"},
         {0, 27563, 55125, 82688}},
    };
    // The renderer's option names and the plugin's port symbols differ. A control option added to
    // a pattern needs an entry here, or at() below throws.
    const std::map<std::string, std::string> symbol_of{
        {"--tension", "tension"}, {"--row", "excite_row"}, {"--column", "excite_column"}};
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.what);
        ScratchDir dir;
        // Both renderer runs start from these arguments, so the region and the direct rendering
        // describe the same hits with the same controls.
        std::vector<std::string> common{kRender, "--bundle", kBundle};
        common.insert(common.end(), p.hits.begin(), p.hits.end());
        common.insert(common.end(), p.controls.begin(), p.controls.end());

        std::vector<std::string> write_region = common;
        write_region.insert(write_region.end(), {"--trigger-region", "-o", dir / "region.wav"});
        const Finished region_run = run(write_region);
        ASSERT_EQ(region_run.status, 0) << shown(write_region) << ": " << region_run.err;
        std::vector<std::string> play = common;
        // Float output keeps the reference free of rounding to integer samples, which an exact
        // comparison would not survive.
        play.insert(play.end(), {"--format", "float", "-o", dir / "direct.wav"});
        const Finished direct_run = run(play);
        ASSERT_EQ(direct_run.status, 0) << shown(play) << ": " << direct_run.err;

        const Wav region = read_wav(dir / "region.wav");
        ASSERT_EQ(region.error, "");
        EXPECT_EQ(region.channels, 2) << "channel 1 the trigger, channel 2 the levels";
        EXPECT_EQ(region.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) << "a region keeps its levels exact";
        std::vector<std::size_t> rises;
        for (std::size_t i = 0; i * 2 < region.samples.size(); ++i) {
            // A rise is a positive trigger after one at or below 0. Index 2 * i - 2 is the trigger
            // one frame earlier; testing i == 0 first keeps it from reaching before the start and
            // lets a hit on frame 0 count.
            if (region.samples[2 * i] > 0.0f && (i == 0 || region.samples[2 * i - 2] <= 0.0f)) {
                rises.push_back(i);
            }
        }
        // This also shows that the trigger falls between hits: one held high across two of them
        // would give a single rise.
        EXPECT_EQ(rises, p.frames) << "the trigger should rise once on each hit's frame";

        std::vector<std::string> argv{kLv2apply, "-i", dir / "region.wav", "-o", dir / "played.wav"};
        for (std::size_t i = 0; i + 1 < p.controls.size(); i += 2) {
            argv.insert(argv.end(), {"-c", symbol_of.at(p.controls[i]), p.controls[i + 1]});
        }
        argv.push_back(WAVEGUIDE_MESH_URI);
        const Finished f = run(argv, host_environment(kLv2Dir));
        ASSERT_EQ(f.status, 0) << shown(argv) << " failed: " << f.err << f.out;

        const Wav played = read_wav(dir / "played.wav");
        const Wav direct = read_wav(dir / "direct.wav");
        ASSERT_EQ(played.error, "");
        ASSERT_EQ(direct.error, "");
        // The host is given no rate option, so the 44.1 kHz pattern shows that it takes the rate
        // from the region file.
        EXPECT_EQ(played.rate, direct.rate);
        ASSERT_TRUE(rings(direct.samples)) << "the hits play nothing, so the comparison would prove nothing";
        EXPECT_TRUE(same_samples(direct.samples, played.samples))
            << "the region played in lv2apply differs from the renderer playing the hits";
    }
}

}  // namespace
