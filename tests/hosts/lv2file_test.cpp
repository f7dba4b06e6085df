// lv2file, a command-line host that loads presets with lilv's state API and
// applies only the float values among them, plays every factory preset. Its
// output must be the plugin's own with that preset's values, bit for bit: a
// preset value written as a whole number reaches such hosts as an integer
// and is silently dropped, so the preset would strike the default junction.

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"

namespace {

using namespace hosts;

const std::string kLv2file = WAVEGUIDE_MESH_LV2FILE;
const std::string kBundle = WAVEGUIDE_MESH_BUNDLE_DIR;
constexpr int kRate = 48000;

// Plays each preset of the bundle folder `bundle_dir` through lv2file, with
// only that bundle on LV2_PATH, and returns one line for each preset that
// does not sound as the plugin does with the values the bundle gives it.
std::vector<std::string> presets_lv2file_plays_wrong(const std::string& bundle_dir) {
    const BundleData b = read_bundle(bundle_dir);
    if (!b.error.empty()) {
        return {b.error};
    }
    if (b.presets.empty()) {
        return {"no presets in " + bundle_dir};
    }
    ScratchDir dir;
    // Two strikes, the second weaker, on the two input channels.
    const Signal s = strikes(kRate / 2, {0, 6000}, {1.0f, -0.5f});
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < s.trigger.size(); ++i) {
        interleaved.push_back(s.trigger[i]);
        interleaved.push_back(s.level[i]);
    }
    write_float_wav(dir / "in.wav", kRate, 2, interleaved);
    const std::string lv2_path = std::filesystem::path(bundle_dir).parent_path().string();

    std::vector<std::string> wrong;
    for (const PresetData& p : b.presets) {
        const std::string out = dir / "out.wav";
        std::filesystem::remove(out);
        const std::vector<std::string> argv{kLv2file,
                                            "-i",
                                            dir / "in.wav",
                                            "-o",
                                            out,
                                            "-P",
                                            p.label,
                                            "-c",
                                            "1:trigger",
                                            "-c",
                                            "2:excite_level",
                                            "--ignore-clipping",
                                            WAVEGUIDE_MESH_URI};
        const Finished f = run(argv, host_environment(lv2_path));
        if (f.status != 0) {
            wrong.push_back(p.label + ": " + shown(argv) + " failed: " + f.err + f.out);
            continue;
        }
        const Wav wav = read_wav(out);
        if (!wav.error.empty() || wav.channels != 1) {
            wrong.push_back(p.label + ": expected a one-channel WAV file, " +
                            (wav.error.empty() ? std::to_string(wav.channels) + " channels" : wav.error));
            continue;
        }
        const Controls c{p.values.at("tension"), p.values.at("excite_row"), p.values.at("excite_column")};
        const std::vector<float> expected = play_directly(kRate, 256, c, s.trigger, s.level);
        if (!rings(expected)) {
            wrong.push_back(p.label + ": silent even when played directly, so the comparison shows nothing");
        } else if (const ::testing::AssertionResult same = same_samples(expected, wav.samples); !same) {
            wrong.push_back(p.label + ": " + same.message());
        }
    }
    return wrong;
}

std::string lines(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += "\n  " + item;
    }
    return text;
}

#define REQUIRE_LV2FILE()                                                                                \
    ASSERT_NE(kLv2file.find('/'), std::string::npos)                                                     \
        << "lv2file not found (Debian: lv2file); it is needed to test the presets in a host that takes " \
           "only float values"

TEST(Lv2file, PlaysEveryPresetAsThePluginDoesWithItsValues) {
    REQUIRE_LV2FILE();
    const std::vector<std::string> wrong = presets_lv2file_plays_wrong(kBundle);
    EXPECT_TRUE(wrong.empty()) << "presets that lv2file plays differently from their values:" << lines(wrong);
}

// A copy of the bundle in which one preset value is written as a whole
// number: lilv hands it to the host as an integer, lv2file drops it, and the
// check must name that preset and only that one.
TEST(Lv2file, CatchesAPresetValueWrittenAsAWholeNumber) {
    REQUIRE_LV2FILE();
    ScratchDir dir;
    const std::string copy = dir / "waveguide_mesh.lv2";
    std::filesystem::copy(kBundle, copy);
    std::ifstream in(copy + "/presets.ttl");
    std::ostringstream text;
    text << in.rdbuf();
    std::string presets = text.str();
    // The first preset that strikes row or column 4; 4 is not the default, so
    // a dropped value is heard.
    const std::string as_float = "pset:value 4.0\n";
    const std::size_t at = presets.find(as_float);
    ASSERT_NE(at, std::string::npos) << "no preset value 4.0 to write as a whole number";
    presets.replace(at, as_float.size(), "pset:value 4\n");
    std::ofstream(copy + "/presets.ttl", std::ios::trunc) << presets;

    // The preset whose description holds it: the last label before it.
    const std::string label_start = "rdfs:label \"";
    const std::size_t label = presets.rfind(label_start, at);
    ASSERT_NE(label, std::string::npos);
    const std::size_t name = label + label_start.size();
    const std::string planted = presets.substr(name, presets.find('"', name) - name);
    ASSERT_FALSE(planted.empty()) << "cannot tell which preset holds the planted value";

    const std::vector<std::string> wrong = presets_lv2file_plays_wrong(copy);
    ASSERT_EQ(wrong.size(), 1u) << "only " << planted << " holds a whole number, yet:" << lines(wrong);
    EXPECT_EQ(wrong.front().rfind(planted + ": ", 0), 0u)
        << "the preset with the whole number is " << planted << ", yet:" << lines(wrong);
}

}  // namespace
