// waveguide-mesh-render: plays strikes on the Waveguide Mesh LV2 plugin
// through lilv, as a host would, and writes the sound to a WAV file.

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
#include "options.h"
#include "wav_file.h"

#ifndef WAVEGUIDE_MESH_URI
#error "WAVEGUIDE_MESH_URI must be defined by the build"
#endif

namespace {

constexpr char kProgram[] = "waveguide-mesh-render";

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
// and whole if the port is an integer.
void check_value(const ControlPort& port, float value, const std::string& who) {
    const std::string range = show(port.minimum) + " to " + show(port.maximum);
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused as
    // well. Both ends of the range are accepted.
    if (!(value >= port.minimum && value <= port.maximum)) {
        throw BadArgument(who + " " + show(value) + " is outside " + port.symbol + "'s range, " + range);
    }
    // On an integer port with range 0 to 7, 3.5 passes the range test but differs from its floor,
    // 3, and is refused here.
    if (port.integer && value != std::floor(value)) {
        throw BadArgument(who + " " + show(value) + " is not a whole number; " + port.symbol +
                          " takes whole numbers from " + range);
    }
}

// Tries an exact label or URI first and only then a label that differs in letter case, so two
// labels that are equal apart from case can each still be picked by exact spelling. The result
// refers into `presets`, which must outlive it.
const Preset& find_preset(const std::vector<Preset>& presets, const std::string& name) {
    for (const Preset& p : presets) {
        if (p.label == name || p.uri == name) {
            return p;
        }
    }
    const Preset* match = nullptr;
    for (const Preset& p : presets) {
        if (lowered(p.label) == lowered(name)) {
            // A second match ends the search with an error, so the order of the presets never
            // decides which one is played.
            if (match) {
                throw BadArgument("--preset '" + name + "' matches more than one preset; give its label exactly");
            }
            match = &p;
        }
    }
    if (!match) {
        throw BadArgument("--preset '" + name + "' is not a preset of the plugin (--list-presets shows them)");
    }
    return *match;
}

// The control values to play: the port defaults, then the preset, then the
// values given on the command line.
std::map<std::string, float> control_values(PluginHost& host, const Options& options) {
    // Holds only what the preset or the command line sets; a port absent from the map has been set
    // by neither.
    std::map<std::string, float> values;
    if (options.preset) {
        const std::vector<Preset> presets = host.presets();
        const Preset& preset = find_preset(presets, *options.preset);
        for (const auto& [symbol, value] : preset.values) {
            // A preset entry whose symbol yields no control port is skipped, whereas a missing
            // port behind a command-line option is an error further down.
            if (const ControlPort* port = host.control(symbol)) {
                check_value(*port, value, "preset '" + preset.label + "' sets " + symbol + " to");
                values[symbol] = value;
            }
        }
    }
    const struct {
        const char* option;
        const char* symbol;
        const std::optional<float>& value;
    } given[] = {
        {"--tension", "tension", options.tension},
        {"--row", "excite_row", options.row},
        {"--column", "excite_column", options.column},
    };
    for (const auto& g : given) {
        if (!g.value) {
            continue;
        }
        const ControlPort* port = host.control(g.symbol);
        if (!port) {
            throw HostError(std::string("the plugin has no control port ") + g.symbol + " for " + g.option);
        }
        check_value(*port, *g.value, g.option);
        // Assigning replaces what the preset stored: with 0.3 from the preset and --tension 0.7,
        // the map ends up with 0.7. This loop must therefore stay after the preset's.
        values[g.symbol] = *g.value;
    }
    return values;
}

void check_bundle_folder(const std::string& dir) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw BadArgument("--bundle " + dir + ": no such folder");
    }
    if (stat((dir + "/manifest.ttl").c_str(), &info) != 0) {
        throw BadArgument("--bundle " + dir + ": not an LV2 bundle (it has no manifest.ttl)");
    }
}

// Keeps a percentage on one stderr line by returning to its start and overwriting it. The
// destructor also clears the line, so when an exception unwinds render(), the error main() prints
// does not land on top of a percentage.
class Progress {
public:
    Progress(std::uint64_t total, double seconds)
        : total_(total), shown_(isatty(STDERR_FILENO) && seconds > kProgressAfterSeconds) {}
    ~Progress() { finish(); }
    // Clears the progress line, so that what is printed next starts afresh.
    void finish() {
        // A `last_` of -1 means no percentage was printed, so there is nothing to erase. Clearing
        // `shown_` afterwards makes a second call, such as the destructor's, do nothing.
        if (shown_ && last_ >= 0) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
        shown_ = false;
    }
    void at(std::uint64_t done) {
        if (!shown_) {
            return;
        }
        // Integer division rounds down: 12000 of 48000 frames gives 25. `total_` must not be 0,
        // which holds because schedule_hits() refuses a render shorter than one frame.
        const int percent = static_cast<int>(done * 100 / total_);
        // Blocks can be far more numerous than percentages, so the terminal is written to only
        // when the number changes.
        if (percent != last_) {
            std::fprintf(stderr, "\r%s: %3d%%", kProgram, percent);
            std::fflush(stderr);
            last_ = percent;
        }
    }

private:
    std::uint64_t total_;
    bool shown_;
    int last_ = -1;
};

std::string dbfs(float peak) {
    if (peak == 0.0f) {
        return "-inf dBFS";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

int render(const Options& options) {
    // The path, the bundle folder and the schedule are checked before the plugin is loaded, and
    // the control values before the WAV file is created, so a mistake in the arguments leaves no
    // output behind.
    check_output_path(options.output);
    if (options.bundle) {
        check_bundle_folder(*options.bundle);
    }
    const Schedule schedule = schedule_hits(options);
    PluginHost host(options.bundle, WAVEGUIDE_MESH_URI);
    const std::map<std::string, float> controls = control_values(host, options);

    const auto block = static_cast<std::uint32_t>(options.block);
    Player player(host, static_cast<double>(options.rate), block, controls);
    WavFile wav(options.output, static_cast<int>(options.rate), options.format);
    Progress progress(schedule.frames, static_cast<double>(schedule.frames) / static_cast<double>(options.rate));

    // The trigger is high for one frame at each strike, so it has fallen
    // again before the next one; the level holds from strike to strike.
    std::size_t next = 0;
    // Frames before the first strike carry level 0.
    float level = 0.0f;
    float peak = 0.0f;
    for (std::uint64_t start = 0; start < schedule.frames;) {
        // The last block may be short: 48000 frames in blocks of 256 make 187 full blocks and one
        // of 128.
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, schedule.frames - start));
        float* trigger = player.trigger();
        float* levels = player.level();
        for (std::uint32_t i = 0; i < frames; ++i) {
            trigger[i] = 0.0f;
            // Testing only the next strike is enough because strikes are in time order, on
            // distinct frames, and all before the end of the render.
            if (next < schedule.strikes.size() && schedule.strikes[next].frame == start + i) {
                trigger[i] = 1.0f;
                level = schedule.strikes[next].level;
                ++next;
            }
            levels[i] = level;
        }
        player.run(frames);
        const float* output = player.output();
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Measured on the plugin's own output, before any conversion to the file's sample
            // format, so values above 1.0 are still visible here.
            peak = std::max(peak, std::fabs(output[i]));
        }
        wav.write(output, frames);
        start += frames;
        progress.at(start);
    }
    // Reached only when every block was written; an exception before this point leaves `wav` to
    // its destructor, which discards the temporary file.
    wav.commit();
    progress.finish();

    if (peak > 1.0f && options.format != SampleFormat::Float) {
        std::fprintf(stderr, "%s: the peak is above full scale and was clipped; --format float keeps it\n",
                     kProgram);
    }
    std::printf("%llu frames, peak %s, wrote %s\n", static_cast<unsigned long long>(schedule.frames),
                dbfs(peak).c_str(), options.output.c_str());
    return 0;
}

int list_presets(const Options& options) {
    if (options.bundle) {
        check_bundle_folder(*options.bundle);
    }
    PluginHost host(options.bundle, WAVEGUIDE_MESH_URI);
    for (const Preset& preset : host.presets()) {
        std::printf("%s\n", preset.label.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);
        // Help wins over the other actions, but only once the whole command line has parsed
        // without error.
        if (options.help) {
            std::fputs(usage_text(kProgram).c_str(), stdout);
            return 0;
        }
        return options.list_presets ? list_presets(options) : render(options);
    } catch (const BadArgument& e) {
        // BadArgument is itself a std::exception, so its handler has to come first. Exit status 2
        // marks a command-line mistake and 1 any other failure.
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
}
