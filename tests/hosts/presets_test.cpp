// The factory presets as hosts read them from the bundle, and as the
// renderer applies them.

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host_support.h"

namespace {

using namespace hosts;

// The tests take the presets that bundle() reads and check them in two stages. The first test
// examines the data alone: labels, ranges, and which ports are set. The others start the renderer
// as a child process and compare its list with the labels, or its float WAV with what
// play_directly gives for the same values. Those comparisons go through controls_of, which relies
// on a preset having all three symbols, the rule the first test checks.
const std::string kRender = WAVEGUIDE_MESH_RENDER_PROGRAM;
const std::string kBundle = WAVEGUIDE_MESH_BUNDLE_DIR;
// These are both the symbols a preset must set and the full list it may set; the size of this
// array is the count the first test expects.
const char* const kPresetSymbols[] = {"tension", "excite_row", "excite_column"};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and so has
// to be expanded in the test body itself.
#define REQUIRE_RENDERER()                                                                \
    if (kRender.empty()) {                                                                \
        GTEST_SKIP() << "waveguide-mesh-render is not built (WAVEGUIDE_MESH_RENDER=OFF)"; \
    }

// at() throws when the preset lacks one of the symbols, so a missing value ends the test instead
// of passing as 0.
Controls controls_of(const PresetData& p) {
    return Controls{p.values.at("tension"), p.values.at("excite_row"), p.values.at("excite_column")};
}

TEST(Presets, EachSetsEveryControlToAValueInsideItsRange) {
    const BundleData& b = bundle();
    ASSERT_EQ(b.error, "");
    ASSERT_GE(b.presets.size(), 6u) << "the bundle should offer six to ten presets";
    ASSERT_LE(b.presets.size(), 10u) << "the bundle should offer six to ten presets";

    std::set<std::string> labels;
    // Compared as exact floats: two presets count as the same sound when all three values are
    // equal.
    std::set<std::tuple<float, float, float>> settings;
    for (const PresetData& p : b.presets) {
        SCOPED_TRACE(p.uri);
        EXPECT_FALSE(p.label.empty()) << "no rdfs:label: hosts would list it by its URI";
        EXPECT_TRUE(labels.insert(p.label).second) << "two presets share the label " << p.label;

        for (const char* symbol : kPresetSymbols) {
            SCOPED_TRACE(symbol);
            // Has to be an ASSERT, since the at() calls below would throw for a symbol that is
            // missing.
            ASSERT_EQ(p.value_count.count(symbol), 1u) << "the preset does not set " << symbol;
            // The values map holds one number for a symbol, so a value given twice shows up in
            // value_count alone.
            EXPECT_EQ(p.value_count.at(symbol), 1) << "more than one pset:value for " << symbol;
            const PortRange& range = b.controls.at(symbol);
            const float v = p.values.at(symbol);
            // Both limits are allowed. Requiring two comparisons to be true also rejects NaN,
            // which fails them both.
            EXPECT_TRUE(v >= range.minimum && v <= range.maximum)
                << v << " is outside the declared range " << range.minimum << " to " << range.maximum;
            if (range.integer) {
                EXPECT_EQ(v, std::trunc(v)) << v << " is not a whole number, yet the port is lv2:integer";
            }
        }
        // The loop above has shown that all three symbols are present, so a different size can
        // only mean an extra port.
        EXPECT_EQ(p.values.size(), std::size(kPresetSymbols))
            << "the preset sets a port that is not one of the three controls";
        // A preset that sets a further port is left out here, since equal values for these three
        // would not prove that it sounds the same.
        if (p.values.size() == std::size(kPresetSymbols)) {
            EXPECT_TRUE(
                settings.insert({p.values.at("tension"), p.values.at("excite_row"), p.values.at("excite_column")})
                    .second)
                << p.label << " sounds exactly like another preset";
        }
    }
}

TEST(Presets, ListedByTheRendererAsTheBundleLabelsThem) {
    REQUIRE_RENDERER();
    const Finished f = run({kRender, "--bundle", kBundle, "--list-presets"});
    ASSERT_EQ(f.status, 0) << f.err;
    std::vector<std::string> listed;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) {
        listed.push_back(line);
    }
    std::vector<std::string> labels;
    for (const PresetData& p : bundle().presets) {
        labels.push_back(p.label);
    }
    // The labels are sorted here but the printed lines are not, so the renderer's order is tested
    // too. The order is by character code, with capitals before small letters.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(listed, labels) << "--list-presets should print every label, one per line, in order";
}

TEST(Presets, RendererPlaysEachPresetAsThePluginDoesWithItsValues) {
    REQUIRE_RENDERER();
    ASSERT_FALSE(bundle().presets.empty());
    for (const PresetData& p : bundle().presets) {
        SCOPED_TRACE(p.label);
        // One strike at full level on frame 0, over 24000 frames. The renderer below is told
        // neither hits nor a rate, so its defaults must come to this same strike at 48 kHz, and
        // --length 0.5 gives the same 24000 frames.
        const Signal s = strikes(24000, {0}, {1.0f});
        const std::vector<float> expected = play_directly(48000, 256, controls_of(p), s.trigger, s.level);
        ASSERT_TRUE(rings(expected));

        // By label, by URI, and by the label in other letter case.
        std::string lower = p.label;
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold for bytes outside ASCII.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const std::string& name : {p.label, p.uri, lower}) {
            // A new folder for each name, so that a file left by the run before cannot stand in
            // for one that was not written.
            ScratchDir dir;
            const std::vector<std::string> argv{kRender,    "--bundle", kBundle,    "-o",    dir / "preset.wav",
                                                "--preset", name,       "--format", "float", "--length",
                                                "0.5"};
            const Finished f = run(argv);
            ASSERT_EQ(f.status, 0) << shown(argv) << ": " << f.err;
            const Wav wav = read_wav(dir / "preset.wav");
            ASSERT_EQ(wav.error, "");
            EXPECT_TRUE(same_samples(expected, wav.samples)) << "--preset " << name;
        }
    }
}

TEST(Presets, OptionsGivenWithAPresetOverrideIt) {
    REQUIRE_RENDERER();
    ASSERT_FALSE(bundle().presets.empty());
    const PresetData& p = bundle().presets.front();
    const Controls base = controls_of(p);
    struct Override {
        std::vector<std::string> options;
        Controls expected;
    };
    // Values that differ from the preset's, whichever preset comes first.
    const float tension = base.tension == 0.2f ? 0.3f : 0.2f;
    // Row 6 unless the preset already strikes row 6, then 5. If the two were equal, an ignored
    // option would go unnoticed.
    const float row = base.row == 6.0f ? 5.0f : 6.0f;
    const float column = base.column == 1.0f ? 2.0f : 1.0f;
    // Values that are not overridden come from the preset, so each entry also shows that one
    // option leaves the other controls alone. Rows and columns are cast to int to be written as
    // "6" and not "6.000000"; the six decimals of "0.200000" are enough to read back as 0.2f.
    const Override overrides[] = {
        {{"--tension", std::to_string(tension)}, {tension, base.row, base.column}},
        {{"--row", std::to_string(static_cast<int>(row))}, {base.tension, row, base.column}},
        {{"--column", std::to_string(static_cast<int>(column)), "--row", std::to_string(static_cast<int>(row))},
         {base.tension, row, column}},
    };
    for (const Override& o : overrides) {
        ScratchDir dir;
        // The preset comes last on the command line and still gives way.
        std::vector<std::string> argv{kRender,    "--bundle", kBundle,    "-o", dir / "o.wav",
                                      "--format", "float",    "--length", "0.5"};
        argv.insert(argv.end(), o.options.begin(), o.options.end());
        argv.insert(argv.end(), {"--preset", p.label});
        SCOPED_TRACE(shown(argv));
        const Finished f = run(argv);
        ASSERT_EQ(f.status, 0) << f.err;
        const Wav wav = read_wav(dir / "o.wav");
        ASSERT_EQ(wav.error, "");
        const Signal s = strikes(24000, {0}, {1.0f});
        EXPECT_TRUE(same_samples(play_directly(48000, 256, o.expected, s.trigger, s.level), wav.samples));
    }
}

}  // namespace
