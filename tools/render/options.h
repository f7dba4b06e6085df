// The renderer's command line: what to play and where to write it. Parsing
// only checks what can be checked without the plugin's description; the
// control ranges and presets are checked against the bundle later.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command-line mistake. The message names the argument at fault and is
// shown to the user as it is, on one line.
class BadArgument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleFormat { Float, Pcm16, Pcm24 };

struct Hit {
    double time;  // seconds from the start
    float level;  // excite_level at the strike
    std::string text;  // as written, for messages
};

struct Options {
    std::string output;  // -o
    std::optional<float> tension;
    std::optional<float> row;
    std::optional<float> column;
    std::optional<std::string> preset;
    std::vector<Hit> hits;  // in the order given
    std::optional<double> length;  // seconds
    std::int64_t rate = 48000;
    std::int64_t block = 256;
    SampleFormat format = SampleFormat::Pcm24;
    std::optional<std::string> bundle;
    bool list_presets = false;
    bool help = false;
};

// Largest block the renderer hands the plugin in one run() call.
constexpr std::int64_t kMaxBlock = 1 << 20;

Options parse_options(int argc, const char* const* argv);

std::string usage_text(const char* program);

// One strike as the plugin sees it: the trigger rises on `frame`.
struct Strike {
    std::uint64_t frame;
    float level;
};

struct Schedule {
    std::vector<Strike> strikes;  // in time order, at least two frames apart
    std::uint64_t frames;         // length of the render
};

// Places the hits on frames at the options' rate and works out the length.
// A hit needs its trigger to fall again before the next one, so two hits must
// land at least two frames apart; all of them must fall inside the render.
Schedule schedule_hits(const Options& options);

// How many bytes one sample takes in the WAV file.
int bytes_per_sample(SampleFormat format);
