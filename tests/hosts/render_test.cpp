// waveguide-mesh-render from the outside: what it writes, compared with the
// plugin driven directly; what it says; and what it refuses.

#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using namespace hosts;

const std::string kRender = WAVEGUIDE_MESH_RENDER_PROGRAM;
const std::string kBundle = WAVEGUIDE_MESH_BUNDLE_DIR;

#define REQUIRE_RENDERER()                                                          \
    if (kRender.empty()) {                                                          \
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

std::string peak_text(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float s : samples) {
        peak = std::fmax(peak, std::fabs(s));
    }
    if (peak == 0.0f) {
        return "-inf dBFS";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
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
    // rises on, the level of each strike, and the length in frames.
    std::vector<std::size_t> frames;
    std::vector<float> levels;
    std::size_t length;
};

const Case kCases[] = {
    {"every option at its default: one strike at 0 for 2 s, blocks of 256",
     48000, 256, {}, true, {}, {0}, {1.0f}, 96000},
    {"44.1 kHz, one frame per block, a strike of negative level",
     44100, 1, {"--hits", "0,0.01:0.5,0.02:-1", "--tension", "0.2", "--row", "2", "--column", "1",
                "--length", "0.05"},
     false, {0.2f, 2.0f, 1.0f}, {0, 441, 882}, {1.0f, 0.5f, -1.0f}, 2205},
    {"96 kHz, large blocks, a level above 1",
     96000, 4096, {"--hits", "0.001:0.3,0.5:2", "--tension", "0.05", "--row", "5", "--column", "2",
                   "--length", "1"},
     false, {0.05f, 5.0f, 2.0f}, {96, 48000}, {0.3f, 2.0f}, 96000},
    {"22.05 kHz, blocks of 37 frames, tension at its maximum, struck in the far corner",
     22050, 37, {"--hits", "0,0.1,0.2,0.3", "--tension", "0.43", "--row", "6", "--column", "6",
                 "--length", "0.5"},
     false, {0.43f, 6.0f, 6.0f}, {0, 2205, 4410, 6615}, {1.0f, 1.0f, 1.0f, 1.0f}, 11025},
    {"hit times rounded to the nearest frame, halves away from zero",
     1000, 3, {"--hits", "0.0625:0.5,0.1106:-0.75,0.1875", "--tension", "0.3", "--row", "1", "--column", "1",
               "--length", "0.25"},
     false, {0.3f, 1.0f, 1.0f}, {63, 111, 188}, {0.5f, -0.75f, 1.0f}, 250},
    {"hits given out of order; the length defaults to the last hit plus 2 s",
     48000, 512, {"--hits", "0.5,0,0.25:0.6", "--tension", "0.1", "--row", "3", "--column", "4"},
     false, {0.1f, 3.0f, 4.0f}, {0, 12000, 24000}, {1.0f, 0.6f, 1.0f}, 120000},
    {"8 kHz, one block longer than the render, minimum tension, struck on the rim",
     8000, 65536, {"--tension", "0.005", "--row", "0", "--column", "3", "--length", "0.5"},
     false, {0.005f, 0.0f, 3.0f}, {0}, {1.0f}, 4000},
};

TEST(Render, FloatOutputIsThePluginPlayedDirectlyBitForBit) {
    REQUIRE_RENDERER();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--format", "float", "--rate", std::to_string(c.rate), "--block",
                                       std::to_string(c.block)});
        const Rendered r = render(dir / "out.wav", options);
        ASSERT_EQ(r.finished.status, 0) << shown(command(options)) << " failed: " << r.finished.err;
        ASSERT_EQ(r.wav.error, "");
        EXPECT_EQ(r.wav.rate, c.rate) << "sample rate in the file header";
        EXPECT_EQ(r.wav.channels, 1) << "the plugin's output is mono";
        EXPECT_EQ(r.wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << "--format float should write 32-bit float WAV";

        const Signal s = strikes(c.length, c.frames, c.levels);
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
    const std::vector<std::string> options{"--tension", "0.43", "--row", "2", "--column", "1",
                                           "--hits", "0:2", "--length", "0.1"};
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

TEST(Render, LastLineGivesFramesPeakAndFile) {
    REQUIRE_RENDERER();
    struct Line {
        const char* what;
        std::vector<std::string> options;
    };
    const Line lines[] = {
        {"a strike", {"--hits", "0.01:0.5", "--length", "0.5", "--format", "float"}},
        {"a strike of level 0 is silence", {"--hits", "0:0", "--length", "0.25", "--format", "float"}},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.what);
        ScratchDir dir;
        const std::string file = dir / "line.wav";
        const Rendered r = render(file, l.options);
        ASSERT_EQ(r.finished.status, 0) << r.finished.err;
        ASSERT_EQ(r.wav.error, "");
        EXPECT_EQ(r.finished.out, std::to_string(r.wav.samples.size()) + " frames, peak " +
                                      peak_text(r.wav.samples) + ", wrote " + file + "\n");
        EXPECT_EQ(r.finished.err, "") << "nothing to warn about";
    }
}

// ---- what it refuses ----------------------------------------------------------

struct Refusal {
    std::vector<std::string> options;  // run with -o <scratch>/out.wav first unless `no_output`
    std::string names;                 // the message must contain this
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
        {{"--tension", "abc"}, "--tension 'abc' is not a number"},
        {{"--tension", "0.1x"}, "--tension '0.1x' is not a number"},
        {{"--tension", "nan"}, "--tension 'nan' is not a number"},
        {{"--tension", ""}, "--tension '' is not a number"},
        {{"--tension", "0.5"}, "--tension 0.5 is outside"},
        {{"--tension", "0.001"}, "--tension 0.001 is outside"},
        {{"--row", "8"}, "--row 8 is outside"},
        {{"--column", "-1"}, "--column -1 is outside"},
        {{"--row", "2.5"}, "--row 2.5 is not a whole number"},
        {{"--rate", "0"}, "--rate '0'"},
        {{"--rate", "-48000"}, "--rate '-48000'"},
        {{"--rate", "44100.5"}, "--rate '44100.5'"},
        {{"--rate", "fast"}, "--rate 'fast' is not a number"},
        {{"--length", "0"}, "--length '0'"},
        {{"--length", "-1"}, "--length '-1'"},
        {{"--length", "1e-9"}, "shorter than one frame"},
        {{"--block", "0"}, "--block '0'"},
        {{"--hits", "0,abc"}, "hit 'abc'"},
        {{"--hits", "0,,1"}, "hit '' is empty"},
        {{"--hits", ""}, "hit '' is empty"},
        {{"--hits", "-1"}, "hit '-1' comes before the start"},
        {{"--hits", "0:loud"}, "hit '0:loud' has no level"},
        {{"--hits", "0.5,0.50001"}, "hits '0.5' and '0.50001' land less than 2 frames apart"},
        {{"--hits", "3", "--length", "2"}, "hit '3' falls after the end"},
        {{"--preset", "No Such Preset"}, "--preset 'No Such Preset' is not a preset"},
        {{"--format", "mp3"}, "--format 'mp3'"},
        {{"--bundle", "/nonexistent/waveguide_mesh.lv2"}, "--bundle /nonexistent/waveguide_mesh.lv2: no such folder"},
        {{"--bundle", other_bundle}, "not found in --bundle " + other_bundle},
        {{}, "not found on LV2_PATH=", false, true},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--tension"}, "--tension needs a value"},
        {{"stray.wav"}, "unexpected argument 'stray.wav'"},
        {{"--tension", "0.1"}, "-o FILE is required", true},
        {{"-o", "/nonexistent-folder/out.wav"}, "-o /nonexistent-folder/out.wav: folder /nonexistent-folder does not exist", true},
    };
    ScratchDir empty_lv2_path;
    for (const Refusal& refusal : refusals) {
        ScratchDir dir;
        std::vector<std::string> argv{kRender};
        if (!refusal.search_lv2_path) {
            argv.insert(argv.end(), {"--bundle", kBundle});
        }
        if (!refusal.no_output) {
            argv.insert(argv.end(), {"-o", dir / "out.wav"});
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
std::string on_terminal(const std::vector<std::string>& argv, int* status) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return {};
    }
    if (child == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    std::string shown_text;
    char buffer[4096];
    while (true) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            shown_text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // EIO once the child has closed the terminal
        }
    }
    close(master);
    waitpid(child, status, 0);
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

}  // namespace
