// Ardour 7, headless: its Lua session tool on the dummy backend makes a
// session (ardour_session.lua) with the drum as the instrument of a MIDI
// track and the audio-triggered plugin on an audio track, the test puts a
// MIDI region (a Standard MIDI File) and the trigger region the renderer
// writes in their playlists, and Ardour exports each track through the
// master bus. Each export must start at its first note and be the plugin
// driven directly with the same notes (for the drum: the renderer playing
// the same MIDI file), on both master channels, up to one gain. Skipped
// where Ardour is not installed.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"
#include "midi_file.h"

namespace {

using namespace hosts;

const std::string kArdourLua = WAVEGUIDE_MESH_ARDOUR_LUA;
const std::string kSessionScript = WAVEGUIDE_MESH_ARDOUR_SCRIPT;
constexpr int kRate = 48000;
constexpr std::uint32_t kBlock = 256;
// An export preset of 32-bit float WAV at the session's rate, written to the
// scratch home: Ardour's own WAV preset is 16-bit, which would hide the waveform.
constexpr char kFloatPreset[] = "0b4f1d8e-7a52-4f0e-9c57-5a7e1d0e2f01";
constexpr char kFloatFormat[] = "20b4ab09-6452-4cb3-bd66-b921cdbd2942";  // Ardour's "BWAV 32float Export"
// How a step ended: SIGABRT, as timeout reports it, or any way at all.
constexpr int kAbortStatus = 128 + 6;
constexpr char kThreadsEndAbort[] = "FATAL: exception not rethrown";
constexpr int kAnyStatus = -1;

// Faults of Ardour's own for which a session step is tried again, each known
// by what Ardour writes (on either stream) and, where that is not enough, how
// the step ended. Anything else fails the test.
struct KnownFault {
    const char* step;  // the session script's command, or nullptr for any
    const char* message;
    int status;
    const char* said;  // printed as the step is tried again
};
const KnownFault kKnownFaults[] = {
    // An abort while Ardour makes a track: nothing of the plugins has run yet.
    {"make", "Port already exists", kAnyStatus, "aborted in its port race while making the tracks"},
    // An abort after Ardour starts to take the session down, once the export
    // has been written (seen once in some fifty runs, a bad free in Ardour's
    // own teardown). An abort before it, or a wrong or silent export, fails.
    {"export", "Butler drops pool trash", kAbortStatus, "aborted while taking the session down after the export"},
    // Ardour 8 (Debian 13): ardour8-lua aborts in one run in three, more
    // under load, as its threads end ("exception not rethrown" from a thread
    // cancelled inside a catch-all). After the step's work it is let stand
    // (aborted_after_its_work); before it, the step is tried again.
    {nullptr, kThreadsEndAbort, kAbortStatus, "aborted as its threads ended"},
};
constexpr int kTries = 5;

// The script's line once a step's work is done, before Ardour's teardown.
std::string done_line(const std::string& step) { return "ardour_session.lua: " + step + " done"; }

// Ardour 8's abort as its threads end, after the step said its work was
// done: what the step made stands, and the test checks it as any other.
bool aborted_after_its_work(const std::string& step, const Finished& f) {
    return f.status == kAbortStatus && f.out.find(done_line(step)) != std::string::npos &&
           (f.out.find(kThreadsEndAbort) != std::string::npos || f.err.find(kThreadsEndAbort) != std::string::npos);
}

const KnownFault* known_fault(const std::string& step, const Finished& f) {
    for (const KnownFault& k : kKnownFaults) {
        if ((k.step == nullptr || step == k.step) && (k.status == kAnyStatus || f.status == k.status) &&
            (f.out.find(k.message) != std::string::npos || f.err.find(k.message) != std::string::npos)) {
            return &k;
        }
    }
    return nullptr;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// Replaces the first `from` in `text`; false if there is none.
bool replace(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// A scratch HOME for Ardour, so that its configuration and caches stay out
// of the user's, with the float export preset.
std::string make_home(const ScratchDir& dir) {
    std::string home = dir / "home";
    // Ardour 7 (Debian 12) and Ardour 8 (Debian 13) each read their own folder.
    for (const char* config : {"/.config/ardour7/export", "/.config/ardour8/export"}) {
        std::filesystem::create_directories(home + config);
        write_text(home + config + "/float.preset",
                   std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ExportPreset id=\"") + kFloatPreset +
                       "\" name=\"Float WAV\">\n  <ExportFormat id=\"" + kFloatFormat +
                       "\"/>\n  <ExportFilename>\n    <Folder relative=\"1\" path=\"export\"/>\n"
                       "    <Field name=\"timespan\" enabled=\"1\"/>\n  </ExportFilename>\n</ExportPreset>\n");
    }
    return home;
}

// A session step takes seconds; one that hangs is stopped and fails the test.
constexpr char kArdourStepLimit[] = "180";

struct Ardour {
    std::map<std::string, std::string> environment;
    Finished run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"timeout", "--kill-after=10", kArdourStepLimit, kArdourLua, kSessionScript};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return hosts::run(argv, environment);
    }
    // The step, tried again while it ends in a known fault, kTries times at
    // the most; `before` runs before each try.
    Finished run_step(const std::vector<std::string>& arguments, const std::function<void()>& before = nullptr) const {
        Finished finished;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (before) before();
            finished = run(arguments);
            if (aborted_after_its_work(arguments.front(), finished)) {
                std::cout << "Ardour's Lua tool aborted as its threads ended, after the step's work\n";
                finished.status = 0;
                break;
            }
            const KnownFault* fault = known_fault(arguments.front(), finished);
            if (!fault) break;
            std::cout << "Ardour's Lua tool " << fault->said << "; again\n";
        }
        return finished;
    }
};

// The regions Ardour plays: the SMF in the session's MIDI folder on the
// drum's track, the trigger region's two channels on the plugin's, each from
// frame 0 for `frames` frames. Ardour keeps time as "a" (audio) or "b"
// (beats, 1920 ticks to a beat) positions, and a length as its distance at
// a position.
void add_regions(const std::string& session, const std::string& name, const std::string& midi_file,
                 const std::vector<float>& trigger, const std::vector<float>& level, std::int64_t frames) {
    std::filesystem::copy_file(midi_file, session + "/interchange/" + name + "/midifiles/part.mid");
    // One file a channel, as Ardour's import splits a two-channel file.
    const std::string audio = session + "/interchange/" + name + "/audiofiles/";
    write_float_wav(audio + "trigger.wav", kRate, 1, trigger);
    write_float_wav(audio + "level.wav", kRate, 1, level);
    std::string xml = slurp(session + "/" + name + ".ardour");
    const std::string ticks = std::to_string(frames * 1920 * 2 / kRate);  // 120 beats a minute
    const std::string midi_region = "start=\"b0\" length=\"b" + ticks +
                                    "@b0\" position=\"b0\" type=\"midi\" source-0=\"90001\" master-source-0=\"90001\"";
    const std::string audio_region = "start=\"a0\" length=\"" + std::to_string(frames) +
                                     "\" position=\"0\" type=\"audio\" channels=\"2\" scale-amplitude=\"1\" "
                                     "envelope-active=\"0\" source-0=\"90002\" source-1=\"90003\" "
                                     "master-source-0=\"90002\" master-source-1=\"90003\"";
    const bool sources =
        replace(xml, "<Sources/>",
                "<Sources>\n"
                "    <Source name=\"part.mid\" type=\"midi\" flags=\"\" id=\"90001\" origin=\"\"/>\n"
                "    <Source name=\"trigger.wav\" type=\"audio\" flags=\"\" id=\"90002\" channel=\"0\" "
                "origin=\"\"/>\n"
                "    <Source name=\"level.wav\" type=\"audio\" flags=\"\" id=\"90003\" channel=\"0\" "
                "origin=\"\"/>\n  </Sources>");
    const bool regions = replace(xml, "<Regions/>",
                                 "<Regions>\n    <Region name=\"part\" whole-file=\"1\" id=\"90004\" " + midi_region +
                                     "/>\n    <Region name=\"trigger\" whole-file=\"1\" id=\"90005\" " + audio_region +
                                     "/>\n  </Regions>");
    auto into_playlist = [&](const std::string& track, const std::string& region) {
        // Ardour 7 names a track's playlist after the track, Ardour 8 "Track.1".
        std::size_t at = xml.find("name=\"" + track + "\" type=");
        if (at == std::string::npos) at = xml.find("name=\"" + track + ".1\" type=");
        const std::size_t end = at == std::string::npos ? at : xml.find("/>", at);
        if (end == std::string::npos || xml.rfind("<Playlist ", at) == std::string::npos) return false;
        xml.replace(end, 2, ">\n      " + region + "\n    </Playlist>");
        return true;
    };
    const bool drum =
        into_playlist("Drum", "<Region name=\"part.1\" whole-file=\"0\" id=\"90006\" " + midi_region + "/>");
    const bool mesh =
        into_playlist("Mesh", "<Region name=\"trigger.1\" whole-file=\"0\" id=\"90007\" " + audio_region + "/>");
    if (!sources || !regions || !drum || !mesh) {
        throw std::runtime_error("the session Ardour saved has no empty sources, regions or playlists to fill");
    }
    write_text(session + "/" + name + ".ardour", xml);
}

// How far the export is from the direct run: both master channels must be
// `reference` times one positive gain, the same on both. (The drum's track
// comes out at the centre pan's -3 dB; the plugin's audio track at eight
// times that, which the waveform's match shows to be a plain gain.)
std::string differs_up_to_gain(const Wav& exported, const std::vector<float>& reference) {
    if (!exported.error.empty()) return exported.error;
    if (exported.channels != 2 || exported.rate != kRate) return "the export is not two channels at 48 kHz";
    const std::size_t frames = exported.samples.size() / 2;
    if (frames < reference.size()) return "the export is " + std::to_string(frames) + " frames, short";
    double peak = 0.0;
    for (float r : reference) peak = std::max(peak, std::fabs(double{r}));
    if (peak == 0.0) return "the direct run is silent, so the comparison shows nothing";
    std::size_t first_onset = 0;
    while (reference[first_onset] == 0.0f) ++first_onset;
    double gains[2];
    for (std::size_t channel = 0; channel < 2; ++channel) {
        double cross = 0.0, power = 0.0;
        std::size_t onset = frames;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            const double e = exported.samples[2 * i + channel];
            if (e != 0.0 && onset == frames) onset = i;
            cross += e * reference[i];
            power += double{reference[i]} * reference[i];
        }
        const std::string side = channel == 0 ? "left" : "right";
        if (onset == frames) return "the " + side + " channel is silent";
        if (onset != first_onset) {
            return "the " + side + " channel starts at frame " + std::to_string(onset) + ", the direct run at " +
                   std::to_string(first_onset);
        }
        gains[channel] = cross / power;
        double worst = 0.0;
        std::size_t worst_at = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            const double off = std::fabs(exported.samples[2 * i + channel] - gains[channel] * reference[i]);
            if (off > worst) {
                worst = off;
                worst_at = i;
            }
        }
        // Ardour's gain stages are single floats: a few parts in ten million of the peak.
        if (worst > 1e-5 * peak) {
            return "the " + side + " channel is not the direct run times a gain: off by " +
                   std::to_string(worst / peak) + " of the peak at frame " + std::to_string(worst_at);
        }
    }
    if (std::fabs(gains[0] - gains[1]) > 1e-6 * std::fabs(gains[0]) || !(gains[0] > 0.0)) {
        return "the channels' gains are " + std::to_string(gains[0]) + " and " + std::to_string(gains[1]) +
               ", not one track's";
    }
    return "";
}

TEST(Ardour, PlaysTheDrumFromAMidiRegionAndThePluginFromATriggerRegion) {
    if (kArdourLua.empty()) GTEST_SKIP() << "Ardour is not installed (Debian: ardour), so it is not tested";
    // Ardour is not built with the sanitizers, and with their runtimes
    // preloaded it hangs in its own start-up (on a lock in bindtextdomain),
    // before any plugin is loaded; the other builds play it.
    if (!std::string(WAVEGUIDE_MESH_HOST_PRELOAD).empty()) {
        GTEST_SKIP() << "Ardour hangs at start-up with the sanitizer runtimes preloaded; the release builds play it";
    }
    ScratchDir dir;
    Ardour ardour{{{"HOME", make_home(dir)}, {"LV2_PATH", WAVEGUIDE_MESH_LV2_DIR}}};
    constexpr std::int64_t kFrames = std::int64_t{2} * kRate;

    // The part: eight notes on two channels, in two tracks of a format 1 file
    // (the tempo in the first), each released by a note-off or a note-on of
    // velocity 0 (Ardour drops a note that is never released). Ardour leaves
    // the unit of some blocks' sequences as its memory held it, so the more
    // blocks with notes, the surer a drum that refuses them shows here.
    std::vector<midi_file::TimedEvent> part;
    std::vector<DrumNote> notes;
    const std::uint32_t ticks[] = {0, 480, 1000, 1440, 1925, 2400, 2880, 3360};
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint8_t channel = i % 3 == 1 ? 9 : 0;
        const auto note = static_cast<std::uint8_t>(38 + 3 * i);
        const auto velocity = static_cast<std::uint8_t>(127 - 12 * i);
        part.push_back({ticks[i], {static_cast<std::uint8_t>(0x90 | channel), note, velocity}});
        part.push_back(
            {ticks[i] + 100, i % 2 ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x80 | channel), note, 0}
                                   : std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x90 | channel), note, 0}});
        notes.push_back(
            {std::size_t{ticks[i]} * 25, note, velocity, channel});  // 960 ticks to a beat at 120 beats a minute
    }
    const std::string midi = dir / "part.mid";
    midi_file::write(midi, 960, {{{0, {0xFF, 0x51, 0x07, 0xA1, 0x20}}}, part});

    // The same file through the renderer is the drum driven directly, bit for
    // bit, and what Ardour's export is held against.
    const Finished drum_render = hosts::run(
        {WAVEGUIDE_MESH_RENDER_PROGRAM, "--midi", midi, "--length", "2", "--format", "float", "-o", dir / "drum.wav"},
        {{"LV2_PATH", WAVEGUIDE_MESH_LV2_DIR}});
    ASSERT_EQ(drum_render.status, 0) << drum_render.err;
    const Wav drum_part = read_wav(dir / "drum.wav");
    ASSERT_TRUE(same_samples(drum_directly(kRate, kBlock, drum_defaults(), notes, kFrames), drum_part.samples))
        << "the renderer plays the MIDI file differently from the drum driven with its notes";

    // The trigger region as the renderer writes it.
    const std::string trigger = dir / "trigger.wav";
    const Finished rendered = hosts::run({WAVEGUIDE_MESH_RENDER_PROGRAM, "--trigger-region", "--hits",
                                          "0.01,0.3:0.6,1.2:-0.4", "--length", "2", "-o", trigger},
                                         {{"LV2_PATH", WAVEGUIDE_MESH_LV2_DIR}});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const Wav region = read_wav(trigger);
    ASSERT_TRUE(region.error.empty() && region.channels == 2) << region.error;

    const std::string session = dir / "session";
    const Finished made = ardour.run_step({"make", session, "session", WAVEGUIDE_MESH_DRUM_URI, WAVEGUIDE_MESH_URI},
                                          [&] { std::filesystem::remove_all(session); });
    ASSERT_EQ(made.status, 0) << "Ardour's Lua tool could not make the session:\n" << made.out << made.err;

    struct Track {
        const char* name;
        std::vector<float> reference;
    };
    std::vector<float> trigger_channel, level_channel;
    for (std::size_t i = 0; i + 1 < region.samples.size(); i += 2) {
        trigger_channel.push_back(region.samples[i]);
        level_channel.push_back(region.samples[i + 1]);
    }
    trigger_channel.resize(kFrames, 0.0f);
    level_channel.resize(kFrames, 0.0f);
    add_regions(session, "session", midi, trigger_channel, level_channel, kFrames);
    const Track tracks[] = {
        {"Drum", drum_part.samples},
        {"Mesh", play_directly(kRate, kBlock, defaults(), trigger_channel, level_channel)},
    };
    for (const Track& t : tracks) {
        SCOPED_TRACE(t.name);
        const Finished exported =
            ardour.run_step({"export", session, "session", kFloatPreset, std::to_string(kFrames), t.name, t.name});
        ASSERT_EQ(exported.status, 0) << "the export failed:\n" << exported.out << exported.err;
        EXPECT_EQ(differs_up_to_gain(read_wav(session + "/export/" + t.name + ".wav"), t.reference), "")
            << "Ardour plays the " << t.name << " track differently from the plugin driven directly; it said:\n"
            << exported.out << exported.err;
    }
}

}  // namespace
