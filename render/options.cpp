/*
 * Turns the command line into an Options value, then turns that into a Schedule of strike frames
 * and a render length. parse_options walks the arguments once, converting values through the
 * number helpers, and settles after the loop whatever depends on several options at once: hit
 * times with the tempo, the container, the sample encoding. schedule_hits needs an Options that
 * got that far, because it reads the hits and the encoding set at the end. Bad input is reported
 * by throwing BadArgument with a message that quotes the offending text, and nothing is kept
 * between calls.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <sstream>

#include "ring_end.h"

namespace {

// Every long option, for suggestions when a name is mistyped.
constexpr const char* kLongOptions[] = {
    "--output",    "--tension", "--row",     "--column", "--preset",    "--list-presets", "--hits",
    "--tempo",     "--length",  "--rate",    "--block",  "--format",    "--type",         "--trigger-region",
    "--bundle",    "--help",    "--version", "--midi",   "--note-mode", "--level",        "--velocity-sensitivity",
    "--variation",
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string shown(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// A finite decimal number and nothing else: no blanks, no trailing text,
// no "inf" or "nan".
std::optional<double> to_number(const std::string& text) {
    // strtod skips leading blanks, so they are refused here. The empty text needs its own test
    // too: strtod would stop at once, exactly at the end of the text, and the result would pass as
    // 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from
    // an earlier call would refuse a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // The end pointer must reach the end of the text, so "5x" is refused because parsing stops at
    // the x. The finite test catches "inf" and "nan", which strtod accepts as words.
    if (end != begin + text.size() || !std::isfinite(value) || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

// Turns to_number's empty result into a BadArgument naming the option; hit calls to_number
// directly instead, because its messages name the hit within the list.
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
    const float as_float = static_cast<float>(value);
    // The text is already known to be a finite double, but the narrowing can still overflow: 1e39
    // fits a double and becomes infinity as a float.
    if (!std::isfinite(as_float)) {
        throw BadArgument(option + " " + quoted(text) + " is too large for a control value");
    }
    return as_float;
}

// Takes its text through number, so any spelling of a whole value passes: "1e3" gives 1000, while
// "48000.5" is refused. Both bounds are inclusive, and `what` completes the message.
std::int64_t whole(const std::string& option, const std::string& text, std::int64_t minimum, std::int64_t maximum,
                   const char* what) {
    const double value = number(option, text);
    // The range is tested while the value is still a double, because converting a double that does
    // not fit the integer type is undefined behaviour.
    if (value < static_cast<double>(minimum) || value != std::floor(value) || value > static_cast<double>(maximum)) {
        std::ostringstream message;
        message << option << " " << quoted(text) << ": " << what << " must be a whole number from " << minimum << " to "
                << maximum;
        throw BadArgument(message.str());
    }
    return static_cast<std::int64_t>(value);
}

// Letters to change, add or remove to turn one word into the other.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the usual distance table is enough. Before pass i, row[j] is the distance from
    // the first i-1 letters of a to the first j letters of b; the pass overwrites it for i
    // letters. The starting row is for an empty a, where j letters must be added.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous pass's value for j-1, which row[j-1] no longer has once it is
        // overwritten; `above` saves the next one in time.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are dropping a letter of a, adding a letter of b, and keeping or
            // changing a letter. From "--rat" to "--rate" one letter is added, so the result is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known option closest to `name`, if it is close enough to be a typing slip.
std::optional<std::string> nearest_option(const std::string& name) {
    constexpr std::size_t kMostSlips = 2;
    std::optional<std::string> best;
    // Starting one past the limit makes the single comparison below do both jobs: an option three
    // or more edits away never becomes the best. Swapped letters cost two edits, so "--rwo" still
    // finds "--row".
    std::size_t best_distance = kMostSlips + 1;
    for (const char* option : kLongOptions) {
        const std::size_t d = edit_distance(name, option);
        // Strictly less, so on a tie the option listed first in kLongOptions is suggested.
        if (d < best_distance) {
            best = option;
            best_distance = d;
        }
    }
    return best;
}

// TIME[:LEVEL], TIME from 0 in seconds (or beats), LEVEL any finite number.
Hit hit(const std::string& item, const std::string& list, const std::optional<double>& tempo) {
    // The item is named separately only when the list holds more than it, so a single bad hit is
    // not quoted twice.
    const std::string where = "--hits " + quoted(list) + (list == item ? "" : ": hit " + quoted(item));
    const char* unit = tempo ? "beats" : "seconds";
    if (item.empty()) {
        throw BadArgument(where + " is empty; write TIME or TIME:LEVEL, separated by commas");
    }
    const std::size_t colon = item.find(':');
    if (colon != std::string::npos && item.find(':', colon + 1) != std::string::npos) {
        throw BadArgument(where + " has more than one colon; write TIME or TIME:LEVEL");
    }
    // Without a colon the position is npos and substr returns the whole item.
    const std::string time_text = item.substr(0, colon);
    const std::optional<double> time = to_number(time_text);
    // An empty time has also failed to_number by now, so this test must come before the general
    // one for the more exact message to be given.
    if (time_text.empty()) {
        throw BadArgument(where + " has no time before the colon; write TIME or TIME:LEVEL");
    }
    if (!time) {
        throw BadArgument(where + ": the time " + quoted(time_text) + " is not a number; write the " + unit +
                          " as a plain number, such as 0.25");
    }
    if (*time < 0.0) {
        throw BadArgument(where + " comes before the start; times are " + unit + " from 0");
    }
    float level = 1.0f;
    if (colon != std::string::npos) {
        const std::string level_text = item.substr(colon + 1);
        if (level_text.empty()) {
            throw BadArgument(where + " has no level after the colon; write TIME or TIME:LEVEL");
        }
        const std::optional<double> value = to_number(level_text);
        // A level ends up as a float, so one that overflows single precision is refused here as
        // control does for the control options.
        if (!value || !std::isfinite(static_cast<float>(*value))) {
            throw BadArgument(where + ": the level " + quoted(level_text) + " is not a number");
        }
        level = static_cast<float>(*value);
    }
    // Beats become seconds here: beat 2 at 120 beats per minute is 2 * 60 / 120 = 1 second.
    // parse_options has refused a tempo of 0 or below, so the division is sound. The original text
    // is kept for messages from schedule_hits.
    return Hit{tempo ? *time * 60.0 / *tempo : *time, level, item};
}

// Keeps the hits in the order written; schedule_hits sorts them. "0,0.5:0.6" gives two hits, and a
// trailing comma as in "0," gives an empty second item, which hit refuses.
std::vector<Hit> hits(const std::string& list, const std::optional<double>& tempo) {
    if (list.find_first_of(" \t") != std::string::npos) {
        throw BadArgument("--hits " + quoted(list) + ": separate the hits with commas, not spaces");
    }
    std::vector<Hit> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // For the last item comma is npos, and the huge count that the subtraction leaves is cut
        // by substr to the end of the list.
        result.push_back(hit(list.substr(start, comma - start), list, tempo));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return result;
}

// A word that belongs to no option: say what it most likely is.
[[noreturn]] void stray_word(const std::string& word, const std::optional<std::string>& after_preset,
                             bool have_output) {
    const std::string start = "stray word " + quoted(word);
    if (after_preset) {
        throw BadArgument(start + " after --preset " + quoted(*after_preset) +
                          ": quote a preset name that has a space, as in --preset '" + *after_preset + " " + word +
                          "'");
    }
    // An exact match has distance 0 and beats every other candidate, so comparing the nearest
    // option with the word tells whether just the dashes were left out, as in "hits" for "--hits".
    if (const std::optional<std::string> option = nearest_option("--" + word); option && *option == "--" + word) {
        throw BadArgument(start + ": options start with two dashes; did you mean " + *option + "?");
    }
    if (have_output) {
        throw BadArgument(start + ": -o already names the file to write, and every other value follows its option");
    }
    throw BadArgument(start + ": the file to write goes after -o (see --help)");
}

// Divides the frame limit by the rate, so 96000 frames at 48000 Hz read as 2 s. The encoding in
// options must already be chosen, since its container and sample type are named.
std::string length_limit(const Options& options, std::uint64_t most) {
    std::ostringstream text;
    const double seconds = static_cast<double>(most) / static_cast<double>(options.rate);
    text << "a " << container_title(options.encoding.container) << " file of "
         << sample_type_name(options.encoding.sample) << " samples at " << options.rate << " Hz holds at most "
         << shown(std::floor(seconds * 1000.0) / 1000.0) << " s";
    return text.str();
}

}  // namespace

// A repeated option overwrites its earlier value. Values that can be judged alone are checked as
// they are met; the rest wait for the end of the loop, so the order of the options does not matter
// to them.
Options parse_options(int argc, const char* const* argv) {
    Options options;
    bool have_output = false;
    std::optional<std::string> hits_text;
    std::optional<SampleType> sample_type;
    std::optional<Container> container;
    std::optional<std::string> after_preset;  // the preset name given by the argument just before
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // The preset name is remembered for exactly one argument. With --preset Floor Tom, "Floor"
        // is taken as the value and "Tom" arrives next, so stray_word can suggest quoting 'Floor
        // Tom'; any later stray word gets a different message.
        const std::optional<std::string> previous_preset = after_preset;
        after_preset.reset();
        std::optional<std::string> attached;  // --name=value
        if (argument.rfind("--", 0) == 0) {
            // Splits at the first equals sign, so a value may contain more of them:
            // --output=a=b.wav names the file a=b.wav.
            const std::size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                attached = argument.substr(equals + 1);
                argument.resize(equals);
            }
        }
        // Fetches the option's value, attached or from the next argument, and in the second case
        // moves i past it. Call it once per option: a second call would swallow another argument.
        // The next argument is taken even if it starts with a dash, which is what lets negative
        // numbers and "-o -" through.
        auto value = [&]() -> std::string {
            if (attached) {
                return *attached;
            }
            if (i + 1 >= argc) {
                throw BadArgument(argument + " needs a value (see --help)");
            }
            return argv[++i];
        };
        // Call this in the branch of an option without a value, or --help=yes would be accepted
        // and its value dropped.
        auto flag = [&] {
            if (attached) {
                throw BadArgument(argument + " takes no value");
            }
        };

        const auto sets_control = std::find_if(std::begin(kControlOptions), std::end(kControlOptions),
                                               [&](const ControlOption& c) { return argument == c.option; });
        if (sets_control != std::end(kControlOptions)) {
            // The table entry holds a pointer to the Options member to set, so the options in
            // kControlOptions need no branch of their own below.
            options.*(sets_control->value) = control(argument, value());
        } else if (argument == "-o" || argument == "--output") {
            options.output = value();
            have_output = true;
            if (options.output.empty()) {
                throw BadArgument(argument + " needs a file name");
            }
            // value() takes whatever comes next, so "-o --rate 48000" would otherwise write to a
            // file called --rate and then stumble over 48000.
            if (options.output.rfind("--", 0) == 0) {
                throw BadArgument(argument + " " + quoted(options.output) +
                                  ": a file name cannot start with --; the name is missing after " + argument);
            }
        } else if (argument == "--preset") {
            options.preset = value();
            after_preset = options.preset;
        } else if (argument == "--list-presets") {
            flag();
            options.list_presets = true;
        } else if (argument == "--hits") {
            hits_text = value();
        } else if (argument == "--tempo") {
            // Kept in a variable because the message needs the text again and value() must not be
            // called twice.
            const std::string text = value();
            const double bpm = number(argument, text);
            if (bpm <= 0.0) {
                throw BadArgument(argument + " " + quoted(text) + ": the tempo must be above 0 beats per minute");
            }
            options.tempo = bpm;
        } else if (argument == "--length") {
            const std::string text = value();
            const double seconds = number(argument, text);
            if (seconds <= 0.0) {
                throw BadArgument(argument + " " + quoted(text) + ": the length must be above 0 seconds");
            }
            options.length = seconds;
        } else if (argument == "--rate") {
            options.rate =
                whole(argument, value(), kMinRate, std::numeric_limits<std::int32_t>::max(), "the sample rate in Hz");
        } else if (argument == "--block") {
            options.block = whole(argument, value(), 1, kMaxBlock, "the block size in frames");
        } else if (argument == "--format") {
            // Held aside rather than checked at once: whether the sample type suits the file
            // depends on the container, which a later --type or -o may decide.
            sample_type = sample_type_named(value());
        } else if (argument == "--type") {
            container = container_named(value());
        } else if (argument == "--trigger-region") {
            flag();
            options.trigger_region = true;
        } else if (argument == "--midi") {
            options.midi = value();
            if (options.midi->empty()) {
                throw BadArgument(argument + " needs a MIDI file");
            }
        } else if (argument == "--bundle") {
            options.bundle = value();
            if (options.bundle->empty()) {
                throw BadArgument(argument + " needs a folder");
            }
        } else if (argument == "-h" || argument == "--help") {
            flag();
            options.help = true;
        } else if (argument == "--version") {
            flag();
            options.version = true;
        } else if (argument == kStandardOutput || argument.empty() || argument[0] != '-') {
            stray_word(argument, previous_preset, have_output);
        } else if (const std::optional<std::string> near = nearest_option(argument); near && argument.size() > 2) {
            throw BadArgument("unknown option " + quoted(argument) + "; did you mean " + *near + "?");
        } else {
            throw BadArgument("unknown option " + quoted(argument) + " (see --help)");
        }
    }
    // Each plugin's own options, refused for the other with its name.
    struct OwnOption {
        const char* option;
        bool given;
    };
    // Built from the same table that parsed the control options, so an entry marked drum_only is
    // refused without --midi with no further change here.
    std::vector<OwnOption> drum_only;
    for (const ControlOption& c : kControlOptions) {
        if (c.drum_only) {
            drum_only.push_back({c.option, (options.*c.value).has_value()});
        }
    }
    const std::vector<OwnOption> generator_only{{"--hits", hits_text.has_value()},
                                                {"--tempo", options.tempo.has_value()},
                                                {"--trigger-region", options.trigger_region}};
    // Having --midi or not decides which plugin plays, and the other one's options are refused.
    // This runs before the early return below, so a mismatch is reported even alongside --help.
    for (const OwnOption& o : options.midi ? generator_only : drum_only) {
        if (o.given) {
            throw BadArgument(std::string(o.option) +
                              (options.midi ? " belongs to the Waveguide Mesh generator; with --midi the Waveguide "
                                              "Mesh Drum plays the file's notes instead"
                                            : " belongs to the Waveguide Mesh Drum, which plays a MIDI file: add "
                                              "--midi FILE"));
        }
    }
    // These requests need no output file. The hits are not parsed and the encoding is not chosen
    // on this path, so the result is not fit for schedule_hits.
    if (options.help || options.version || options.list_presets) {
        return options;
    }
    if (!have_output) {
        throw BadArgument("-o FILE is required: the sound file to write (see --help)");
    }
    // Parsed only now because --tempo may follow --hits on the command line. Without --hits there
    // is one strike at time 0 and level 1, so the list is never empty.
    options.hits = hits_text ? hits(*hits_text, options.tempo) : std::vector<Hit>{Hit{0.0, 1.0f, "0"}};
    // An explicit --type wins. Otherwise standard output, which has no extension to go by, gets
    // WAV, and a named file is judged by its name.
    if (!container) {
        if (options.output == kStandardOutput) {
            container = Container::Wav;
        } else {
            container = container_for_file(options.output);
        }
    }
    if (options.trigger_region && *container == Container::Ogg) {
        throw BadArgument(
            "--trigger-region: an Ogg file is lossy and would smear the one-frame trigger pulses; "
            "write a .wav, .flac or .aiff file");
    }
    // A region is played back by a host, so its levels are kept exact where
    // the container allows.
    options.encoding = choose_encoding(*container, sample_type, options.trigger_region);
    return options;
}

// Needs at least one hit, which parse_options ensures, since the last one is read without a test.
// The strikes come out in time order, at least 2 frames apart.
Schedule schedule_hits(const Options& options) {
    const double rate = static_cast<double>(options.rate);
    // Sorting pointers leaves options.hits in the order typed. The stable sort keeps hits with
    // equal times in that order too, so a message about two clashing hits names them as the user
    // wrote them.
    std::vector<const Hit*> order;
    order.reserve(options.hits.size());
    for (const Hit& h : options.hits) {
        order.push_back(&h);
    }
    std::stable_sort(order.begin(), order.end(), [](const Hit* a, const Hit* b) { return a->time < b->time; });
    const Hit& last = *order.back();

    const int channels = options.trigger_region ? 2 : 1;
    const std::uint64_t most = max_frames(options.encoding, channels);
    // Kept as a double until the limits below have been checked. An enormous time is then refused
    // by comparison, before llround would have to fit it into an integer.
    const double last_frame = std::round(last.time * rate);
    Schedule schedule;
    schedule.until_quiet = !options.length;
    if (options.length) {
        const double frames = std::round(*options.length * rate);
        const std::string length = "--length " + shown(*options.length);
        // Lengths are rounded to the nearest frame: at 48000 Hz, 0.00001 s is 0.48 frames, rounds
        // to 0 and is refused.
        if (frames < 1.0) {
            throw BadArgument(length + " is shorter than one frame at " + std::to_string(options.rate) + " Hz");
        }
        if (frames > static_cast<double>(most)) {
            throw BadArgument(length + " is too long: " + length_limit(options, most));
        }
        // Frames count from 0, so a hit on the frame equal to the length is already outside: with
        // --length 1 at 48000 Hz the last frame is 47999, and a hit at 1 s lands on 48000.
        if (last_frame >= frames) {
            throw BadArgument("--hits: hit " + quoted(last.text) + " falls after the end of the render (" + length +
                              " s)");
        }
        schedule.frames = static_cast<std::uint64_t>(frames);
    } else {
        // Without --length, frames is an upper limit: the longest ring after the last hit, cut to
        // what the file can hold. The render is refused only if not even the quiet window fits
        // after that hit.
        const double longest = last_frame + static_cast<double>(kMaxRingFrames);
        if (last_frame + static_cast<double>(kQuietWindow) > static_cast<double>(most)) {
            throw BadArgument("--hits: hit " + quoted(last.text) +
                              " and its ring do not fit in one file: " + length_limit(options, most));
        }
        schedule.frames = static_cast<std::uint64_t>(std::min(longest, static_cast<double>(most)));
    }

    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto frame = static_cast<std::uint64_t>(std::llround(order[i]->time * rate));
        // The hits are sorted, so comparing with the strike just stored is enough. After a strike
        // on frame 100, frames 100 and 101 are refused and 102 is the first accepted, leaving one
        // frame for the trigger to fall.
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

// The quiet level and the lowest rate are inserted from their constants. The other figures, such
// as the defaults of 48000 Hz and 256 frames, are plain text and must be edited here when the
// values change.
std::string usage_text(const char* program) {
    std::ostringstream text;
    text << "Usage: " << program << " -o FILE [OPTION]...\n"
         << "Strikes the Waveguide Mesh LV2 plugin and writes what it plays to a sound file.\n"
         << "\n"
         << "  -o FILE            the file to write, .wav, .flac, .aiff, .aif or .ogg (written\n"
         << "                     whole or not at all); - writes to standard output\n"
         << "  --tension T        tension control (default: the plugin's default)\n"
         << "  --row R            row of the struck junction, 0 to 7\n"
         << "  --column C         column of the struck junction, 0 to 7\n"
         << "  --preset NAME      start from a preset of the plugin played, by label or URI; the\n"
         << "                     control options override it\n"
         << "  --list-presets     print the labels of the plugin's presets and exit (with --midi, the drum's)\n"
         << "  --length SECONDS   length of the file (default: until the ring has died away\n"
         << "                     " << kQuietDecibels << " dB below its peak; the slowest ring, at the\n"
         << "                     lowest tension, takes about 80 s at 48 kHz)\n"
         << "  --rate HZ          sample rate, from " << kMinRate << " (default 48000)\n"
         << "  --block FRAMES     frames per run() call (default 256)\n"
         << "  --format F         sample type: float, pcm16 or pcm24 (default pcm24; FLAC has no float,\n"
         << "                     Ogg is Vorbis and takes none)\n"
         << "  --type T           file format wav, flac, aiff or ogg, instead of the extension's\n"
         << "                     (default for -o -: wav)\n"
         << "  --bundle DIR       use this bundle folder instead of searching LV2_PATH\n"
         << "  -h, --help         show this help\n"
         << "  --version          show the version\n"
         << "\n"
         << "The Waveguide Mesh generator (without --midi):\n"
         << "  --hits LIST        strikes as TIME[:LEVEL],... in seconds, LEVEL default 1 (default: 0)\n"
         << "  --tempo BPM        read the --hits times as beats at this tempo\n"
         << "  --trigger-region   write the two-channel region that plays the hits in a DAW instead:\n"
         << "                     channel 1 the trigger pulses, channel 2 the levels (default float)\n"
         << "\n"
         << "The Waveguide Mesh Drum:\n"
         << "  --midi FILE        play the notes of a Standard MIDI File (format 0 or 1, its tempo map,\n"
         << "                     every track and channel) on the drum\n"
         << "  --note-mode M      what a note's number chooses: 0 nothing (every note strikes), 1 the\n"
         << "                     junction, 2 the pitch, 3 a piece of the General MIDI kit\n"
         << "  --level L          strike level at full velocity\n"
         << "  --velocity-sensitivity S  0: every note at the level; 1: velocity decides\n"
         << "  --variation V      how far repeated hits differ in note modes 1 to 3: 0 identical, 1 most\n"
         << "\n"
         << "Examples: " << program << " -o hits.wav --preset 'Floor Tom' --hits 0,0.25:0.6,0.5:0.3\n"
         << "          " << program << " --midi part.mid -o part.wav --preset 'Skin Map'\n";
    return text.str();
}
