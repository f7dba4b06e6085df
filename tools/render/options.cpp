/*
 * Turns the command line into an Options value and then turns its hits into strikes on exact
 * frames. Text passes through small converters that either return a checked value or throw
 * BadArgument with a message naming the argument, so parse_options() stores only values that
 * passed their checks. schedule_hits() runs afterwards, because rate, length and sample format may
 * appear in any order and must all be known before a time can become a frame. It relies on the hit
 * list never being empty, which parse_options() ensures by adding a default strike.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A finite decimal number and nothing else: no blanks, no trailing text,
// no "inf" or "nan".
std::optional<double> to_number(const std::string& text) {
    // strtod skips leading blanks by itself, so they have to be refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // The end pointer must reach the end of the text, which refuses "12x". ERANGE can also report
    // a number too close to zero to represent, which is finite and would pass the other tests.
    if (end != begin + text.size() || !std::isfinite(value) || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

double number(const std::string& option, const std::string& text) {
    const std::optional<double> value = to_number(text);
    if (!value) {
        throw BadArgument(option + " " + quoted(text) + " is not a number");
    }
    return *value;
}

// A control value: a number that a single-precision port can hold.
float control(const std::string& option, const std::string& text) {
    const double value = number(option, text);
    // 1e39 is finite as a double but becomes infinite as a float, so finiteness is tested again
    // after narrowing.
    const float as_float = static_cast<float>(value);
    if (!std::isfinite(as_float)) {
        throw BadArgument(option + " " + quoted(text) + " is too large for a control value");
    }
    return as_float;
}

// Reads through number(), so "256.0" and "1e3" count as whole numbers while "0.5" does not. `what`
// is the phrase that names the quantity in the error message.
std::int64_t whole(const std::string& option, const std::string& text, std::int64_t maximum,
                   const char* what) {
    const double value = number(option, text);
    if (value <= 0.0 || value != std::floor(value) || value > static_cast<double>(maximum)) {
        std::ostringstream message;
        message << option << " " << quoted(text) << ": " << what << " must be a whole number from 1 to "
                << maximum;
        throw BadArgument(message.str());
    }
    // The cast is exact, since the value is known to be whole and between 1 and `maximum`.
    return static_cast<std::int64_t>(value);
}

// TIME[:LEVEL], TIME in seconds from 0, LEVEL any finite number.
Hit hit(const std::string& item, const std::string& list) {
    const std::string where = "--hits " + quoted(list) + ": hit " + quoted(item);
    if (item.empty()) {
        throw BadArgument(where + " is empty; write TIME or TIME:LEVEL, separated by commas");
    }
    const std::size_t colon = item.find(':');
    // Without a colon, `colon` is npos and substr takes the whole item as the time.
    const std::string time_text = item.substr(0, colon);
    const std::optional<double> time = to_number(time_text);
    if (!time) {
        throw BadArgument(where + " has no time in seconds before the colon; write TIME or TIME:LEVEL");
    }
    if (*time < 0.0) {
        throw BadArgument(where + " comes before the start; times are seconds from 0");
    }
    float level = 1.0f;
    if (colon != std::string::npos) {
        // Everything after the first colon must be one number, so "0.25:" and "0:1:2" are both
        // refused. The second test catches levels that overflow a float.
        const std::optional<double> value = to_number(item.substr(colon + 1));
        if (!value || !std::isfinite(static_cast<float>(*value))) {
            throw BadArgument(where + " has no level after the colon; write TIME or TIME:LEVEL");
        }
        level = static_cast<float>(*value);
    }
    return Hit{*time, level, item};
}

std::vector<Hit> hits(const std::string& list) {
    std::vector<Hit> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // Empty items are passed on rather than skipped, so "0,,1" and a trailing comma are
        // reported by hit(). After the last comma the count passed to substr is larger than the
        // rest of the text, which substr cuts to fit.
        result.push_back(hit(list.substr(start, comma - start), list));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return result;
}

SampleFormat format(const std::string& text) {
    if (text == "float") return SampleFormat::Float;
    if (text == "pcm16") return SampleFormat::Pcm16;
    if (text == "pcm24") return SampleFormat::Pcm24;
    throw BadArgument("--format " + quoted(text) + " is not a sample format; use float, pcm16 or pcm24");
}

}  // namespace

int bytes_per_sample(SampleFormat f) {
    switch (f) {
        case SampleFormat::Pcm16: return 2;
        case SampleFormat::Pcm24: return 3;
        case SampleFormat::Float: break;
    }
    // Float samples leave the switch and take 4 bytes.
    return 4;
}

Options parse_options(int argc, const char* const* argv) {
    Options options;
    bool have_output = false;
    bool have_hits = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::optional<std::string> attached;  // --name=value
        // Only long options are split, and at the first '=', so a value may itself contain '='.
        // "-o=x" stays in one piece and is refused as an unknown option.
        if (argument.rfind("--", 0) == 0) {
            const std::size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                attached = argument.substr(equals + 1);
                argument.resize(equals);
            }
        }
        // Yields the attached value or else consumes the next argument, moving the loop's `i` past
        // it. Call it once per option. The next argument is taken whatever it starts with, which
        // lets "--tension -1" pass a negative number.
        auto value = [&]() -> std::string {
            if (attached) {
                return *attached;
            }
            if (i + 1 >= argc) {
                throw BadArgument(argument + " needs a value (see --help)");
            }
            return argv[++i];
        };
        // Called by options without a value, so that "--help=yes" is an error instead of having
        // its value ignored.
        auto flag = [&] {
            if (attached) {
                throw BadArgument(argument + " takes no value");
            }
        };

        if (argument == "-o" || argument == "--output") {
            options.output = value();
            have_output = true;
            if (options.output.empty()) {
                throw BadArgument(argument + " needs a file name");
            }
        } else if (argument == "--tension") {
            options.tension = control(argument, value());
        } else if (argument == "--row") {
            options.row = control(argument, value());
        } else if (argument == "--column") {
            options.column = control(argument, value());
        } else if (argument == "--preset") {
            options.preset = value();
        } else if (argument == "--list-presets") {
            flag();
            options.list_presets = true;
        } else if (argument == "--hits") {
            // Replaces the earlier list: when an option is repeated, the last one counts.
            options.hits = hits(value());
            have_hits = true;
        } else if (argument == "--length") {
            const std::string text = value();
            const double seconds = number(argument, text);
            if (seconds <= 0.0) {
                throw BadArgument(argument + " " + quoted(text) + ": the length must be above 0 seconds");
            }
            options.length = seconds;
        } else if (argument == "--rate") {
            options.rate = whole(argument, value(), std::numeric_limits<std::int32_t>::max(),
                                 "the sample rate in Hz");
        } else if (argument == "--block") {
            options.block = whole(argument, value(), kMaxBlock, "the block size in frames");
        } else if (argument == "--format") {
            options.format = format(value());
        } else if (argument == "--bundle") {
            options.bundle = value();
            if (options.bundle->empty()) {
                throw BadArgument(argument + " needs a folder");
            }
        } else if (argument == "-h" || argument == "--help") {
            flag();
            options.help = true;
        } else if (!argument.empty() && argument[0] == '-') {
            throw BadArgument("unknown option " + quoted(argument) + " (see --help)");
        } else {
            throw BadArgument("unexpected argument " + quoted(argument) + "; the WAV file to write goes after -o");
        }
    }
    // Sets up a single strike at time 0 with level 1. Its text "0" stands in for what the user
    // would have typed, as messages quote it.
    if (!have_hits) {
        options.hits = {Hit{0.0, 1.0f, "0"}};
    }
    // Checked after the loop, since --help or --list-presets may come later than other arguments
    // and neither needs an output file.
    if (!have_output && !options.list_presets && !options.help) {
        throw BadArgument("-o FILE is required: the WAV file to write (see --help)");
    }
    return options;
}

Schedule schedule_hits(const Options& options) {
    const double rate = static_cast<double>(options.rate);
    // Sorting pointers leaves `options.hits` in the order given and avoids copying each hit's
    // text. The sort is stable, so hits at equal times are named in the order typed if they are
    // refused below.
    std::vector<const Hit*> order;
    order.reserve(options.hits.size());
    for (const Hit& h : options.hits) {
        order.push_back(&h);
    }
    std::stable_sort(order.begin(), order.end(), [](const Hit* a, const Hit* b) { return a->time < b->time; });
    const Hit& last = *order.back();

    // With no --length, a last hit at 0.5 s gives 2.5 s, or 120000 frames at 48000 Hz.
    const double seconds = options.length ? *options.length : last.time + 2.0;
    const double frames = std::round(seconds * rate);
    // A WAV file counts its bytes in 32 bits; whole frames only.
    const std::uint32_t largest_frames = (std::numeric_limits<std::uint32_t>::max() - 1024u) /
                                         static_cast<unsigned>(bytes_per_sample(options.format));
    // For pcm24 the limit is (4294967295 - 1024) / 3 = 1431655423 frames, a little over 8 hours at
    // 48000 Hz. The 1024 bytes held back leave room for what the file stores besides samples.
    const double largest = static_cast<double>(largest_frames);
    std::ostringstream length;
    length << "--length " << seconds;
    // Works on the rounded count: 0.00001 s at 48000 Hz is 0.48 frames, which rounds to 0 and is
    // refused.
    if (frames < 1.0) {
        throw BadArgument(length.str() + " is shorter than one frame at " + std::to_string(options.rate) + " Hz");
    }
    // Must come before the conversion to an integer below, because `frames` can be huge or even
    // infinite at this point.
    if (frames > largest) {
        throw BadArgument(length.str() + " is too long for a WAV file at this rate and format");
    }
    // Frames count from 0, so in a 48000-frame render the last usable strike is on 47999. Checking
    // the latest hit covers the others, and keeps the llround below within range.
    if (std::round(last.time * rate) >= frames) {
        throw BadArgument("--hits: hit " + quoted(last.text) + " falls after the end of the render (" +
                          length.str() + " s)");
    }

    Schedule schedule;
    schedule.frames = static_cast<std::uint64_t>(frames);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto frame = static_cast<std::uint64_t>(std::llround(order[i]->time * rate));
        // The trigger is high on the strike's own frame and needs one low frame after it: strikes
        // on 100 and 102 are accepted, 100 and 101 are not. The comparison uses rounded frames, so
        // times that differ slightly can still collide at a low rate.
        if (i > 0 && frame < schedule.strikes.back().frame + 2) {
            std::ostringstream message;
            message << "--hits: hits " << quoted(order[i - 1]->text) << " and " << quoted(order[i]->text)
                    << " land less than 2 frames apart at " << options.rate
                    << " Hz, so the trigger cannot fall between them";
            throw BadArgument(message.str());
        }
        schedule.strikes.push_back(Strike{frame, order[i]->level});
    }
    return schedule;
}

// The defaults and ranges printed here are plain text, not derived from Options or the plugin, so
// a change to either must be repeated here by hand.
std::string usage_text(const char* program) {
    std::ostringstream text;
    text << "Usage: " << program << " -o FILE [OPTION]...\n"
         << "Strikes the Waveguide Mesh LV2 plugin and writes what it plays to a WAV file.\n"
         << "\n"
         << "  -o FILE            the WAV file to write (written whole or not at all)\n"
         << "  --tension T        tension control (default: the plugin's default)\n"
         << "  --row R            row of the struck junction, 0 to 7\n"
         << "  --column C         column of the struck junction, 0 to 7\n"
         << "  --preset NAME      start from a preset, by label or URI; the options above override it\n"
         << "  --list-presets     print the labels of the plugin's presets and exit\n"
         << "  --hits LIST        strikes as TIME[:LEVEL],... in seconds, LEVEL default 1 (default: 0)\n"
         << "  --length SECONDS   length of the file (default: last hit + 2 s)\n"
         << "  --rate HZ          sample rate (default 48000)\n"
         << "  --block FRAMES     frames per run() call (default 256)\n"
         << "  --format F         float, pcm16 or pcm24 (default pcm24)\n"
         << "  --bundle DIR       use this bundle folder instead of searching LV2_PATH\n"
         << "  -h, --help         show this help\n"
         << "\n"
         << "Example: " << program << " -o hits.wav --preset 'Floor Tom' --hits 0,0.25:0.6,0.5:0.3\n";
    return text.str();
}
