// drum-loudness: how loud each note of the drum sounds, and the per-note
// gains that even it out.
//
//   drum-loudness table   writes drum/note_gains.h to stdout: for every
//                         junction at a sweep of tensions (notes choose the
//                         junction), every point of the tuning table (notes
//                         choose the pitch) and every kit piece, the gain
//                         that brings a full-velocity note at the default
//                         level to the mode's target loudness, or, where its
//                         peak would pass kHighestPeak first, to that peak
//   drum-loudness check   plays every note through the drum's own strike
//                         plans with the gains, and prints per mode the
//                         spread of loudness around the median and the
//                         highest peak
//
// Loudness is the A-weighted RMS of a note's first 200 ms (loudness.h), the
// peak is over its first second; both measured on the drum's voice pool at
// kMeasuredSkinRate, a note of velocity 127 at the default level.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "loudness.h"
#include "note_map.h"
#include "note_strikes.h"
#include "tuning_table.h"
#include "voices.h"

namespace {

constexpr float kDefaultLevel = 8.0f;
constexpr std::size_t kPeakSamples = 48000;
// The loudest sample a note may reach: 1 dB under full scale, which leaves
// room for the interpolation between measured tensions.
constexpr double kHighestPeak = 0.891;
// The target loudness sits this far above the quietest note's peak-limited
// loudness, so the peak-limited notes lie at most this far under it.
constexpr double kPeakLimitedDb = 2.0;
constexpr int kTuningPoints = static_cast<int>(sizeof kTuningTable / sizeof kTuningTable[0]);

struct Heard {
    double rms;
    double peak;
};

// The drum's own voice pool, and its note modes' tables at kMeasuredSkinRate.
struct Drum {
    VoicePool voices;
    NoteStrikes strikes;
};

std::vector<float> play(Drum& drum, const StrikePlan& plan, std::size_t samples = kPeakSamples) {
    silence_voices(drum.voices);
    std::vector<float> out(samples);
    const VoiceEvent strike{0, VoiceEventKind::kStrike, plan, HitTouch{}};
    render_voices(drum.voices, &strike, 1, out.data(), static_cast<std::uint32_t>(samples));
    return out;
}

Heard hear(Drum& drum, const StrikePlan& plan) {
    const std::vector<float> out = play(drum, plan);
    return Heard{loudness::heard_rms(out, kMeasuredSkinRate), loudness::peak(out)};
}

// Gains for one mode's notes, measured without gain: the target is the
// loudness the note of the highest crest factor reaches at kHighestPeak,
// raised by kPeakLimitedDb; a note that would peak above kHighestPeak at the
// target is held there. Silent notes (corners) get 0.
std::vector<double> gains(const std::vector<Heard>& heard) {
    double target = 1e30;
    for (const Heard& h : heard) {
        if (h.rms > 0.0) target = std::fmin(target, kHighestPeak * h.rms / h.peak);
    }
    target *= std::pow(10.0, kPeakLimitedDb / 20.0);
    std::vector<double> g;
    g.reserve(heard.size());
    for (const Heard& h : heard) g.push_back(h.rms > 0.0 ? std::fmin(target / h.rms, kHighestPeak / h.peak) : 0.0);
    return g;
}

StrikePlan tuned_plan(const NoteStrikes& strikes, int point) {
    const float tension = kTuningTable[point].tension;
    const bool low = tension < kLowEndTension;
    const StrikeShape* shape = low                                ? &strikes.lowest_mode
                               : tension < kJunctionSwitchTension ? &strikes.slack_tuned
                                                                  : &strikes.tight_tuned;
    const std::uint32_t touch = low ? second_touch_delay(kTuningTable[point].cycles_per_sample) : 0;
    return StrikePlan{shape, kDefaultLevel, tension, touch, kFirstTunedGroup, false};
}

void print_row(const std::vector<double>& values) {
    std::printf("{");
    for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s%#.6gf", i ? ", " : "", values[i]);
    std::printf("}");
}

int table(Drum& drum) {
    const NoteStrikes& strikes = drum.strikes;
    std::printf(
        "// Per-note gains that even out the drum's loudness, measured from the mesh\n"
        "// by tools/drum_loudness (drum-loudness table > drum/note_gains.h).\n"
        "// Generated; do not edit.\n"
        "#pragma once\n\n");
    std::printf("constexpr float kJunctionGain[kJunctionGainTensions][%d] = {\n", kJunctionCount);
    for (int t = 0; t < kJunctionGainTensions; ++t) {
        std::vector<Heard> heard;
        heard.reserve(kJunctionCount);
        for (int j = 0; j < kJunctionCount; ++j) {
            StrikePlan plan{};
            plan_note(strikes, WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION,
                      static_cast<std::uint8_t>(kFirstJunctionNote + j), kDefaultLevel, kJunctionGainTension[t], plan,
                      false);
            heard.push_back(hear(drum, plan));
        }
        std::printf("    ");
        print_row(gains(heard));
        std::printf(",\n");
    }
    std::printf("};\n");
    std::vector<Heard> tuned;
    tuned.reserve(kTuningPoints);
    for (int i = 0; i < kTuningPoints; ++i) tuned.push_back(hear(drum, tuned_plan(strikes, i)));
    std::printf("constexpr float kTunedGain[] = ");
    print_row(gains(tuned));
    std::printf(";\n");
    std::vector<Heard> kit;
    kit.reserve(kKitPieceCount);
    for (const KitPiece& piece : kKitPieces) {
        StrikePlan plan{};
        plan_note(strikes, WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT, piece.note, kDefaultLevel, 0.1f, plan, false);
        kit.push_back(hear(drum, plan));
    }
    std::printf("constexpr float kKitGain[] = ");
    print_row(gains(kit));
    std::printf(";\n");
    return 0;
}

// Loudness in dB around the median, and the highest peak, of the notes of
// `mode` at `tension`.
void report(Drum& drum, DrumNoteMode mode, float tension, const char* what) {
    const NoteStrikes& strikes = drum.strikes;
    std::vector<double> levels;
    double highest = 0.0;
    int loudest = -1, quietest = -1, peakiest = -1;
    std::vector<int> notes;
    for (int note = 0; note < kMidiNotes; ++note) {
        StrikePlan plan{};
        if (!plan_note(strikes, mode, static_cast<std::uint8_t>(note), kDefaultLevel, tension, plan)) continue;
        if (!(plan.level > 0.0f)) continue;
        if (mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION &&
            (note < kFirstJunctionNote || note >= kFirstJunctionNote + kJunctionCount)) {
            continue;
        }
        const Heard h = hear(drum, plan);
        levels.push_back(loudness::db(h.rms));
        notes.push_back(note);
        if (h.peak > highest) {
            highest = h.peak;
            peakiest = note;
        }
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (loudest < 0 || levels[i] > levels[static_cast<std::size_t>(loudest)]) loudest = static_cast<int>(i);
        if (quietest < 0 || levels[i] < levels[static_cast<std::size_t>(quietest)]) quietest = static_cast<int>(i);
    }
    std::printf(
        "%-34s %3zu notes, median %6.1f dB A, %+5.2f dB (note %3d) to %+5.2f dB (note %3d), peak %+5.1f dBFS "
        "(note %d)\n",
        what, levels.size(), median, sorted.front() - median, notes[static_cast<std::size_t>(quietest)],
        sorted.back() - median, notes[static_cast<std::size_t>(loudest)], loudness::db(highest), peakiest);
}

int check(Drum& drum) {
    for (float tension : {0.005f, 0.02f, 0.05f, 0.1f, 0.2f, 0.3f, 0.37f, 0.43f}) {
        char what[64];
        std::snprintf(what, sizeof what, "notes choose the junction, %.3g", static_cast<double>(tension));
        report(drum, WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION, tension, what);
    }
    report(drum, WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH, 0.1f, "notes choose the pitch");
    report(drum, WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT, 0.1f, "General MIDI kit");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto drum = std::make_unique<Drum>();
    prepare_voices(drum->voices);
    prepare_note_strikes(drum->strikes, kMeasuredSkinRate);
    const char* command = argc > 1 ? argv[1] : "";
    if (std::strcmp(command, "table") == 0) return table(*drum);
    if (std::strcmp(command, "check") == 0) return check(*drum);
    std::fprintf(stderr, "usage: %s table|check\n", argv[0]);
    return 2;
}
