// drum-loudness: how loud each note of the drum sounds, and the per-note
// gains that even it out.
//
//   drum-loudness table   writes drum/note_gains.h to stdout: for every
//                         junction at a sweep of tensions (notes choose the
//                         junction), every point of the tuning table (notes
//                         choose the pitch) and every kit piece, the gain
//                         that brings a full-velocity note at the default
//                         level to the mode's target loudness, or, where its
//                         peak would pass kHighestPeak first, to that peak;
//                         and the muffle that makes each kit piece ring for
//                         its T60 in the kit table
//   drum-loudness touch-table
//                         writes drum/touch_gains.h to stdout: for every
//                         note of the three modes (by junction and tension,
//                         tuned note, kit piece) and every softness of the
//                         touch grid, the gain that brings a hit of that
//                         contact to the loudness of the one-sample hit at
//                         the same level (measured after note_gains.h,
//                         whose kit muffles it plays with)
//   drum-loudness check   plays every note through the drum's own strike
//                         plans with the gains, and prints per mode the
//                         spread of loudness around the median and the
//                         highest peak, and each kit piece's T60 as heard
//                         and as its skin rings undamped; then what
//                         touch-check prints, and fails as it does
//   drum-loudness touch-check
//                         measures the touch gains again and fails if
//                         drum/touch_gains.h differs from them (a stale
//                         table); prints, per mode and velocity, how far soft
//                         hits lie from the loudness the velocity curve sets
//                         and their highest peak
//
// Loudness is the A-weighted RMS of a note's first 200 ms (loudness.h), the
// peak is over its first second; both measured on the drum's voice pool at
// kMeasuredSkinRate, a note of velocity 127 at the default level unless
// said otherwise. The touch commands compare a note's hits with the window's
// last 10 ms faded out (loudness::faded_rms). The touch commands measure on one thread per core (at
// most kThreads), each with its own voice pool: the same numbers on any
// number of threads.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decay.h"
#include "loudness.h"
#include "note_map.h"
#include "note_strikes.h"
#include "touch.h"
#include "touch_gains.h"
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

std::vector<float> play(Drum& drum, const StrikePlan& plan, std::size_t samples = kPeakSamples, int contact = 1) {
    silence_voices(drum.voices);
    std::vector<float> out(samples);
    const VoiceEvent strike{0, VoiceEventKind::kStrike, plan, HitTouch{HitOffset{}, contact}};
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
    return StrikePlan{shape, kDefaultLevel, tension, touch, kFirstTunedGroup, false, 1.0f};
}

// The muffle (the T60 of the decay laid over the voice's output) under
// which the piece `plan` strikes rings for `heard_t60` seconds, as
// decay::t60 hears it; 0 for an undamped piece. The skin's own ring
// shortens it too, by more in its first, faster-falling part than a sum of
// decay rates says, so the muffle is found by bisection on the heard T60.
double muffle_for(Drum& drum, StrikePlan plan, double heard_t60) {
    if (!(heard_t60 > 0.0)) return 0.0;
    const auto samples = static_cast<std::size_t>((3.0 * heard_t60 + 0.5) * kMeasuredSkinRate);
    double shorter = heard_t60 / 4.0, longer = heard_t60 * 16.0;  // rings too short, too long
    for (int step = 0; step < 30; ++step) {
        const double muffle = std::sqrt(shorter * longer);
        plan.damping = muffle_per_sample(muffle, kMeasuredSkinRate);
        (decay::t60(play(drum, plan, samples), kMeasuredSkinRate) < heard_t60 ? shorter : longer) = muffle;
    }
    return std::sqrt(shorter * longer);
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
    std::vector<double> muffles;
    kit.reserve(kKitPieceCount);
    for (const KitPiece& piece : kKitPieces) {
        StrikePlan plan{};
        plan_note(strikes, WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT, piece.note, kDefaultLevel, 0.1f, plan, false);
        muffles.push_back(muffle_for(drum, plan, piece.t60));
        plan.damping = muffle_per_sample(muffles.back(), kMeasuredSkinRate);
        kit.push_back(hear(drum, plan));
    }
    std::printf("constexpr float kKitGain[] = ");
    print_row(gains(kit));
    std::printf(";\n");
    std::printf(
        "// Seconds to -60 dB of the exponential decay that muffles each kit piece, so\n"
        "// that it rings for its T60 in the kit table (0: undamped).\n"
        "constexpr float kKitMuffleT60[] = ");
    print_row(muffles);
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

// Seconds until the voice pool stops the voice `plan` strikes, as it falls
// below audibility; at most `longest`.
double seconds_sounding(Drum& drum, const StrikePlan& plan, std::size_t longest) {
    constexpr std::uint32_t kChunk = 480;
    silence_voices(drum.voices);
    std::vector<float> out(kChunk);
    const VoiceEvent strike{0, VoiceEventKind::kStrike, plan, HitTouch{}};
    render_voices(drum.voices, &strike, 1, out.data(), kChunk);
    std::size_t played = kChunk;
    while (sounding_voices(drum.voices) > 0 && played < longest) {
        render_voices(drum.voices, nullptr, 0, out.data(), kChunk);
        played += kChunk;
    }
    return static_cast<double>(played) / kMeasuredSkinRate;
}

// Each kit piece's T60 from its energy envelope, as it plays and as its
// skin rings undamped, against the table's, and how long its voice sounds.
void report_kit_decays(Drum& drum) {
    constexpr std::size_t kLongestRing = std::size_t{60} * 48000;
    auto seconds = [](double t60) {
        char text[16] = "-";
        if (t60 > 0.0) std::snprintf(text, sizeof text, "%.2f s", t60);
        return std::string(text);
    };
    std::printf("%-21s %8s %8s %9s %10s %10s\n", "kit piece", "table", "heard", "own ring", "sounds", "undamped");
    for (const KitPiece& piece : kKitPieces) {
        StrikePlan plan{};
        if (!plan_note(drum.strikes, WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT, piece.note, kDefaultLevel, 0.1f, plan)) {
            continue;
        }
        const double heard = decay::t60(play(drum, plan, kLongestRing / 3), kMeasuredSkinRate);
        const double sounds = seconds_sounding(drum, plan, kLongestRing);
        StrikePlan own = plan;
        own.damping = 1.0f;
        const double own_ring = decay::t60(play(drum, own, kLongestRing / 3), kMeasuredSkinRate);
        std::printf("%2d %-18s %8s %8s %9s %8.2f s %8.2f s\n", piece.note, piece.name, seconds(piece.t60).c_str(),
                    seconds(heard).c_str(), seconds(own_ring).c_str(), sounds,
                    seconds_sounding(drum, own, kLongestRing));
    }
}

int check(Drum& drum) {
    for (float tension : {0.005f, 0.02f, 0.05f, 0.1f, 0.2f, 0.3f, 0.37f, 0.43f}) {
        char what[64];
        std::snprintf(what, sizeof what, "notes choose the junction, %.3g", static_cast<double>(tension));
        report(drum, WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION, tension, what);
    }
    report(drum, WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH, 0.1f, "notes choose the pitch");
    report(drum, WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT, 0.1f, "General MIDI kit");
    report_kit_decays(drum);
    return 0;
}

// ---- touch: the gains that make up what a contact takes off ------------------

// At most this many threads measure at once (the machine may be shared).
constexpr unsigned kThreads = 8;
constexpr std::size_t kHeardSamples = 9600;  // loudness::kHeardSeconds at kMeasuredSkinRate

// One hit to measure: a plan, struck with a contact of `contact` samples.
struct Hit {
    StrikePlan plan;
    int contact;
    std::size_t samples;
};

// Each hit heard on a fresh voice pool, spread over the threads, its
// loudness as loudness::faded_rms hears it: soft hits against the same note
// at one sample, whose slack skins' slow ring the window's cut would
// otherwise be heard in.
std::vector<Heard> hear_all(const NoteStrikes& strikes, const std::vector<Hit>& hits) {
    std::vector<Heard> heard(hits.size());
    const unsigned threads = std::max(1u, std::min(kThreads, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto drum = std::make_unique<Drum>();
            prepare_voices(drum->voices);
            drum->strikes = strikes;
            for (std::size_t i = t; i < hits.size(); i += threads) {
                const std::vector<float> out = play(*drum, hits[i].plan, hits[i].samples, hits[i].contact);
                heard[i] = Heard{loudness::faded_rms(out, kMeasuredSkinRate), loudness::peak(out)};
            }
        });
    }
    for (std::thread& w : workers) w.join();
    return heard;
}

// The rows of the touch table, in the order touch_gains.h lists them: the
// junctions at each measured tension, then the tuned notes, then the kit.
struct TouchRow {
    DrumNoteMode mode;
    int note;
    float tension;  // the control's, for notes choosing the junction
};

std::vector<TouchRow> touch_rows() {
    std::vector<TouchRow> rows;
    for (float tension : kTouchGainTension) {
        for (int j = 0; j < kJunctionCount; ++j) {
            rows.push_back({WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION, kFirstJunctionNote + j, tension});
        }
    }
    for (int note = 0; note < kMidiNotes; ++note) rows.push_back({WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH, note, 0.1f});
    for (const KitPiece& piece : kKitPieces) rows.push_back({WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT, piece.note, 0.1f});
    return rows;
}

// The gains of every row at the grid's softnesses: the one-sample hit's
// loudness over that contact's, without the note's gain (a factor of both).
// 1 where a note does not sound.
std::vector<std::vector<double>> touch_gains(const NoteStrikes& strikes) {
    const std::vector<TouchRow> rows = touch_rows();
    std::vector<Hit> hits;
    std::vector<bool> sounds;
    for (const TouchRow& row : rows) {
        StrikePlan plan{};
        const bool plays =
            plan_note(strikes, row.mode, static_cast<std::uint8_t>(row.note), kDefaultLevel, row.tension, plan, false);
        sounds.push_back(plays);
        for (int k = 0; k < kTouchSoftnesses; ++k) {
            hits.push_back(Hit{plan, plays ? plan_contact(plan, touch_grid_softness(k)) : 1, kHeardSamples});
        }
    }
    const std::vector<Heard> heard = hear_all(strikes, hits);
    std::vector<std::vector<double>> gains;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double one_sample = heard[r * kTouchSoftnesses].rms;
        std::vector<double> row;
        for (int k = 0; k < kTouchSoftnesses; ++k) {
            const double rms = heard[r * kTouchSoftnesses + static_cast<std::size_t>(k)].rms;
            row.push_back(sounds[r] && one_sample > 0.0 && rms > 0.0 && k > 0 ? one_sample / rms : 1.0);
        }
        gains.push_back(row);
    }
    return gains;
}

// A gain as the table prints it, read back as the drum compiles it.
float printed(double gain) {
    char text[32];
    std::snprintf(text, sizeof text, "%#.6g", gain);
    return std::strtof(text, nullptr);
}

int touch_table(const NoteStrikes& strikes) {
    const std::vector<std::vector<double>> gains = touch_gains(strikes);
    std::printf(
        "// The gains that make up the loudness a beater's contact takes off each\n"
        "// note, by softness (touch.h), measured from the mesh by tools/drum_loudness\n"
        "// (drum-loudness touch-table > drum/touch_gains.h). Generated; do not edit.\n"
        "#pragma once\n\n");
    std::size_t r = 0;
    std::printf("constexpr float kJunctionTouchGain[kTouchGainTensions][%d][kTouchSoftnesses] = {\n", kJunctionCount);
    for (int t = 0; t < kTouchGainTensions; ++t) {
        std::printf("{\n");
        for (int j = 0; j < kJunctionCount; ++j, ++r) {
            print_row(gains[r]);
            std::printf(",\n");
        }
        std::printf("},\n");
    }
    std::printf("};\nconstexpr float kTunedTouchGain[kMidiNotes][kTouchSoftnesses] = {\n");
    for (int note = 0; note < kMidiNotes; ++note, ++r) {
        print_row(gains[r]);
        std::printf(",\n");
    }
    std::printf("};\nconstexpr float kKitTouchGain[][kTouchSoftnesses] = {\n");
    for (int p = 0; p < kKitPieceCount; ++p, ++r) {
        print_row(gains[r]);
        std::printf(",\n");
    }
    std::printf("};\n");
    return 0;
}

// The compiled table's row `r` in touch_rows' order.
const float* compiled_touch_row(std::size_t r) {
    const std::size_t junctions = static_cast<std::size_t>(kTouchGainTensions) * kJunctionCount;
    if (r < junctions) return kJunctionTouchGain[r / kJunctionCount][r % kJunctionCount];
    r -= junctions;
    if (r < static_cast<std::size_t>(kMidiNotes)) return kTunedTouchGain[r];
    return kKitTouchGain[r - kMidiNotes];
}

// Fails when drum/touch_gains.h is not what touch-table writes now.
int touch_stale(const NoteStrikes& strikes) {
    const std::vector<TouchRow> rows = touch_rows();
    const std::vector<std::vector<double>> gains = touch_gains(strikes);
    int stale = 0;
    double worst = 0.0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const float* compiled = compiled_touch_row(r);
        for (int k = 0; k < kTouchSoftnesses; ++k) {
            const float now = printed(gains[r][static_cast<std::size_t>(k)]);
            if (now == compiled[k]) continue;
            if (stale++ == 0) {
                std::printf("touch gains stale: mode %d note %d tension %.4g softness %.4g is %.6g, measured %.6g\n",
                            rows[r].mode, rows[r].note, static_cast<double>(rows[r].tension),
                            static_cast<double>(touch_grid_softness(k)), static_cast<double>(compiled[k]),
                            static_cast<double>(now));
            }
            worst = std::fmax(worst, std::fabs(loudness::db(static_cast<double>(now) / compiled[k])));
        }
    }
    if (stale > 0) {
        std::printf("touch gains stale: %d of %zu differ, by up to %.3g dB; run drum-loudness touch-table\n", stale,
                    rows.size() * kTouchSoftnesses, worst);
        return 1;
    }
    std::printf("touch gains: drum/touch_gains.h is what the mesh measures now\n");
    return 0;
}

// How far hits of every velocity from 16 to 112 in steps of 16 lie from the
// velocity curve (against the same note at 127), with their touch gains, and
// their highest peak: notes choosing the junction at the measured tensions
// and some between them, the tuned notes, the kit.
void report_touch(const NoteStrikes& strikes) {
    const std::uint8_t velocities[] = {16, 32, 48, 64, 80, 96, 112};
    constexpr std::size_t kPerNote = sizeof velocities + 1;
    struct Group {
        DrumNoteMode mode;
        float tension;
        char what[48];
    };
    std::vector<Group> groups;
    for (float tension : {0.005f, 0.0051f, 0.0056f, 0.0061f, 0.0066f, 0.0074f, 0.0079f, 0.0085f, 0.01f, 0.02f, 0.05f,
                          0.07f, 0.1f, 0.15f, 0.2f, 0.3f, 0.37f, 0.42f, 0.43f}) {
        Group g{WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION, tension, {}};
        std::snprintf(g.what, sizeof g.what, "notes choose the junction, %.3g", static_cast<double>(tension));
        groups.push_back(g);
    }
    groups.push_back({WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH, 0.1f, "notes choose the pitch"});
    groups.push_back({WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT, 0.1f, "General MIDI kit"});
    std::printf("soft hits against the velocity curve (velocity 16 to 112), and their highest peak:\n");
    for (const Group& g : groups) {
        std::vector<Hit> hits;
        std::vector<int> notes;
        for (int note = 0; note < kMidiNotes; ++note) {
            const auto n = static_cast<std::uint8_t>(note);
            StrikePlan plan{};
            if (g.mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION &&
                (note < kFirstJunctionNote || note >= kFirstJunctionNote + kJunctionCount)) {
                continue;
            }
            if (!plan_note(strikes, g.mode, n, kDefaultLevel, g.tension, plan) || !(plan.level > 0.0f)) continue;
            notes.push_back(note);
            hits.push_back(Hit{plan, 1, kPeakSamples});
            for (std::uint8_t v : velocities) {
                StrikePlan soft{};
                plan_note(strikes, g.mode, n, note_level(kDefaultLevel, 1.0f, v), g.tension, soft);
                const int contact = plan_contact(soft, touch_softness(v, 1.0f));
                soft.level *= touch_gain(strikes, g.mode, n, soft, contact);
                hits.push_back(Hit{soft, contact, kPeakSamples});
            }
        }
        const std::vector<Heard> heard = hear_all(strikes, hits);
        double low = 1e30, high = -1e30, peak = 0.0;
        int low_at[2] = {0, 0}, high_at[2] = {0, 0};
        for (std::size_t n = 0; n < notes.size(); ++n) {
            for (std::size_t v = 0; v < sizeof velocities; ++v) {
                const Heard& soft = heard[n * kPerNote + 1 + v];
                const double curve = note_level(1.0f, 1.0f, velocities[v]);
                const double off = loudness::db(soft.rms / (heard[n * kPerNote].rms * curve));
                if (off < low) low = off, low_at[0] = notes[n], low_at[1] = velocities[v];
                if (off > high) high = off, high_at[0] = notes[n], high_at[1] = velocities[v];
                peak = std::fmax(peak, soft.peak);
            }
        }
        std::printf(
            "%-34s %3zu notes, %+5.2f dB (note %3d, velocity %3d) to %+5.2f dB (note %3d, velocity %3d), "
            "peak %+5.1f dBFS\n",
            g.what, notes.size(), low, low_at[0], low_at[1], high, high_at[0], high_at[1], loudness::db(peak));
    }
}

int touch_check(const NoteStrikes& strikes) {
    report_touch(strikes);
    return touch_stale(strikes);
}

}  // namespace

int main(int argc, char** argv) {
    auto drum = std::make_unique<Drum>();
    prepare_voices(drum->voices);
    prepare_note_strikes(drum->strikes, kMeasuredSkinRate);
    const char* command = argc > 1 ? argv[1] : "";
    if (std::strcmp(command, "table") == 0) return table(*drum);
    if (std::strcmp(command, "touch-table") == 0) return touch_table(drum->strikes);
    if (std::strcmp(command, "check") == 0) return check(*drum) | touch_check(drum->strikes);
    if (std::strcmp(command, "touch-check") == 0) return touch_check(drum->strikes);
    std::fprintf(stderr, "usage: %s table|touch-table|check|touch-check\n", argv[0]);
    return 2;
}
