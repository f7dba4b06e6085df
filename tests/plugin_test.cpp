// The built shared object, loaded with dlopen and driven only through
// lv2_descriptor and the descriptor it returns, the way a host drives it.

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "built_plugin.h"
#include "ports.h"
#include "reference_run.h"
#include "reference_vectors.h"
#include "sample_compare.h"

namespace {

// Builds short trigger and level signals, plays them through the loaded plugin in various block
// splits, and compares the output sample by sample with what the mesh should give. play drives a
// MeshInstance; the expected samples come from ReferenceRun, which either finds the strikes in the
// trigger itself (reference) or is told them outright (struck_at), or from stored vectors. An
// instance carries its ring and the trigger's last sample from block to block, so tests use a new
// instance unless that carry-over is what they check. Many tests first assert that the expected
// output rings, because two silent outputs would match and prove nothing.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// trigger and level hold one value per sample and must be equally long, since play and the
// reference helpers take the length from trigger alone. The controls hold for the whole signal,
// however it is cut.
struct Signal {
    std::vector<float> trigger;
    std::vector<float> level;
    Controls controls;
};

// No trigger yet, and a distinct level on every sample, so that a strike on
// the wrong sample, or with the wrong sample's level, shows.
Signal quiet(std::size_t length, Controls controls = {}) {
    Signal signal{std::vector<float>(length, 0.0f), std::vector<float>(length), controls};
    for (std::size_t i = 0; i < length; ++i) {
        // The step of 1/16 is exact in a float, so no two samples share a level at the lengths
        // used here: sample 0 has 0.5, sample 8 has 1.0.
        signal.level[i] = 0.5f + 0.0625f * static_cast<float>(i);
    }
    return signal;
}

// A one-sample trigger pulse at each of `at`.
Signal pulses(std::size_t length, const std::vector<std::size_t>& at, Controls controls = {}) {
    Signal signal = quiet(length, controls);
    // Each index must be below length, as nothing checks it. Neighbouring indices leave no low
    // sample between them, so they form one high run and strike once, at the first.
    for (std::size_t i : at) {
        signal.trigger[i] = 1.0f;
    }
    return signal;
}

// Trigger runs of irregular length, low at 0 or below, edges all over the place.
Signal irregular(std::size_t length, Controls controls = {}) {
    Signal signal = quiet(length, controls);
    for (std::size_t i = 0; i < length; ++i) {
        // Samples 0 to 2 are high, 3 to 5 low, 6 high, 7 and 8 low, 9 to 11 high. At sample 7, for
        // instance, 7/3 + 7/7 = 3 is odd, hence low. Sample 0 being high also makes the signal
        // strike at once.
        const bool high = (i / 3 + i / 7) % 2 == 0;
        // Low samples alternate between -0.5 and 0, so both kinds of low have to re-arm the
        // trigger.
        signal.trigger[i] = high ? 1.0f : (i % 2 == 0 ? -0.5f : 0.0f);
    }
    return signal;
}

// The plugin's output for the signal, cut into the given blocks (one block if none).
std::vector<float> play(MeshInstance& plugin, const Signal& signal, std::vector<std::uint32_t> blocks = {}) {
    // Working copies leave the caller's signal as it was, so the same one can be replayed with
    // other splits.
    std::vector<float> trigger = signal.trigger;
    std::vector<float> level = signal.level;
    // Prefilled so that a sample the plugin fails to write shows up in the comparison.
    std::vector<float> output(trigger.size(), kUnwritten);
    if (blocks.empty()) {
        blocks.push_back(static_cast<std::uint32_t>(trigger.size()));
    }
    std::size_t at = 0;
    for (std::uint32_t frames : blocks) {
        plugin.block(signal.controls, trigger.data() + at, level.data() + at, output.data() + at, frames);
        at += frames;
    }
    // Catches a mistyped split list in a test, whose unplayed tail would otherwise look like a
    // fault in the plugin.
    if (at != trigger.size()) {
        throw std::logic_error("blocks do not add up to the signal");
    }
    return output;
}

// A new instance for each call means no ring or trigger memory is left from an earlier play.
std::vector<float> play_fresh(const Signal& signal, std::vector<std::uint32_t> blocks = {}) {
    MeshInstance plugin;
    return play(plugin, signal, std::move(blocks));
}

// The reference gets the whole signal as a single run, so a play cut into blocks is always held
// against an uncut one.
std::vector<float> reference(const Signal& signal) {
    std::vector<float> output(signal.trigger.size());
    ReferenceRun().run(signal.controls, signal.trigger.data(), signal.level.data(), output.data(), output.size());
    return output;
}

// The output if the plugin struck on exactly the samples `strikes`, whatever the trigger.
std::vector<float> struck_at(const Signal& signal, const std::vector<std::size_t>& strikes) {
    // The strike flag goes straight to the mesh, bypassing edge detection. A test using this
    // states its strikes by hand and does not depend on the reference reading the trigger
    // correctly.
    ReferenceRun mesh;
    std::vector<float> output(signal.trigger.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        bool strike = false;
        for (std::size_t s : strikes) {
            strike = strike || s == i;
        }
        output[i] = mesh.sample(signal.controls, strike, signal.level[i]);
    }
    return output;
}

TEST(PluginDescriptor, IndexZeroIsTheOnlyDescriptor) {
    const LoadedPlugin& lib = built_plugin();
    ASSERT_NE(lib.lv2_descriptor, nullptr) << lib.error;
    const LV2_Descriptor* descriptor = lib.lv2_descriptor(0);
    ASSERT_NE(descriptor, nullptr) << "lv2_descriptor(0) must return the plugin";
    EXPECT_EQ(descriptor, lib.lv2_descriptor(0)) << "the descriptor is one static record";

    ASSERT_NE(descriptor->URI, nullptr);
    const std::string uri = descriptor->URI;
    const std::string scheme = "http://";
    const std::string path = "/plugins/pardu/waveguide_mesh";
    EXPECT_EQ(uri, WAVEGUIDE_MESH_URI);
    // Must come before the substr calls: with a shorter URI the unsigned subtractions below would
    // wrap around to huge positions.
    ASSERT_GT(uri.size(), scheme.size() + path.size()) << uri << " has no domain";
    EXPECT_EQ(uri.substr(0, scheme.size()), scheme) << uri;
    EXPECT_EQ(uri.substr(uri.size() - path.size()), path) << uri;
    // What is left between scheme and path. A slash in it would mean extra path segments in front
    // of the expected path.
    const std::string domain = uri.substr(scheme.size(), uri.size() - scheme.size() - path.size());
    EXPECT_EQ(domain.find('/'), std::string::npos) << uri << " has no plain domain";

    EXPECT_TRUE(descriptor->instantiate != nullptr);
    EXPECT_TRUE(descriptor->connect_port != nullptr);
    EXPECT_TRUE(descriptor->activate != nullptr);
    EXPECT_TRUE(descriptor->run != nullptr);
    EXPECT_TRUE(descriptor->deactivate == nullptr) << "the plugin has no deactivate";
    EXPECT_TRUE(descriptor->cleanup != nullptr);
    EXPECT_TRUE(descriptor->extension_data == nullptr) << "the plugin has no extensions";

    // A host counts up from 0 until it gets null, so index 1 has to end the list. The two largest
    // values would turn negative if the index were handled as a signed int.
    for (std::uint32_t index : {1u, 2u, 6u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(lib.lv2_descriptor(index), nullptr) << "lv2_descriptor(" << index << ")";
    }
}

// The loader every suite reaches the plugin through finds a plugin by its
// URI alone, and says why when it cannot.
TEST(PluginDescriptor, TheLoaderFindsThePluginByItsUriOnly) {
    const LoadedPlugin found = load_plugin(built_plugin_file(), WAVEGUIDE_MESH_URI);
    ASSERT_NE(found.descriptor, nullptr) << found.error;
    EXPECT_STREQ(found.descriptor->URI, WAVEGUIDE_MESH_URI);

    struct Case {
        std::string file;
        std::string uri;
        std::string error;
    };
    // The real URI is a prefix of this one, so a loader that compared only the beginning would
    // wrongly find the plugin.
    const std::string other_uri = std::string(WAVEGUIDE_MESH_URI) + "_not";
    // One case for each stage of loading: the library opens but lists no such URI, the file cannot
    // be opened, and a real library (the C maths library) opens but lacks the entry point.
    const Case cases[] = {
        {built_plugin_file(), other_uri, "offers no plugin " + other_uri},
        {"/nonexistent/waveguide_mesh.so", WAVEGUIDE_MESH_URI, "cannot load /nonexistent/waveguide_mesh.so"},
        {"libm.so.6", WAVEGUIDE_MESH_URI, "libm.so.6 exports no lv2_descriptor"},
    };
    for (const Case& c : cases) {
        const LoadedPlugin missing = load_plugin(c.file, c.uri);
        EXPECT_EQ(missing.descriptor, nullptr) << c.file << " should offer no " << c.uri;
        EXPECT_NE(missing.error.find(c.error), std::string::npos) << "error \"" << missing.error << "\"";
    }
}

TEST(PluginPorts, IndicesAboveFiveAreIgnored) {
    const Signal signal = irregular(64);
    const std::vector<float> expected = reference(signal);
    ASSERT_TRUE(rings(expected));

    // Were any of these taken for a real port, the NaNs would silence the
    // trigger, poison the mesh or swallow the output.
    std::vector<float> junk(64, kNaN);
    // Starts with the port count itself, the first index past the real ports, and goes on to
    // values that a signed or narrowed index could turn into a valid one.
    const std::uint32_t stray_ports[] = {WAVEGUIDE_MESH_PORT_COUNT, 7u, 8u, 64u, 0x80000000u, 0xFFFFFFFFu};
    MeshInstance plugin;
    for (std::uint32_t port : stray_ports) {
        plugin.connect(port, junk.data());
    }
    plugin.activate();

    std::vector<float> trigger = signal.trigger, level = signal.level;
    std::vector<float> output(64, kUnwritten);
    for (std::size_t at : {std::size_t{0}, std::size_t{32}}) {
        plugin.set(signal.controls);
        plugin.connect_audio(trigger.data() + at, level.data() + at, output.data() + at);
        // Connected again after the real ports, so a stray index mistaken for a real one would
        // replace the good pointer just before run uses it.
        for (std::uint32_t port : stray_ports) {
            plugin.connect(port, junk.data());
        }
        plugin.run(32);
    }
    EXPECT_TRUE(same_samples(expected, output));
    for (float value : junk) {
        ASSERT_TRUE(std::isnan(value)) << "the plugin wrote to a buffer given to a stray port";
    }
}

// These expected samples are stored numbers, not made by ReferenceRun, so a mistake shared by the
// plugin and ReferenceRun would still show here.
TEST(PluginOutput, MatchesTheReferenceVectors) {
    for (const ReferenceVector& v : kReferenceVectors) {
        SCOPED_TRACE(v.name);
        Signal signal =
            pulses(kReferenceLength, {0}, Controls{v.tension, static_cast<float>(v.row), static_cast<float>(v.column)});
        // Replaces the ramp from quiet, which would strike at 0.5 on sample 0; the vectors are
        // compared at a strike level of 1.
        signal.level.assign(kReferenceLength, 1.0f);
        const std::vector<float> expected(std::begin(v.samples), std::end(v.samples));
        EXPECT_TRUE(same_samples(expected, play_fresh(signal)));
    }
}

TEST(PluginTrigger, StrikesOnRisingEdgesOnly) {
    struct Case {
        const char* name;
        std::vector<float> trigger;  // then zeros
        std::vector<std::size_t> strikes;
    };
    // The smallest float above 0. It would be lost if the trigger test flushed subnormals to zero
    // or used a threshold.
    const float tiny = std::numeric_limits<float>::denorm_min();
    // High means greater than 0, which is false for NaN and for -0. A NaN therefore counts as low
    // and re-arms the trigger: 1, NaN, 1 strikes at 0 and 2. A rise within a high run does
    // nothing: in 0.25, 0.5, 4, inf, 0, 2 only samples 0 and 5 strike.
    const Case cases[] = {
        {"above 0 on the first sample after activate", {1.0f}, {0}},
        {"1, 0, 1", {1.0f, 0.0f, 1.0f}, {0, 2}},
        {"1, 1, 1", {1.0f, 1.0f, 1.0f}, {0}},
        {"1, -1, 1", {1.0f, -1.0f, 1.0f}, {0, 2}},
        {"exactly 0", {0.0f, 0.0f, 0.0f, 0.0f}, {}},
        {"-0", {-0.0f, 0.0f, -0.0f, -0.0f}, {}},
        {"below 0", {-1.0f, -0.5f, -kInf, -2.0f}, {}},
        {"NaN then 1", {kNaN, 1.0f}, {1}},
        {"1, NaN, 1", {1.0f, kNaN, 1.0f}, {0, 2}},
        {"rising while already high", {0.25f, 0.5f, 4.0f, kInf, 0.0f, 2.0f}, {0, 5}},
        {"smallest subnormal is above 0", {0.0f, tiny, 0.0f, -tiny, tiny}, {1, 4}},
        {"held high for most of the signal", std::vector<float>(20, 1.0f), {0}},
    };
    constexpr std::uint32_t kLength = 24;
    // Every split into two blocks, and single-sample blocks: the edge memory
    // must carry over block boundaries.
    std::vector<std::vector<std::uint32_t>> splits = {{kLength}, std::vector<std::uint32_t>(kLength, 1u)};
    for (std::uint32_t first = 1; first < kLength; ++first) {
        splits.push_back({first, kLength - first});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal signal = quiet(kLength);
        std::copy(c.trigger.begin(), c.trigger.end(), signal.trigger.begin());
        const std::vector<float> expected = struck_at(signal, c.strikes);
        for (const std::vector<std::uint32_t>& blocks : splits) {
            SCOPED_TRACE("first block " + std::to_string(blocks[0]) + " of " + std::to_string(blocks.size()));
            EXPECT_TRUE(same_samples(expected, play_fresh(signal, blocks)));
        }
    }
}

TEST(PluginTrigger, ExciteLevelIsReadOnlyOnStrikeSamples) {
    const Signal clean = pulses(48, {0, 9, 20});
    Signal noisy = clean;
    const float noise[] = {kNaN, kInf, -kInf, 1e30f, -3.0f};
    // The pulses are isolated single samples, so every sample with a nonzero trigger is a strike
    // and keeps its level; all the others get noise. One such value let into the mesh would change
    // the output from there on.
    for (std::size_t i = 0; i < noisy.level.size(); ++i) {
        if (noisy.trigger[i] == 0.0f) {
            noisy.level[i] = noise[i % 5];
        }
    }
    const std::vector<float> expected = struck_at(clean, {0, 9, 20});
    ASSERT_TRUE(rings(expected));
    EXPECT_TRUE(same_samples(expected, play_fresh(noisy)));
}

TEST(PluginTension, ZeroPlaysTheStandInAndSignDoesNotMatter) {
    const float stand_in = zero_tension_stand_in();
    struct Case {
        float tension;
        float plays_as;
    };
    const Case cases[] = {
        {0.0f, stand_in},  {-0.0f, stand_in}, {-stand_in, stand_in}, {-0.1f, 0.1f},
        {-0.375f, 0.375f}, {-0.43f, 0.43f},   {-0.5f, 0.5f},         {-0.75f, 0.75f},
        {-3.0f, 3.0f},     {-1e-20f, 1e-20f}, {-1e19f, 1e19f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tension " + describe(c.tension));
        const Signal signal = pulses(64, {0, 21}, Controls{c.tension, 2.0f, 1.0f});
        Signal as = signal;
        as.controls.tension = c.plays_as;
        const std::vector<float> expected = reference(as);
        // True for -0 as well. Only the zero tensions are required to ring; the others, some of
        // them extreme, just have to match the reference whatever they produce.
        if (c.tension == 0.0f) {
            ASSERT_TRUE(rings(expected)) << "the stand-in tension must give a finite ring";
        }
        // Playing the plain magnitude first separates two failures: if only the second line fails,
        // the handling of the sign or of zero is at fault, not the mesh at that tension.
        EXPECT_TRUE(same_samples(expected, play_fresh(as)));
        EXPECT_TRUE(same_samples(expected, play_fresh(signal)));
    }
}

TEST(PluginTension, SilentWithoutAStrike) {
    const float magnitudes[] = {0.0f, 0.001f, 0.01f, 0.3f, 0.43f, 0.5f, 1.0f, 10.0f, 1000.0f};
    // No value here is above 0, so there is no rising edge. The level ramp is still nonzero, so a
    // false strike would be heard.
    const float never_rising[] = {0.0f, -0.0f, -1.0f, kNaN, -kInf};
    for (float magnitude : magnitudes) {
        for (float tension : {magnitude, -magnitude}) {
            SCOPED_TRACE("tension " + describe(tension));
            Signal signal = quiet(300, Controls{tension, 2.0f, 1.0f});
            for (std::size_t i = 0; i < signal.trigger.size(); ++i) {
                signal.trigger[i] = never_rising[i % 5];
            }
            // The check asks for +0, which an ordinary comparison with 0 would not tell from -0.
            // The split also puts an empty block in the middle of the silence.
            EXPECT_TRUE(all_positive_zero(play_fresh(signal, {1, 100, 0, 199})));
        }
    }
}

TEST(PluginInstance, SampleRateDoesNotChangeTheOutput) {
    const Signal signal = irregular(128);
    const std::vector<float> expected = reference(signal);
    ASSERT_TRUE(rings(expected));
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE("sample rate " + std::to_string(rate));
        // The rate is passed only when an instance is created, so each rate needs an instance of
        // its own.
        MeshInstance plugin(built_descriptor(), rate);
        EXPECT_TRUE(same_samples(expected, play(plugin, signal)));
    }
}

TEST(PluginBlocks, BlockSizesDoNotChangeTheOutput) {
    const Signal signal = irregular(97);
    const std::vector<float> expected = reference(signal);
    ASSERT_TRUE(rings(expected));
    // Every list adds up to 97, a prime, so no equal blocks longer than one sample fit and the
    // last has to differ: thirteen of 7, then 6. Empty blocks come at the start, in the middle and
    // at the end.
    const std::vector<std::vector<std::uint32_t>> splits = {
        {97},
        std::vector<std::uint32_t>(97, 1u),
        {0, 1, 0, 2, 3, 5, 8, 13, 21, 34, 10, 0},
        {31, 0, 31, 0, 35},
        {96, 1},
        {1, 96},
        {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6},
    };
    for (const std::vector<std::uint32_t>& blocks : splits) {
        SCOPED_TRACE(std::to_string(blocks.size()) + " blocks, the first of " + std::to_string(blocks[0]));
        EXPECT_TRUE(same_samples(expected, play_fresh(signal, blocks)));
    }
}

// run cuts a long block into stretches of at most 1024 samples: a strike on
// either side of each cut, a trigger held high across one (which strikes
// once), blocks that end just before, on and after a cut, and one longer
// than a stretch with no strike in it.
TEST(PluginBlocks, LongBlocksPlayAsShortOnes) {
    constexpr std::size_t kLength = 5000;
    // 1023 and 1024 are neighbours and so form one high run across the cut, striking at 1023 only.
    // 2047 and 2049 are separate strikes around the cut at 2048.
    Signal signal = pulses(kLength, {0, 1023, 1024, 2047, 2049, 3071, 4999}, Controls{0.3f, 3.0f, 2.0f});
    // The run also covers the pulse at 3071, so this part strikes once, at 3000.
    std::fill(signal.trigger.begin() + 3000, signal.trigger.begin() + 3100, 1.0f);  // across 3072
    // Replaces the ramp, which would climb past 312 by the end, with levels from 1 to 1.75. As
    // 1024 is not a multiple of 7, the same position in neighbouring stretches has a different
    // level, so a strike that read the wrong stretch's level would show.
    for (std::size_t i = 0; i < kLength; ++i) signal.level[i] = 1.0f + static_cast<float>(i % 7) / 8.0f;
    const std::vector<float> expected = reference(signal);
    ASSERT_TRUE(rings(expected));
    const std::vector<std::vector<std::uint32_t>> splits = {
        {5000}, {4096, 904}, {1023, 3977}, {1025, 1, 3974}, {2048, 2048, 904}, {1, 4098, 901}, {3100, 1899, 1},
    };
    for (const std::vector<std::uint32_t>& blocks : splits) {
        SCOPED_TRACE(std::to_string(blocks.size()) + " blocks, the first of " + std::to_string(blocks[0]));
        EXPECT_TRUE(same_samples(expected, play_fresh(signal, blocks)));
    }
}

// A long block's stretch with no rising edge still hands the trigger's last
// sample on: here it falls inside the second stretch, and the third rises on
// its first sample.
TEST(PluginBlocks, AStretchWithoutAStrikeKeepsTheTriggerMemory) {
    constexpr std::size_t kLength = 3000;
    Signal signal = pulses(kLength, {2048}, Controls{0.3f, 3.0f, 2.0f});
    // High on samples 0 to 1499. The first stretch ends high; the second, from 1024, begins high
    // and falls at 1500 without a rising edge. If its last sample were not remembered, the memory
    // would still say high and the strike at 2048 would be missed.
    std::fill(signal.trigger.begin(), signal.trigger.begin() + 1500, 1.0f);
    const std::vector<float> expected = struck_at(signal, {0, 2048});
    ASSERT_TRUE(rings(expected));
    // The first split leaves the cut at 2048 to a block boundary; the others shift where the
    // stretches begin and end around the fall and the rise.
    const std::vector<std::vector<std::uint32_t>> splits = {{3000}, {2048, 952}, {1, 2047, 952}, {1024, 1976}};
    for (const std::vector<std::uint32_t>& blocks : splits) {
        SCOPED_TRACE(std::to_string(blocks.size()) + " blocks, the first of " + std::to_string(blocks[0]));
        EXPECT_TRUE(same_samples(expected, play_fresh(signal, blocks))) << "the strike at 2048 missed or doubled";
    }
}

TEST(PluginBlocks, EmptyBlockTouchesNothingAndKeepsTheTriggerMemory) {
    // Blocks of 0 frames get null audio buffers (see MeshInstance::block). The
    // trigger is high at the end of the first and the start of the second
    // block, so forgetting it across the empty block would strike again.
    Signal signal = quiet(16);
    signal.trigger = {0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    const std::vector<float> expected = struck_at(signal, {2, 10});
    // The first four frames end high at sample 3 and the next six start high at 4, with two empty
    // blocks between, so only sample 2 strikes there. Sample 10 opens the last six frames after a
    // low sample 9 and must strike despite the empty block before it.
    EXPECT_TRUE(same_samples(expected, play_fresh(signal, {0, 4, 0, 0, 6, 0, 6, 0})));
}

TEST(PluginBlocks, ControlChangesTakeEffectAtTheNextBlock) {
    struct Block {
        std::uint32_t frames;
        Controls controls;
    };
    // Each entry is tension, row, column. The NaN controls come with 0 frames and must leave no
    // trace in the next block. The last block's row 8 is off the grid, so its strikes are ignored
    // while the earlier ring goes on under the new tension.
    const Block blocks[] = {
        {20, {0.375f, 2.0f, 1.0f}}, {20, {0.3f, 4.0f, 2.0f}},  {0, {kNaN, kNaN, kNaN}},
        {20, {0.0f, 1.0f, 5.0f}},   {20, {-0.2f, 3.7f, 6.0f}}, {20, {0.1f, 8.0f, 1.0f}},
    };
    const Signal signal = irregular(100);
    std::vector<float> trigger = signal.trigger, level = signal.level;
    std::vector<float> expected(100), output(100, kUnwritten);
    // Kept for all the blocks, because the ring and trigger memory must carry across each change
    // of controls; the reference helper starts afresh and takes just one set.
    ReferenceRun oracle;
    MeshInstance plugin;
    std::size_t at = 0;
    for (const Block& b : blocks) {
        oracle.run(b.controls, trigger.data() + at, level.data() + at, expected.data() + at, b.frames);
        plugin.block(b.controls, trigger.data() + at, level.data() + at, output.data() + at, b.frames);
        at += b.frames;
    }
    ASSERT_TRUE(rings(expected));
    EXPECT_TRUE(same_samples(expected, output));
}

TEST(PluginBuffers, OutputMaySharePerSampleInputBuffers) {
    const Signal signal = irregular(64);
    const std::vector<float> expected = reference(signal);
    ASSERT_TRUE(rings(expected));
    {
        SCOPED_TRACE("output in the trigger buffer");
        // One buffer is both input and output, as LV2 hosts may connect them unless a plugin
        // declares otherwise. It holds the trigger before the call and the output after it.
        std::vector<float> shared = signal.trigger, level = signal.level;
        MeshInstance plugin;
        plugin.block(signal.controls, shared.data(), level.data(), shared.data(), 64);
        EXPECT_TRUE(same_samples(expected, shared));
    }
    {
        SCOPED_TRACE("output in the excitation level buffer");
        std::vector<float> trigger = signal.trigger, shared = signal.level;
        MeshInstance plugin;
        // A strike's level has to be read before the output overwrites that sample.
        plugin.block(signal.controls, trigger.data(), shared.data(), shared.data(), 64);
        EXPECT_TRUE(same_samples(expected, shared));
    }
}

// The trigger's last sample is what the next block's first edge is taken
// from: with the output written over the trigger, it must be read first, in
// blocks with a strike and in blocks without.
TEST(PluginBuffers, OutputOverTheTriggerKeepsItsLastSampleForTheNextBlock) {
    const Signal signal = irregular(64);
    const std::vector<float> expected = reference(signal);
    ASSERT_TRUE(rings(expected));
    const std::vector<std::vector<std::uint32_t>> splits = {
        std::vector<std::uint32_t>(64, 1u),
        {3, 5, 7, 11, 13, 25},
        {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 32},
    };
    for (const std::vector<std::uint32_t>& blocks : splits) {
        SCOPED_TRACE(std::to_string(blocks.size()) + " blocks, the first of " + std::to_string(blocks[0]));
        // Copied anew for each split, since the play overwrites the trigger. The play helper does
        // not serve here because it gives the output a buffer of its own.
        std::vector<float> shared = signal.trigger, level = signal.level;
        MeshInstance plugin;
        std::size_t at = 0;
        for (std::uint32_t frames : blocks) {
            plugin.block(signal.controls, shared.data() + at, level.data() + at, shared.data() + at, frames);
            at += frames;
        }
        EXPECT_TRUE(same_samples(expected, shared)) << "a block's strikes were taken from the last one's output";
    }
}

TEST(PluginInstance, ActivateRestartsFromSilence) {
    // The first signal leaves the mesh ringing and the trigger high; the
    // second starts with the trigger high, which strikes only after a reset.
    Signal first = pulses(64, {0, 30});
    std::fill(first.trigger.begin() + 60, first.trigger.end(), 1.0f);
    // Confirms that the mesh still sounds on the very last sample; otherwise the test could pass
    // without activate clearing anything.
    ASSERT_NE(reference(first).back(), 0.0f);
    const Signal second = pulses(64, {0, 17});
    const std::vector<float> expected = reference(second);

    // Ports connected once; activate must leave them as they are.
    MeshInstance plugin;
    std::vector<float> trigger = first.trigger, level = first.level, output(64, kUnwritten);
    plugin.connect_audio(trigger.data(), level.data(), output.data());
    plugin.run(64);
    plugin.activate();
    // The new contents have the same size, so the vectors keep their storage and the pointers
    // connected above stay valid. Changing a length here would break that.
    trigger = second.trigger;
    level = second.level;
    output.assign(64, kUnwritten);
    plugin.run(64);
    EXPECT_TRUE(same_samples(expected, output));
    EXPECT_TRUE(same_samples(expected, play_fresh(second)));
}

TEST(PluginStrike, OutOfRangeCoordinatesAreIgnored) {
    // -1 and 8 are the nearest whole numbers outside the grid. Converting NaN, an infinity or 1e30
    // to an integer is undefined in C++, so the range has to be tested on the float before any
    // conversion.
    const float outside[] = {kNaN, kInf, -kInf, -1.0f, 8.0f, 1e30f, -1e30f};
    for (float bad : outside) {
        const Controls placements[] = {{0.375f, bad, 1.0f}, {0.375f, 2.0f, bad}, {0.375f, bad, bad}};
        for (const Controls& controls : placements) {
            SCOPED_TRACE("row " + describe(controls.row) + ", column " + describe(controls.column));
            EXPECT_TRUE(all_positive_zero(play_fresh(pulses(64, {0, 20}, controls))));
        }
    }
}

TEST(PluginStrike, FractionalCoordinatesStrikeTheTruncatedJunction) {
    struct Case {
        Controls given;
        Controls struck;
    };
    // Coordinates are cut towards zero, not rounded or floored: 2.9 strikes 2, and -0.99999994,
    // the closest float above -1, strikes 0 where floor would give -1. 7.9999995 is the closest
    // float below 8 and still strikes 7.
    const Case cases[] = {
        {{0.375f, 2.9f, 1.2f}, {0.375f, 2.0f, 1.0f}},
        {{0.375f, -0.99999994f, 4.0f}, {0.375f, 0.0f, 4.0f}},
        {{0.375f, 7.9999995f, 3.5f}, {0.375f, 7.0f, 3.0f}},
        {{0.375f, 5.0f, 6.75f}, {0.375f, 5.0f, 6.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + describe(c.given.row) + ", column " + describe(c.given.column));
        const std::vector<float> expected = reference(pulses(64, {0, 20}, c.struck));
        ASSERT_TRUE(rings(expected));
        EXPECT_TRUE(same_samples(expected, play_fresh(pulses(64, {0, 20}, c.given))));
    }
}

TEST(PluginInstance, InterleavedInstancesDoNotAffectEachOther) {
    const Signal signals[] = {irregular(96), pulses(96, {3, 50}, Controls{0.3f, 4.0f, 2.0f})};
    // Each list has five entries adding up to 96; the loop below relies on that count. The sizes
    // differ so that the two instances are at different positions when they take turns.
    const std::vector<std::uint32_t> blocks[] = {{10, 30, 1, 55, 0}, {25, 25, 0, 40, 6}};
    MeshInstance plugins[2];
    std::vector<float> trigger[2], level[2], output[2];
    std::size_t at[2] = {0, 0};
    for (int p = 0; p < 2; ++p) {
        trigger[p] = signals[p].trigger;
        level[p] = signals[p].level;
        output[p].assign(96, kUnwritten);
    }
    for (std::size_t b = 0; b < 5; ++b) {
        // Both instances are alive and take turns block by block, so any state they shared would
        // be disturbed by the other one in the middle of a signal.
        for (int p = 0; p < 2; ++p) {
            const std::uint32_t frames = blocks[p][b];
            plugins[p].block(signals[p].controls, trigger[p].data() + at[p], level[p].data() + at[p],
                             output[p].data() + at[p], frames);
            at[p] += frames;
        }
    }
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("instance " + std::to_string(p));
        // Each reference is made from one signal alone, so a match means the other instance left
        // no mark.
        const std::vector<float> expected = reference(signals[p]);
        ASSERT_TRUE(rings(expected));
        EXPECT_TRUE(same_samples(expected, output[p]));
    }
}

}  // namespace
