/*
 * Turns MIDI note numbers into mesh tensions for one sample rate. tune_notes drives the rest: it
 * computes a note's equal-tempered frequency, looks that up in the measured table, and uses the
 * tension found to decide whether the note also gets a second touch. Nothing is kept between
 * calls; results go into the caller's TunedNotes.
 */
#include "tuned_notes.h"

#include "tuning_table.h"

namespace {

constexpr int kNoteA4 = 69;
constexpr double kFrequencyA4 = 440.0;
constexpr int kSemitonesPerOctave = 12;
// 2^(k / 12) for k = 0 .. 11.
constexpr double kSemitoneRatio[kSemitonesPerOctave] = {
    1.0,
    1.0594630943592953,
    1.122462048309373,
    1.189207115002721,
    1.2599210498948732,
    1.3348398541700344,
    1.4142135623730951,
    1.4983070768766815,
    1.5874010519681994,
    1.681792830507429,
    1.7817974362806785,
    1.8877486253633868,
};
constexpr int kTuningPoints = static_cast<int>(sizeof kTuningTable / sizeof kTuningTable[0]);

}  // namespace

double note_cycles_per_sample(std::uint8_t note, double sample_rate) {
    const int from_a4 = static_cast<int>(note) - kNoteA4;
    // Floor division, so that the semitone index is 0..11 below A4 too.
    const int octave = (from_a4 >= 0 ? from_a4 : from_a4 - (kSemitonesPerOctave - 1)) / kSemitonesPerOctave;
    // Note 60: from_a4 is -9, octave is (-9 - 11) / 12 = -1 and the index 3, so 440 x 1.1892,
    // halved once, gives 261.63 Hz.
    double frequency = kFrequencyA4 * kSemitoneRatio[from_a4 - octave * kSemitonesPerOctave];
    for (int o = 0; o < octave; ++o) frequency *= 2.0;
    for (int o = 0; o > octave; --o) frequency *= 0.5;
    return frequency / sample_rate;
}

bool tension_for_frequency(double cycles_per_sample, float& tension) {
    // NaN fails both comparisons and is refused.
    if (!(cycles_per_sample >= kTuningTable[0].cycles_per_sample &&
          cycles_per_sample <= kTuningTable[kTuningPoints - 1].cycles_per_sample)) {
        return false;
    }
    // The search relies on the table's frequencies rising. Starting at 1 and stopping at the last
    // point keeps both upper - 1 and upper inside the table.
    int upper = 1;
    while (upper < kTuningPoints - 1 && kTuningTable[upper].cycles_per_sample < cycles_per_sample) ++upper;
    const TuningPoint& a = kTuningTable[upper - 1];
    const TuningPoint& b = kTuningTable[upper];
    const double along = (cycles_per_sample - a.cycles_per_sample) / (b.cycles_per_sample - a.cycles_per_sample);
    tension = static_cast<float>(static_cast<double>(a.tension) + along * static_cast<double>(b.tension - a.tension));
    return true;
}

std::uint32_t second_touch_delay(double cycles_per_sample) {
    // Zero, negative and NaN give 0, which means no second touch. At 0.001 cycles per sample the
    // delay is 1 / 0.0031 = 322.6, so 323 samples.
    if (!(cycles_per_sample > 0.0)) return 0;
    // Rounded to the nearest sample without the maths library: the delay is
    // positive, where adding a half and truncating rounds to nearest.
    const double delay = 1.0 / (2.0 * kUpperBranchRatio * cycles_per_sample);
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return static_cast<std::uint32_t>(delay + 0.5);
}

void tune_notes(TunedNotes& notes, double sample_rate) {
    for (int note = 0; note < kMidiNotes; ++note) {
        float tension = 0.0f;
        const double frequency = note_cycles_per_sample(static_cast<std::uint8_t>(note), sample_rate);
        // The && skips the lookup for low notes or a rate not above zero, leaving tension at 0, so
        // the lines below use it only when playable is set.
        notes.playable[note] =
            note >= kLowestTunedNote && sample_rate > 0.0 && tension_for_frequency(frequency, tension);
        notes.tension[note] = notes.playable[note] ? tension : 0.0f;
        notes.second_touch[note] = notes.playable[note] && tension < kLowEndTension ? second_touch_delay(frequency) : 0;
    }
}
