// waveguide-mesh-render from the outside: what it writes, compared with the
// plugin driven directly; what it says; and what it refuses.

#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"

namespace {

using namespace hosts;

const std::string kRender = WAVEGUIDE_MESH_RENDER_PROGRAM;
const std::string kBundle = WAVEGUIDE_MESH_BUNDLE_DIR;

#define REQUIRE_RENDERER()                                                                \
    if (kRender.empty()) {                                                                \
        GTEST_SKIP() << "waveguide-mesh-render is not built (WAVEGUIDE_MESH_RENDER=OFF)"; \
    }

std::vector<std::string> command(const std::vector<std::string>& options) {
    std::vector<std::string> argv{kRender, "--bundle", kBundle};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

struct Rendered {
    Finished finished;
    Wav wav;
};

// Renders into `file` with the build-tree bundle and reads the result back.
Rendered render(const std::string& file, std::vector<std::string> options) {
    options.insert(options.begin(), {"-o", file});
    Rendered r;
    r.finished = run(command(options));
    if (r.finished.status == 0) {
        r.wav = read_wav(file);
    }
    return r;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

float peak_of(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
        peak = std::fmax(peak, std::fabs(samples[i]));
    }
    return peak;
}

// Runs `argv` from the folder `dir`, as a user in a shell there would.
Finished run_in(const std::string& dir, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& environment) {
    std::vector<std::string> in_dir{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir};
    in_dir.insert(in_dir.end(), argv.begin(), argv.end());
    return run(in_dir, environment);
}

// ---- what it writes ---------------------------------------------------------

struct Case {
    const char* what;
    int rate;
    std::uint32_t block;
    std::vector<std::string> options;  // besides -o, --format, --rate, --block
    bool default_controls;             // else `controls`
    Controls controls;
    // What the options mean, worked out by hand: the frames the trigger
    // rises on, the level of each strike, and the length in frames (0: until
    // the ring has died away, which the default-length test checks).
    std::vector<std::size_t> frames;
    std::vector<float> levels;
    std::size_t length;
};

const Case kCases[] = {
    {"every option at its default: one strike at 0 until it has died away, blocks of 256",
     48000,
     256,
     {},
     true,
     {},
     {0},
     {1.0f},
     0},
    {"44.1 kHz, one frame per block, a strike of negative level",
     44100,
     1,
     {"--hits", "0,0.01:0.5,0.02:-1", "--tension", "0.2", "--row", "2", "--column", "1", "--length", "0.05"},
     false,
     {0.2f, 2.0f, 1.0f},
     {0, 441, 882},
     {1.0f, 0.5f, -1.0f},
     2205},
    {"96 kHz, large blocks, a level above 1",
     96000,
     4096,
     {"--hits", "0.001:0.3,0.5:2", "--tension", "0.05", "--row", "5", "--column", "2", "--length", "1"},
     false,
     {0.05f, 5.0f, 2.0f},
     {96, 48000},
     {0.3f, 2.0f},
     96000},
    {"22.05 kHz, blocks of 37 frames, tension at its maximum, struck in the far corner",
     22050,
     37,
     {"--hits", "0,0.1,0.2,0.3", "--tension", "0.43", "--row", "6", "--column", "6", "--length", "0.5"},
     false,
     {0.43f, 6.0f, 6.0f},
     {0, 2205, 4410, 6615},
     {1.0f, 1.0f, 1.0f, 1.0f},
     11025},
    {"hit times rounded to the nearest frame, halves away from zero",
     8192,  // a power of two, so that times of half frames are exact
     3,
     {"--hits", "0.06256103515625:0.5,0.1106:-0.75,0.18756103515625", "--tension", "0.3", "--row", "1", "--column", "1",
      "--length", "0.25"},
     false,
     {0.3f, 1.0f, 1.0f},
     {513, 906, 1537},
     {0.5f, -0.75f, 1.0f},
     2048},
    {"hits given out of order",
     48000,
     512,
     {"--hits", "0.5,0,0.25:0.6", "--tension", "0.1", "--row", "3", "--column", "4", "--length", "2.5"},
     false,
     {0.1f, 3.0f, 4.0f},
     {0, 12000, 24000},
     {1.0f, 0.6f, 1.0f},
     120000},
    {"hit times in beats at 150 beats per minute",
     48000,
     256,
     {"--hits", "0,1:0.5,2.5:-1", "--tempo", "150", "--tension", "0.2", "--row", "3", "--column", "3", "--length",
      "1.5"},
     false,
     {0.2f, 3.0f, 3.0f},
     {0, 19200, 48000},
     {1.0f, 0.5f, -1.0f},
     72000},
    {"8 kHz, one block longer than the render, minimum tension, struck on the rim",
     8000,
     65536,
     {"--tension", "0.005", "--row", "0", "--column", "3", "--length", "0.5"},
     false,
     {0.005f, 0.0f, 3.0f},
     {0},
     {1.0f},
     4000},
};

TEST(Render, FloatOutputIsThePluginPlayedDirectlyBitForBit) {
    REQUIRE_RENDERER();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<std::string> options = c.options;
        options.insert(options.end(),
                       {"--format", "float", "--rate", std::to_string(c.rate), "--block", std::to_string(c.block)});
        const Rendered r = render(dir / "out.wav", options);
        ASSERT_EQ(r.finished.status, 0) << shown(command(options)) << " failed: " << r.finished.err;
        ASSERT_EQ(r.wav.error, "");
        EXPECT_EQ(r.wav.rate, c.rate) << "sample rate in the file header";
        EXPECT_EQ(r.wav.channels, 1) << "the plugin's output is mono";
        EXPECT_EQ(r.wav.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT)
            << "--format float should write 32-bit float WAV with the extensible header";

        const std::size_t length = c.length ? c.length : r.wav.samples.size();
        const Signal s = strikes(length, c.frames, c.levels);
        const Controls controls = c.default_controls ? defaults() : c.controls;
        const std::vector<float> expected = play_directly(c.rate, c.block, controls, s.trigger, s.level);
        ASSERT_TRUE(rings(expected)) << "the direct run is silent, so the comparison would prove nothing";
        EXPECT_TRUE(same_samples(expected, r.wav.samples));
    }
}

TEST(Render, PcmFormatsClipAtFullScaleInsteadOfWrapping) {
    REQUIRE_RENDERER();
    struct Format {
        const char* option;  // nullptr: the default format
        int subtype;
        double full_scale;  // one step is 1 / full_scale
    };
    const Format formats[] = {
        {nullptr, SF_FORMAT_PCM_24, 8388608.0},
        {"pcm24", SF_FORMAT_PCM_24, 8388608.0},
        {"pcm16", SF_FORMAT_PCM_16, 32768.0},
    };
    // Struck on the pick-up at the top of the tension range, a strike of
    // level 2 goes well past full scale.
    const Controls loud{0.43f, 2.0f, 1.0f};
    const std::vector<std::string> options{"--tension", "0.43",   "--row", "2",        "--column",
                                           "1",         "--hits", "0:2",   "--length", "0.1"};
    const Signal s = strikes(4800, {0}, {2.0f});
    const std::vector<float> exact = play_directly(48000, 256, loud, s.trigger, s.level);

    for (const Format& f : formats) {
        SCOPED_TRACE(f.option ? f.option : "default format");
        ScratchDir dir;
        std::vector<std::string> o = options;
        if (f.option) {
            o.insert(o.end(), {"--format", f.option});
        }
        const Rendered r = render(dir / "out.wav", o);
        ASSERT_EQ(r.finished.status, 0) << r.finished.err;
        ASSERT_EQ(r.wav.error, "");
        EXPECT_EQ(r.wav.format, SF_FORMAT_WAV | f.subtype);
        EXPECT_NE(r.finished.err.find("clipped"), std::string::npos)
            << "a clipped render should say so on stderr; it said: " << r.finished.err;
        ASSERT_EQ(r.wav.samples.size(), exact.size());

        // Quantised samples cannot match bit for bit; each must be the exact
        // value clipped to full scale, within one step.
        std::size_t over = 0;
        for (std::size_t i = 0; i < exact.size(); ++i) {
            const double clipped = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(exact[i])));
            over += std::fabs(exact[i]) > 1.0f;
            ASSERT_LE(std::fabs(r.wav.samples[i] - clipped), 1.0 / f.full_scale)
                << "sample " << i << " is " << r.wav.samples[i] << " in the file but " << exact[i]
                << " from the plugin (wrapped around instead of clipped?)";
        }
        EXPECT_GT(over, 0u) << "the exact output never passes full scale, so clipping was not tested";
    }
}

// The parts of the renderer's last line, "N frames, peak P dBFS, wrote FILE";
// false when the line is not of that form.
struct LastLine {
    std::string frames, peak, file;
};
bool parse_last_line(const std::string& text, LastLine& line) {
    const std::string frames_end = " frames, peak ";
    const std::string peak_end = " dBFS, wrote ";
    const std::size_t a = text.find(frames_end);
    const std::size_t b = a == std::string::npos ? a : text.find(peak_end, a);
    if (b == std::string::npos || text.empty() || text.back() != '\n') {
        return false;
    }
    line.frames = text.substr(0, a);
    line.peak = text.substr(a + frames_end.size(), b - a - frames_end.size());
    line.file = text.substr(b + peak_end.size(), text.size() - 1 - b - peak_end.size());
    const bool digits = !line.frames.empty() && line.frames.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t point = line.peak.find('.');
    const bool decibels = line.peak == "-inf" || (point != std::string::npos && point + 2 == line.peak.size() &&
                                                  line.peak.find_first_not_of("-0123456789.") == std::string::npos);
    return digits && decibels && line.file.find('\n') == std::string::npos;
}

TEST(Render, LastLineGivesFramesPeakAndFile) {
    REQUIRE_RENDERER();
    struct Line {
        const char* what;
        std::vector<std::string> options;
        const char* warning;  // on stderr, or nullptr for none
    };
    const std::vector<std::string> too_loud = {"--hits", "0:0.9", "--tension", "0.43", "--row", "2", "--column", "1"};
    auto with = [](std::vector<std::string> options, std::initializer_list<std::string> more) {
        options.insert(options.end(), more);
        return options;
    };
    const Line lines[] = {
        {"a strike", {"--hits", "0.01:0.5", "--length", "0.5", "--format", "float"}, nullptr},
        {"a strike of level 0 is silence", {"--hits", "0:0", "--length", "0.25", "--format", "float"}, nullptr},
        {"above full scale, in float", with(too_loud, {"--format", "float"}), nullptr},
        {"above full scale, clipped in pcm24: the file peaks at full scale", too_loud, "clipped"},
        {"above full scale, clipped in pcm16", with(too_loud, {"--format", "pcm16"}), "clipped"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.what);
        ScratchDir dir;
        const std::string file = dir / "line.wav";
        const Rendered r = render(file, l.options);
        ASSERT_EQ(r.finished.status, 0) << r.finished.err;
        ASSERT_EQ(r.wav.error, "");
        if (l.warning == nullptr) {
            EXPECT_EQ(r.finished.err, "") << "nothing to warn about";
        } else {
            EXPECT_NE(r.finished.err.find(l.warning), std::string::npos) << "no warning; stderr: " << r.finished.err;
        }
        LastLine said;
        ASSERT_TRUE(parse_last_line(r.finished.out, said))
            << "the last line should read 'N frames, peak P dBFS, wrote FILE'; it was: " << r.finished.out;
        EXPECT_EQ(said.frames, std::to_string(r.wav.samples.size())) << "frames said and frames in the file differ";
        EXPECT_EQ(said.file, file);
        const float peak = peak_of(r.wav.samples);
        if (peak == 0.0f) {
            EXPECT_EQ(said.peak, "-inf") << "a silent file has no level in dB";
        } else {
            // The peak the file holds is the one to say, to the tenth of a dB shown.
            const double in_file = 20.0 * std::log10(static_cast<double>(peak));
            EXPECT_NEAR(std::stod(said.peak), in_file, 0.05) << "the peak said is not the file's";
        }
    }
}

// Without --length the file runs until the ring has died away: every preset
// ends far below its peak (no click when the file stops), and the silence
// after the ring is short.
TEST(Render, DefaultLengthLetsEveryPresetRingOut) {
    REQUIRE_RENDERER();
    constexpr double kEndsBelowDb = 80.0;
    constexpr std::size_t kEndFrames = 480;           // the last 10 ms at 48 kHz
    constexpr std::size_t kMostSilentFrames = 24000;  // 0.5 s of nothing at the end
    ASSERT_FALSE(bundle().presets.empty()) << bundle().error;
    std::vector<std::vector<std::string>> settings;
    for (const PresetData& preset : bundle().presets) {
        settings.push_back({"--preset", preset.label});
    }
    settings.push_back({"--hits", "0,0.3:0.5,0.9:-1", "--preset", "Tom"});      // from the last of several hits
    settings.push_back({"--tension", "0.005", "--row", "2", "--column", "2"});  // the longest ring there is
    settings.push_back({"--preset", "Deep Membrane", "--rate", "8000"});        // as many frames, six times the seconds
    for (const std::vector<std::string>& options : settings) {
        SCOPED_TRACE(shown(options));
        ScratchDir dir;
        std::vector<std::string> o = options;
        o.insert(o.end(), {"--format", "float"});
        const Rendered r = render(dir / "ring.wav", o);
        ASSERT_EQ(r.finished.status, 0) << r.finished.err;
        ASSERT_EQ(r.wav.error, "");
        EXPECT_EQ(r.finished.err, "") << "the ring should die away before the renderer gives up on it";
        const std::vector<float>& x = r.wav.samples;
        ASSERT_GT(x.size(), kEndFrames);
        const float peak = peak_of(x);
        ASSERT_GT(peak, 0.0f);
        const float end = peak_of(x, x.size() - kEndFrames);
        EXPECT_LE(end, peak * std::pow(10.0f, static_cast<float>(-kEndsBelowDb / 20)))
            << "the file stops only " << -20 * std::log10(end / peak) << " dB below its peak, with an audible click";
        std::size_t last_heard = 0;  // the last sample less than 90 dB below the peak
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (std::fabs(x[i]) > peak * 3.2e-5f) {
                last_heard = i;
            }
        }
        EXPECT_LE(x.size() - last_heard, kMostSilentFrames)
            << "the ring died away at frame " << last_heard << " but the file goes on to " << x.size();
    }
}

// The file format follows the name's extension, in any letter case; --format
// chooses the sample type inside it, and --type the format where the name
// cannot (or should not) say it.
TEST(Render, FileFormatFollowsTheExtension) {
    REQUIRE_RENDERER();
    struct Format {
        const char* name;
        std::vector<std::string> options;
        int format;
    };
    const Format formats[] = {
        {"out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"out.WAV", {"--format", "FLOAT"}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {"out.wav", {"--format", "pcm16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.flac", {"--format", "Pcm16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"out.aif", {"--format", "float"}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.sound", {"--type", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.wav", {"--type", "AIFF"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    };
    const std::vector<std::string> strike{"--tension", "0.1", "--hits", "0:0.8", "--length", "0.2"};
    ScratchDir reference_dir;
    const Rendered reference = render(reference_dir / "exact.wav",
                                      {"--tension", "0.1", "--hits", "0:0.8", "--length", "0.2", "--format", "float"});
    ASSERT_EQ(reference.finished.status, 0) << reference.finished.err;
    for (const Format& f : formats) {
        SCOPED_TRACE(std::string(f.name) + " " + shown(f.options));
        ScratchDir dir;
        std::vector<std::string> options = strike;
        options.insert(options.end(), f.options.begin(), f.options.end());
        const Rendered r = render(dir / f.name, options);
        ASSERT_EQ(r.finished.status, 0) << r.finished.err;
        ASSERT_EQ(r.wav.error, "");
        EXPECT_EQ(r.wav.format, f.format)
            << std::hex << "libsndfile reads format 0x" << r.wav.format << ", expected 0x" << f.format;
        EXPECT_EQ(r.wav.channels, 1);
        ASSERT_EQ(r.wav.samples.size(), reference.wav.samples.size()) << "the same render in another format";
        if ((f.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            EXPECT_TRUE(same_samples(reference.wav.samples, r.wav.samples));
        } else if ((f.format & SF_FORMAT_SUBMASK) != SF_FORMAT_VORBIS) {
            const double step = (f.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 1.0 / 32768 : 1.0 / 8388608;
            for (std::size_t i = 0; i < r.wav.samples.size(); ++i) {
                ASSERT_LE(std::fabs(r.wav.samples[i] - reference.wav.samples[i]), step) << "sample " << i;
            }
        }
    }
}

// "-o -" is standard output, as in sox and ffmpeg: the same bytes as the file
// of the same format, with the last line on stderr instead.
TEST(Render, DashWritesTheFileToStandardOutput) {
    REQUIRE_RENDERER();
    struct Stream {
        const char* file;
        std::vector<std::string> type;
    };
    const Stream streams[] = {
        {"same.wav", {}},
        {"same.flac", {"--type", "flac"}},
        {"same.aiff", {"--type", "aiff", "--format", "float"}},
    };
    const std::vector<std::string> strike{"--preset", "Snap", "--hits", "0,0.05:0.5", "--length", "0.25"};
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.file);
        ScratchDir dir;
        std::vector<std::string> options = strike;
        options.insert(options.end(), stream.type.begin(), stream.type.end());
        const Rendered file = render(dir / stream.file, options);
        ASSERT_EQ(file.finished.status, 0) << file.finished.err;

        options.insert(options.begin(), {"-o", "-"});
        const Finished piped = run(command(options), {{"TMPDIR", dir.path()}});
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == slurp(dir / stream.file))
            << "standard output got " << piped.out.size() << " bytes, not the " << file.wav.samples.size()
            << "-frame file that -o " << stream.file << " writes";
        EXPECT_EQ(piped.err,
                  file.finished.out.substr(0, file.finished.out.rfind(" wrote ")) + " wrote standard output\n")
            << "the last line belongs on stderr, away from the sound";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{stream.file}) << "the stream left a temporary file";
    }
}

// LV2_PATH=build/lv2, as a shell user writes it, and a relative --bundle.
TEST(Render, RelativeSearchPathsAreTakenFromTheWorkingFolder) {
    REQUIRE_RENDERER();
    const std::filesystem::path lv2_dir = WAVEGUIDE_MESH_LV2_DIR;
    const std::string build_dir = lv2_dir.parent_path();
    const std::string lv2 = lv2_dir.filename();
    struct Search {
        const char* what;
        std::string lv2_path;             // empty: leave LV2_PATH unset
        std::vector<std::string> bundle;  // --bundle and its folder, if any
    };
    const Search searches[] = {
        {"a relative LV2_PATH entry before an absolute one", lv2 + ":/usr/lib/lv2", {}},
        {"./ and .. in the entry, and an empty entry", "::./" + lv2 + "/../" + lv2, {}},
        {"a relative --bundle", "", {"--bundle", lv2 + "/waveguide_mesh.lv2"}},
    };
    ScratchDir dir;
    const Rendered absolute = render(dir / "absolute.wav", {"--hits", "0:0.5", "--length", "0.1", "--format", "float"});
    ASSERT_EQ(absolute.finished.status, 0) << absolute.finished.err;
    for (const Search& search : searches) {
        SCOPED_TRACE(search.what);
        std::vector<std::string> argv{kRender,    "-o",  dir / "relative.wav", "--hits", "0:0.5",
                                      "--length", "0.1", "--format",           "float"};
        argv.insert(argv.end(), search.bundle.begin(), search.bundle.end());
        const Finished f = run_in(build_dir, argv, {{"LV2_PATH", search.lv2_path}});
        ASSERT_EQ(f.status, 0) << "LV2_PATH=" << search.lv2_path << " " << shown(argv) << " failed: " << f.err;
        const Wav relative = read_wav(dir / "relative.wav");
        ASSERT_EQ(relative.error, "");
        EXPECT_TRUE(same_samples(absolute.wav.samples, relative.samples));
    }
}

TEST(Render, VersionIsTheProjectVersion) {
    REQUIRE_RENDERER();
    const Finished f = run({kRender, "--version"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, std::string("waveguide-mesh-render ") + WAVEGUIDE_MESH_VERSION + "\n");
    EXPECT_EQ(f.err, "");
}

// ---- what it refuses ----------------------------------------------------------

struct Refusal {
    std::vector<std::string> options;  // run with -o <scratch>/<output> first unless `no_output`
    std::string names;                 // the message must contain this
    std::string output = "out.wav";
    bool no_output = false;
    bool search_lv2_path = false;  // leave out --bundle and search an empty LV2_PATH
};

TEST(Render, BadInputIsRefusedWithOneLineAndWritesNothing) {
    REQUIRE_RENDERER();
    ScratchDir empty_bundle_parent;
    const std::string other_bundle = empty_bundle_parent / "other.lv2";
    std::filesystem::create_directory(other_bundle);
    std::ofstream(other_bundle + "/manifest.ttl")
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "<http://example.org/another-plugin> a lv2:Plugin ; lv2:binary <another.so> .\n";

    const Refusal refusals[] = {
        // numbers and control ranges, named by the option the user typed
        {{"--tension", "abc"}, "--tension 'abc' is not a number"},
        {{"--tension", "0.1x"}, "--tension '0.1x' is not a number"},
        {{"--tension", "nan"}, "--tension 'nan' is not a number"},
        {{"--tension", ""}, "--tension '' is not a number"},
        {{"--tension", "0.5"}, "--tension 0.5 is outside the range 0.005 to 0.43"},
        {{"--tension", "0.001"}, "--tension 0.001 is outside"},
        {{"--row", "8"}, "--row 8 is outside the range 0 to 7"},
        {{"--column", "-1"}, "--column -1 is outside the range 0 to 7"},
        {{"--row", "2.5"}, "--row 2.5 is not a whole number"},
        {{"--rate", "0"}, "--rate '0'"},
        {{"--rate", "1"}, "--rate '1': the sample rate in Hz must be a whole number from 8000"},
        {{"--rate", "7999"}, "--rate '7999'"},
        {{"--rate", "-48000"}, "--rate '-48000'"},
        {{"--rate", "44100.5"}, "--rate '44100.5'"},
        {{"--rate", "fast"}, "--rate 'fast' is not a number"},
        {{"--block", "0"}, "--block '0'"},
        {{"--tempo", "0"}, "--tempo '0': the tempo must be above 0"},
        // lengths, with the limit they break
        {{"--length", "0"}, "--length '0'"},
        {{"--length", "-1"}, "--length '-1'"},
        {{"--length", "1e-9"}, "shorter than one frame"},
        {{"--length", "1e6"},
         "--length 1e+06 is too long: a WAV file of pcm24 samples at 48000 Hz holds at most 29826"},
        {{"--rate", "1e9", "--length", "5"},
         "--length 5 is too long: a WAV file of pcm24 samples at 1000000000 Hz holds at most 1.431 s"},
        // hits: what is wrong with them
        {{"--hits", "0,abc"}, "hit 'abc': the time 'abc' is not a number"},
        {{"--hits", "a"}, "--hits 'a': the time 'a' is not a number"},
        {{"--hits", "0.25s"}, "the time '0.25s' is not a number; write the seconds as a plain number"},
        {{"--hits", "0 0.5"}, "--hits '0 0.5': separate the hits with commas, not spaces"},
        {{"--hits", "0:x"}, "the level 'x' is not a number"},
        {{"--hits", "0:loud"}, "the level 'loud' is not a number"},
        {{"--hits", "0.5:1:2"}, "--hits '0.5:1:2' has more than one colon"},
        {{"--hits", "0:"}, "has no level after the colon"},
        {{"--hits", ":1"}, "has no time before the colon"},
        {{"--hits", "0,,1"}, "hit '' is empty"},
        {{"--hits", ""}, "--hits '' is empty"},
        {{"--hits", "-1"}, "--hits '-1' comes before the start"},
        {{"--hits", "x", "--tempo", "120"}, "write the beats as a plain number"},
        {{"--hits", "0.5,0.50001"}, "hits '0.5' and '0.50001' land less than 2 frames apart"},
        {{"--hits", "3", "--length", "2"}, "hit '3' falls after the end"},
        // presets, bundles and the search path
        {{"--preset", "No Such Preset"}, "--preset 'No Such Preset' is not a preset"},
        {{"--preset", "Tight", "Click"},
         "stray word 'Click' after --preset 'Tight': quote a preset name that has a space"},
        {{"--bundle", "/nonexistent/waveguide_mesh.lv2"}, "--bundle /nonexistent/waveguide_mesh.lv2: no such folder"},
        {{"--bundle", kBundle + "/manifest.ttl"}, "--bundle " + kBundle + "/manifest.ttl is a file, not a folder"},
        {{"--bundle", other_bundle}, "not found in --bundle " + other_bundle},
        {{}, "not found on LV2_PATH=", "out.wav", false, true},
        // options and stray words
        {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        {{"--tenson", "0.1"}, "unknown option '--tenson'; did you mean --tension?"},
        {{"--list-preset"}, "did you mean --list-presets?"},
        {{"--tension"}, "--tension needs a value"},
        {{"tension", "0.1"}, "stray word 'tension': options start with two dashes; did you mean --tension?"},
        {{"stray.wav"}, "stray word 'stray.wav': -o already names the file to write"},
        {{"stray.wav", "--tension", "0.1"}, "stray word 'stray.wav': the file to write goes after -o", "", true},
        // the file to write
        {{"--tension", "0.1"}, "-o FILE is required", "", true},
        {{"-o", "/nonexistent-folder/out.wav"},
         "-o /nonexistent-folder/out.wav: folder /nonexistent-folder does not exist",
         "",
         true},
        {{"-o", "--tension", "0.1"}, "-o '--tension': a file name cannot start with --", "", true},
        {{}, "'.mp3' is not a file format the renderer writes; use .wav, .flac, .aiff, .aif or .ogg", "out.mp3"},
        {{}, "the name has no extension to choose the file format by", "out"},
        {{"--format", "mp3"}, "--format 'mp3' is not a sample type; use float, pcm16 or pcm24"},
        {{"--format", "float"}, "--format float: a FLAC file holds only whole-number samples", "out.flac"},
        {{"--format", "pcm16"}, "an Ogg file holds Vorbis, which has no sample type", "out.ogg"},
        {{"--type", "mp3"}, "--type 'mp3' is not a file format"},
        {{"--trigger-region"}, "--trigger-region: an Ogg file is lossy", "out.ogg"},
    };
    ScratchDir empty_lv2_path;
    for (const Refusal& refusal : refusals) {
        ScratchDir dir;
        std::vector<std::string> argv{kRender};
        if (!refusal.search_lv2_path) {
            argv.insert(argv.end(), {"--bundle", kBundle});
        }
        if (!refusal.no_output) {
            argv.insert(argv.end(), {"-o", dir / refusal.output});
        }
        argv.insert(argv.end(), refusal.options.begin(), refusal.options.end());
        SCOPED_TRACE(shown(argv));

        const Finished f = run(argv, {{"LV2_PATH", empty_lv2_path.path()}});
        EXPECT_NE(f.status, 0) << "accepted; printed: " << f.out;
        EXPECT_EQ(f.out, "") << "nothing belongs on stdout when the input is refused";
        EXPECT_NE(f.err.find(refusal.names), std::string::npos)
            << "the message should contain \"" << refusal.names << "\"; it was: " << f.err;
        EXPECT_EQ(f.err.rfind("waveguide-mesh-render: ", 0), 0u) << "the message should name the program: " << f.err;
        EXPECT_TRUE(!f.err.empty() && f.err.find('\n') == f.err.size() - 1)
            << "the message should be exactly one line: " << f.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "a refused run left files behind";
    }
}

TEST(Render, RefusedRunLeavesAnExistingFileAlone) {
    REQUIRE_RENDERER();
    ScratchDir dir;
    const std::string file = dir / "keep.wav";
    std::ofstream(file) << "what was there before";
    const Finished f = run(command({"-o", file, "--tension", "0.9"}));
    EXPECT_NE(f.status, 0) << "tension 0.9 is outside the declared range and must be refused";
    std::ifstream in(file);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "what was there before") << "a refused run must not touch the file named by -o";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.wav"});
}

TEST(Render, InterruptedRenderLeavesNoFile) {
    REQUIRE_RENDERER();
    ScratchDir dir;
    // An hour of sound: far longer than the test waits for.
    const std::vector<std::string> argv = command({"-o", dir / "long.wav", "--rate", "8000", "--length", "3600"});
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    // Wait until the partial file exists, then interrupt the render.
    bool started = false;
    int status = 0;
    for (int i = 0; i < 6000 && !started; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) {
            FAIL() << "the render ended before it could be interrupted, status " << status;
        }
        started = !dir.entries().empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "no partial file ever appeared in " << dir.path();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "the renderer should end by the signal it was sent, status " << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "the interrupted render left its partial file behind";
}

// ---- progress -----------------------------------------------------------------

// Runs the renderer with stdout and stderr on a terminal; returns what it showed.
// The parent keeps its own handle on the terminal's far side, so the child's
// exit cannot hang the terminal up and throw away output not yet read; it
// reads until the child has exited and nothing more is waiting.
std::string on_terminal(const std::vector<std::string>& argv, int* status) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        close(master);
        close(slave);
        return {};
    }
    if (child == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO) {
            close(slave);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    std::string shown_text;
    char buffer[4096];
    bool exited = false;
    while (true) {
        pollfd ready{master, POLLIN, 0};
        const int n_ready = poll(&ready, 1, 50);
        if (n_ready > 0 && (ready.revents & POLLIN)) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                shown_text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
        } else if (n_ready < 0 && errno == EINTR) {
            continue;
        }
        if (exited) {
            break;  // the child is gone and nothing more was waiting
        }
        exited = waitpid(child, status, WNOHANG) == child;
    }
    close(slave);
    close(master);
    return shown_text;
}

TEST(Render, ShowsProgressOnlyForLongRendersOnATerminal) {
    REQUIRE_RENDERER();
    ScratchDir dir;
    int status = 0;
    const std::string long_render = on_terminal(command({"-o", dir / "long.wav", "--length", "6"}), &status);
    EXPECT_EQ(status, 0) << long_render;
    EXPECT_NE(long_render.find("100%"), std::string::npos)
        << "a 6 s render on a terminal should show its progress; it showed: " << long_render;
    EXPECT_NE(long_render.find("288000 frames, peak"), std::string::npos)
        << "the last line should follow the progress: " << long_render;

    const std::string short_render = on_terminal(command({"-o", dir / "short.wav", "--length", "2"}), &status);
    EXPECT_EQ(status, 0) << short_render;
    EXPECT_EQ(short_render.find('%'), std::string::npos) << "a 2 s render should just finish: " << short_render;

    const Finished piped = run(command({"-o", dir / "piped.wav", "--length", "6"}));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "") << "progress belongs on a terminal only, not in a log";
}

TEST(Render, RefusesToWriteSoundToATerminal) {
    REQUIRE_RENDERER();
    int status = 0;
    const std::string said = on_terminal(command({"-o", "-", "--length", "0.1"}), &status);
    EXPECT_NE(status, 0) << "wrote binary sound onto the terminal";
    EXPECT_NE(said.find("-o -: standard output is a terminal"), std::string::npos) << said;
    EXPECT_LT(said.size(), 200u) << "only the message should reach the terminal: " << said;
}

}  // namespace
