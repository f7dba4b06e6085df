// waveguide-mesh-render: plays strikes on the Waveguide Mesh LV2 plugin, or
// a MIDI file on the Waveguide Mesh Drum, through lilv, as a host would, and
// writes the sound to a file, or writes the two-channel trigger and level
// region that plays the same hits in a DAW.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "host.h"
#include "midi_part.h"
#include "options.h"
#include "ring_end.h"
#include "sound_file.h"

#if !defined(WAVEGUIDE_MESH_URI) || !defined(WAVEGUIDE_MESH_DRUM_URI) || !defined(WAVEGUIDE_MESH_VERSION)
#error "WAVEGUIDE_MESH_URI, WAVEGUIDE_MESH_DRUM_URI and WAVEGUIDE_MESH_VERSION must be defined by the build"
#endif

namespace {

constexpr char kProgram[] = "waveguide-mesh-render";
constexpr char kGeneratorName[] = "the Waveguide Mesh generator";
constexpr char kDrumName[] = "the Waveguide Mesh Drum";

// The plugin the options play, and the other one.
const char* plugin_uri(const Options& options) {
    return plays_drum(options) ? WAVEGUIDE_MESH_DRUM_URI : WAVEGUIDE_MESH_URI;
}
const char* other_uri(const Options& options) {
    return plays_drum(options) ? WAVEGUIDE_MESH_URI : WAVEGUIDE_MESH_DRUM_URI;
}

// Renders longer than this many seconds of sound show their progress when
// stderr is a terminal.
constexpr double kProgressAfterSeconds = 5.0;

std::string show(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Throws unless `value` is one the port accepts: inside its declared range,
// and whole if the port is an integer. `who` is what the user gave: the
// option, or the preset and the port it sets.
void check_value(const ControlPort& port, float value, const std::string& who) {
    const std::string range = show(port.minimum) + " to " + show(port.maximum);
    if (!(value >= port.minimum && value <= port.maximum)) {
        throw BadArgument(who + " " + show(value) + " is outside the range " + range);
    }
    if (port.integer && value != std::floor(value)) {
        throw BadArgument(who + " " + show(value) + " is not a whole number; it takes whole numbers from " + range);
    }
}

const Preset* find_preset_in(const std::vector<Preset>& presets, const std::string& name) {
    for (const Preset& p : presets) {
        if (p.label == name || p.uri == name) {
            return &p;
        }
    }
    const Preset* match = nullptr;
    for (const Preset& p : presets) {
        if (lowered(p.label) == lowered(name)) {
            if (match) {
                throw BadArgument("--preset '" + name + "' matches more than one preset; give its label exactly");
            }
            match = &p;
        }
    }
    return match;
}

// Whether the plugin not played has a preset of that name, where it is found.
bool other_plugin_has(const Options& options, const std::string& name) {
    try {
        PluginHost other(options.bundle, other_uri(options));
        return find_preset_in(other.presets(), name) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

const Preset& find_preset(const std::vector<Preset>& presets, const std::string& name, const Options& options) {
    if (const Preset* found = find_preset_in(presets, name)) {
        return *found;
    }
    if (other_plugin_has(options, name)) {
        throw BadArgument("--preset '" + name + "' is a preset of " +
                          (plays_drum(options) ? kGeneratorName : kDrumName) +
                          (plays_drum(options) ? ", which plays --hits: leave out --midi to play it"
                                               : ", which plays MIDI files: add --midi FILE to play it"));
    }
    throw BadArgument("--preset '" + name + "' is not a preset of " +
                      (plays_drum(options) ? kDrumName : kGeneratorName) + " (--list-presets" +
                      (plays_drum(options) ? " --midi FILE" : "") + " shows them)");
}

// The control values to play: the port defaults, then the preset, then the
// values given on the command line.
std::map<std::string, float> control_values(PluginHost& host, const Options& options) {
    std::map<std::string, float> values;
    if (options.preset) {
        const std::vector<Preset> presets = host.presets();
        const Preset& preset = find_preset(presets, *options.preset, options);
        for (const auto& [symbol, value] : preset.values) {
            if (const ControlPort* port = host.control(symbol)) {
                check_value(*port, value, "preset '" + preset.label + "' sets " + symbol + " to");
                values[symbol] = value;
            }
        }
    }
    for (const ControlOption& c : kControlOptions) {
        const std::optional<float>& given = options.*c.value;
        if (!given) {
            continue;
        }
        const ControlPort* port = host.control(c.symbol);
        if (!port) {
            throw HostError(std::string("the plugin has no control port ") + c.symbol + " for " + c.option);
        }
        check_value(*port, *given, c.option);
        values[c.symbol] = *given;
    }
    return values;
}

void check_bundle_folder(const std::string& dir) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) {
        throw BadArgument("--bundle " + dir + ": no such folder");
    }
    if (!S_ISDIR(info.st_mode)) {
        throw BadArgument("--bundle " + dir +
                          " is a file, not a folder; give the bundle folder that holds manifest.ttl");
    }
    if (stat((dir + "/manifest.ttl").c_str(), &info) != 0) {
        throw BadArgument("--bundle " + dir + ": not an LV2 bundle (it has no manifest.ttl)");
    }
}

// Shown on a terminal for renders longer than kProgressAfterSeconds: the
// share done when the length is known, else the seconds rendered so far.
class Progress {
public:
    Progress(std::uint64_t total, bool known, double rate)
        : total_(total), rate_(rate), known_(known), shown_(isatty(STDERR_FILENO) != 0) {}
    ~Progress() { finish(); }
    // Clears the progress line, so that what is printed next starts afresh.
    void finish() {
        if (shown_ && last_ >= 0) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
        shown_ = false;
    }
    void at(std::uint64_t done) {
        const double seconds = static_cast<double>(done) / rate_;
        if (!shown_ || (known_ ? static_cast<double>(total_) / rate_ : seconds) <= kProgressAfterSeconds) {
            return;
        }
        const int now = known_ ? static_cast<int>(done * 100 / total_) : static_cast<int>(seconds);
        if (now != last_) {
            if (known_) {
                std::fprintf(stderr, "\r%s: %3d%%", kProgram, now);
            } else {
                std::fprintf(stderr, "\r%s: %d s", kProgram, now);
            }
            std::fflush(stderr);
            last_ = now;
        }
    }

private:
    std::uint64_t total_;
    double rate_;
    bool known_;
    bool shown_;
    int last_ = -1;
};

// Follows a render's output block by block: where a render played until
// its ring dies away ends, and the loudest sample the file keeps.
class KeptOutput {
public:
    KeptOutput(std::uint64_t last_strike, bool until_quiet) : ring_end_(last_strike), until_quiet_(until_quiet) {}

    // How many of the `frames` from `start` the file keeps: every one, or
    // those up to the frame where the ring has died away.
    std::uint32_t keep(std::uint64_t start, const float* output, std::uint32_t frames) {
        std::uint32_t kept = frames;
        for (std::uint32_t i = 0; i < frames && until_quiet_; ++i) {
            if (ring_end_.ends_with(start + i, output[i])) {
                kept = i + 1;
                died_away_ = true;
                break;
            }
        }
        for (std::uint32_t i = 0; i < kept; ++i) {
            peak_ = std::max(peak_, std::fabs(output[i]));
        }
        return kept;
    }
    bool died_away() const { return died_away_; }
    float peak() const { return peak_; }

    // Says so when a render played until its ring dies away was cut first,
    // `seconds` after the last `strike` ("note", "hit").
    void warn_if_cut(const char* strike, double seconds) const {
        if (until_quiet_ && !died_away_) {
            std::fprintf(stderr,
                         "%s: the ring had not died away %g dB below its peak %g s after the last %s and was "
                         "cut there; --length makes a longer file\n",
                         kProgram, kQuietDecibels, seconds, strike);
        }
    }

private:
    RingEnd ring_end_;
    bool until_quiet_;
    bool died_away_ = false;
    float peak_ = 0.0f;
};

// The peak a file holds: a PCM file's samples stop at full scale.
float held_peak(float peak, const Encoding& encoding) { return clips(encoding) ? std::min(peak, 1.0f) : peak; }

std::string dbfs(float peak) {
    if (peak == 0.0f) {
        return "-inf dBFS";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

// The drum plays the MIDI file's events at their frames; without --length
// until the ring after the last note has died away.
int render_drum(const Options& options) {
    check_output_path(options.output);
    if (options.bundle) {
        check_bundle_folder(*options.bundle);
    }
    if (!options.midi) throw BadArgument("--midi: a MIDI file is needed");  // main calls this only with one
    const std::string& midi_file = *options.midi;
    const double rate = static_cast<double>(options.rate);
    const MidiPart part = read_midi_part(midi_file, rate);
    const std::uint64_t most = max_frames(options.encoding, 1);
    std::uint64_t frames = 0;
    if (options.length) {
        const double length = std::round(*options.length * rate);
        if (length < 1.0 || length > static_cast<double>(most)) {
            throw BadArgument("--length " + show(static_cast<float>(*options.length)) +
                              " does not fit: it must be a frame or more, and at most " + std::to_string(most) +
                              " frames in this file format");
        }
        frames = static_cast<std::uint64_t>(length);
        if (part.last_note_frame >= frames) {
            throw BadArgument("--midi " + midi_file + ": the last note falls after the end of the render (--length " +
                              show(static_cast<float>(*options.length)) + " s)");
        }
    } else {
        if (part.last_note_frame + kQuietWindow > most) {
            throw BadArgument("--midi " + midi_file + ": the part and its ring do not fit in one file");
        }
        frames = std::min(part.last_note_frame + kMaxRingFrames, most);
    }
    PluginHost host(options.bundle, WAVEGUIDE_MESH_DRUM_URI);
    const std::map<std::string, float> controls = control_values(host, options);
    const auto block = static_cast<std::uint32_t>(options.block);
    DrumPlayer player(host, rate, block, controls);
    SoundFile file(options.output, static_cast<int>(options.rate), 1, options.encoding);
    Progress progress(frames, options.length.has_value(), rate);

    KeptOutput kept_output(part.last_note_frame, !options.length);
    const MidiEvent* next = part.events.data();
    const MidiEvent* const last = next + part.events.size();
    std::uint64_t start = 0;
    while (start < frames && !kept_output.died_away()) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, frames - start));
        next = player.run(start, count, next, last);
        const float* output = player.output();
        const std::uint32_t kept = kept_output.keep(start, output, count);
        file.write(output, kept);
        start += kept;
        progress.at(start);
    }
    file.commit();
    progress.finish();
    kept_output.warn_if_cut("note", static_cast<double>(frames - part.last_note_frame) / rate);
    const float peak = kept_output.peak();
    if (clips(options.encoding) && peak > 1.0f) {
        std::fprintf(stderr,
                     "%s: the peak is above full scale and was clipped; --format float in a .wav or .aiff file "
                     "keeps it\n",
                     kProgram);
    }
    const bool to_stdout = options.output == kStandardOutput;
    std::fprintf(to_stdout ? stderr : stdout, "%llu frames, %zu %s, peak %s, wrote %s\n",
                 static_cast<unsigned long long>(start), part.notes, part.notes == 1 ? "note" : "notes",
                 dbfs(held_peak(peak, options.encoding)).c_str(),
                 to_stdout ? "standard output" : options.output.c_str());
    return 0;
}

int render(const Options& options) {
    if (plays_drum(options)) {
        return render_drum(options);
    }
    check_output_path(options.output);
    if (options.bundle) {
        check_bundle_folder(*options.bundle);
    }
    const Schedule schedule = schedule_hits(options);
    PluginHost host(options.bundle, WAVEGUIDE_MESH_URI);
    const std::map<std::string, float> controls = control_values(host, options);

    const auto block = static_cast<std::uint32_t>(options.block);
    const double rate = static_cast<double>(options.rate);
    Player player(host, rate, block, controls);
    const int channels = options.trigger_region ? 2 : 1;
    SoundFile file(options.output, static_cast<int>(options.rate), channels, options.encoding);
    Progress progress(schedule.frames, !schedule.until_quiet, rate);
    std::vector<float> region(options.trigger_region ? 2 * static_cast<std::size_t>(block) : 0);

    // The trigger is high for one frame at each strike, so it has fallen
    // again before the next one; the level holds from strike to strike.
    // Without --length the plugin is played until its ring has died away,
    // in a region as in a sound file, so that the region played back in a
    // host gives the same file.
    KeptOutput kept_output(schedule.strikes.back().frame, schedule.until_quiet);
    std::size_t next = 0;
    float level = 0.0f;
    float loudest_level = 0.0f;
    std::uint64_t start = 0;
    while (start < schedule.frames && !kept_output.died_away()) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, schedule.frames - start));
        float* trigger = player.trigger();
        float* levels = player.level();
        for (std::uint32_t i = 0; i < frames; ++i) {
            trigger[i] = 0.0f;
            if (next < schedule.strikes.size() && schedule.strikes[next].frame == start + i) {
                trigger[i] = 1.0f;
                level = schedule.strikes[next].level;
                loudest_level = std::max(loudest_level, std::fabs(level));
                ++next;
            }
            levels[i] = level;
        }
        player.run(frames);
        const float* output = player.output();
        const std::uint32_t kept = kept_output.keep(start, output, frames);
        if (options.trigger_region) {
            for (std::size_t i = 0; i < kept; ++i) {
                region[2 * i] = trigger[i];
                region[2 * i + 1] = levels[i];
            }
            file.write(region.data(), kept);
        } else {
            file.write(output, kept);
        }
        start += kept;
        progress.at(start);
    }
    file.commit();
    progress.finish();

    kept_output.warn_if_cut("hit", static_cast<double>(schedule.frames - schedule.strikes.back().frame) / rate);
    const float peak = kept_output.peak();
    if (clips(options.encoding) && (options.trigger_region ? loudest_level : peak) > 1.0f) {
        std::fprintf(stderr,
                     "%s: %s above full scale and was clipped; --format float in a .wav or .aiff file "
                     "keeps it\n",
                     kProgram, options.trigger_region ? "a level is" : "the peak is");
    }
    const bool to_stdout = options.output == kStandardOutput;
    const std::string where = to_stdout ? "standard output" : options.output;
    std::FILE* report = to_stdout ? stderr : stdout;  // stdout carries the sound
    if (options.trigger_region) {
        std::fprintf(report, "%llu frames of trigger and level for %zu %s, wrote %s\n",
                     static_cast<unsigned long long>(start), schedule.strikes.size(),
                     schedule.strikes.size() == 1 ? "hit" : "hits", where.c_str());
    } else {
        std::fprintf(report, "%llu frames, peak %s, wrote %s\n", static_cast<unsigned long long>(start),
                     dbfs(held_peak(peak, options.encoding)).c_str(), where.c_str());
    }
    return 0;
}

int list_presets(const Options& options) {
    if (options.bundle) {
        check_bundle_folder(*options.bundle);
    }
    PluginHost host(options.bundle, plugin_uri(options));
    for (const Preset& preset : host.presets()) {
        std::printf("%s\n", preset.label.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);
        if (options.help) {
            std::fputs(usage_text(kProgram).c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::printf("%s %s\n", kProgram, WAVEGUIDE_MESH_VERSION);
            return 0;
        }
        return options.list_presets ? list_presets(options) : render(options);
    } catch (const BadArgument& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 2;
    } catch (const BadMidiFile& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
}
