// The renderer's command line: what to play and where to write it. Parsing
// only checks what can be checked without the plugin's description; the
// control ranges and presets are checked against the bundle later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bad_argument.h"
#include "encoding.h"

struct Hit {
    double time;       // seconds from the start (beats are converted on parsing)
    float level;       // excite_level at the strike
    std::string text;  // as written, for messages
};

// The output name that means standard output, as in sox and ffmpeg.
constexpr char kStandardOutput[] = "-";

struct Options {
    std::string output;  // -o
    std::optional<float> tension;
    std::optional<float> row;
    std::optional<float> column;
    std::optional<std::string> preset;
    std::vector<Hit> hits;         // in the order given
    std::optional<double> tempo;   // beats per minute: hit times are in beats
    std::optional<double> length;  // seconds
    std::int64_t rate = 48000;
    std::int64_t block = 256;
    Encoding encoding{Container::Wav, SampleType::Pcm24};
    bool trigger_region = false;  // write the trigger and level, not the sound
    std::optional<std::string> bundle;
    // The drum: a Standard MIDI File to play, and the drum's own controls.
    std::optional<std::string> midi;
    std::optional<float> note_mode;
    std::optional<float> level;
    std::optional<float> velocity_sensitivity;
    std::optional<float> variation;
    bool list_presets = false;
    bool help = false;
    bool version = false;
};

// The options that set a control port: the option, the port's symbol,
// where the value is kept, and whether only the drum has the port; in the
// order their values are checked against the ports.
struct ControlOption {
    const char* option;
    const char* symbol;
    std::optional<float> Options::*value;
    bool drum_only;
};
inline constexpr ControlOption kControlOptions[] = {
    {"--tension", "tension", &Options::tension, false},
    {"--row", "excite_row", &Options::row, false},
    {"--column", "excite_column", &Options::column, false},
    {"--note-mode", "note_mode", &Options::note_mode, true},
    {"--level", "level", &Options::level, true},
    {"--velocity-sensitivity", "velocity_sensitivity", &Options::velocity_sensitivity, true},
    {"--variation", "variation", &Options::variation, true},
};

// Lowest sample rate: the lowest that sound cards and LV2 hosts run at
// (telephone speech); below it the mesh rings at a few hertz.
constexpr std::int64_t kMinRate = 8000;

// Largest block the renderer hands the plugin in one run() call.
constexpr std::int64_t kMaxBlock = 1 << 20;

// Which plugin the options play: the drum with --midi, else the generator.
inline bool plays_drum(const Options& options) { return options.midi.has_value(); }

Options parse_options(int argc, const char* const* argv);

std::string usage_text(const char* program);

// One strike as the plugin sees it: the trigger rises on `frame`.
struct Strike {
    std::uint64_t frame;
    float level;
};

struct Schedule {
    std::vector<Strike> strikes;  // in time order, at least two frames apart
    // The length of the render; without --length, the most it may run to
    // while it waits for the ring to die away.
    std::uint64_t frames;
    bool until_quiet;  // no --length: end once the ring has died away
};

// Without --length, a render ends at the latest this many frames after the
// last hit, however slowly the ring dies away. Counted in frames, since the
// ring lasts as many frames at any rate: the slowest, at the lowest tension,
// takes about 3.9 million (81 s at 48 kHz) to fall 90 dB.
constexpr std::uint64_t kMaxRingFrames = std::uint64_t{1} << 23;

// Places the hits on frames at the options' rate and works out the length.
// A hit needs its trigger to fall again before the next one, so two hits must
// land at least two frames apart; all of them must fall inside the render.
Schedule schedule_hits(const Options& options);
