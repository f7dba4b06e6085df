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

// Where a tuned note strikes. At the default (3, 3) the lowest mode is
// 12 to 36 dB under the strongest partial across most of the range; at
// (5, 4) it is the strongest from a tension of 0.010 to 0.388.
constexpr float kTunedStrikeRow = 5.0f;
constexpr float kTunedStrikeColumn = 4.0f;

// The measured range, kept inside where the lowest mode dominates.
constexpr float kLowestTunedTension = 0.012f;
constexpr float kHighestTunedTension = 0.38f;
constexpr float kTuningStep = 0.004f;

// One measurement: the lowest mode's frequency at a tension.
struct TuningPoint {
    float tension;
    double cycles_per_sample;
};

constexpr int kMidiNotes = 128;

// Per note: the tension that sounds it, and whether it can be sounded.
struct TunedNotes {
    float tension[kMidiNotes];
    bool playable[kMidiNotes];
};

// The note's frequency in cycles per sample at `sample_rate` (equal
// temperament, A4 = 440 Hz). Uses no maths library: the plugin needs none.
double note_cycles_per_sample(std::uint8_t note, double sample_rate);

// The tension whose lowest mode sounds `cycles_per_sample`, interpolated in
// the table; false when it lies outside the table.
bool tension_for_frequency(double cycles_per_sample, float& tension);

// Fills the table of all 128 notes for `sample_rate`. Instantiation thread.
void tune_notes(TunedNotes& notes, double sample_rate);
