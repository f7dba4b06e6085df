// Notes choose the pitch: each note sets the tension at which the mesh's
// lowest mode sounds that note, in equal temperament with A4 (note 69) at
// 440 Hz, at the host's sample rate. The mesh advances one step per sample,
// so the same tension sounds an octave higher at twice the rate.
//
// The lowest mode's frequency against tension is measured from the mesh
// itself by tools/drum_tuning, which writes tuning_table.h; between the
// measured tensions the drum interpolates. Only where the lowest mode is the
// strongest partial at the tuned junction does the note sound at its pitch,
// so the table covers that range and notes outside it are not played.
#pragma once

#include <cstdint>

// Where a tuned note strikes. At the default (3, 3) a partial about 1.55
// times higher, most of an octave up, is the strongest at every tension of
// the range. Struck at (4, 5) the lowest mode is the strongest partial, in
// the first 2^15 samples of the ring as in longer stretches, from a tension
// of 0.013 to 0.370; at (5, 4) from 0.019 to 0.388 (tools/drum_tuning
// survey). A tuned note strikes (4, 5) below kJunctionSwitchTension and
// (5, 4) from there on.
struct TunedJunction {
    float row;
    float column;
};
constexpr TunedJunction kSlackTunedJunction{4.0f, 5.0f};
constexpr TunedJunction kTightTunedJunction{5.0f, 4.0f};
constexpr float kJunctionSwitchTension = 0.3f;
inline TunedJunction tuned_junction(float tension) {
    return tension < kJunctionSwitchTension ? kSlackTunedJunction : kTightTunedJunction;
}

// Below kLowEndTension no single junction's strike lets the lowest mode lead
// the first 200 ms (a partial 2.4 to 4 times higher does), and the strike
// that does it at every tension (tools/drum_tuning survey) is a soft beater:
// every interior junction struck in the shape of the lowest mode
// (lowest_mode_shape), which puts little into the partials above it but one
// at kUpperBranchRatio times the lowest mode, and a second, equal touch half
// a period of that partial later, which cancels it.
constexpr float kLowEndTension = 0.03f;
constexpr double kUpperBranchRatio = 1.55;

// Samples from the soft beater's first touch to its second for a note whose
// lowest mode is `cycles_per_sample`: half a period of the partial above.
std::uint32_t second_touch_delay(double cycles_per_sample);

// The measured range, kept inside where the lowest mode dominates: the
// table is finer below kSlackTableEnd, where the soft beater strikes.
constexpr float kLowestTunedTension = 0.003f;
constexpr float kSlackTableEnd = 0.014f;
constexpr float kSlackTuningStep = 0.001f;
constexpr float kHighestTunedTension = 0.38f;
constexpr float kTuningStep = 0.004f;

// One measurement: the lowest mode's frequency at a tension.
struct TuningPoint {
    float tension;
    double cycles_per_sample;
};

constexpr int kMidiNotes = 128;

// E1, 41.2 Hz, the lowest note played: a kick's pitch. The table reaches
// lower at 44.1 and 48 kHz, where little but rumble would sound.
constexpr int kLowestTunedNote = 28;

// Per note: the tension that sounds it, whether it can be sounded, and,
// below kLowEndTension, the soft beater's second touch (0 above).
struct TunedNotes {
    float tension[kMidiNotes];
    bool playable[kMidiNotes];
    std::uint32_t second_touch[kMidiNotes];
};

// The note's frequency in cycles per sample at `sample_rate` (equal
// temperament, A4 = 440 Hz). Uses no maths library: the plugin needs none.
double note_cycles_per_sample(std::uint8_t note, double sample_rate);

// The tension whose lowest mode sounds `cycles_per_sample`, interpolated in
// the table; false when it lies outside the table.
bool tension_for_frequency(double cycles_per_sample, float& tension);

// Fills the table of all 128 notes for `sample_rate`. Instantiation thread.
void tune_notes(TunedNotes& notes, double sample_rate);
