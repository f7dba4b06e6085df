// drum-tuning: measures the mesh's lowest mode against tension, for the
// drum's "Notes choose the pitch" mode.
//
//   drum-tuning table    writes drum/tuning_table.h to stdout: the lowest
//                        mode's frequency at each tension of the tuned range,
//                        measured as the strongest partial of a strike at the
//                        tuned junction, each checked to be the lowest
//                        partial any junction's strike makes strongest, and
//                        to be the strongest in the first 2^15 samples too
//   drum-tuning survey   for each interior junction and a sweep of tensions,
//                        the strongest partial of a strike there over the
//                        lowest mode: 1.00 where the lowest mode dominates
//   drum-tuning check    plays every note the drum tunes, at 44.1, 48 and
//                        96 kHz, and prints the error of its pitch in cents,
//                        as the strongest partial of its first 200 ms (under
//                        a Hann window) and of its whole ring
//
// Everything is played on the mesh library directly, a strike of level 1
// and 2^17 samples of ring unless said otherwise.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "partials.h"
#include "played_mesh.h"
#include "strike_shape.h"
#include "tuned_notes.h"

namespace {

constexpr std::size_t kRingSamples = std::size_t{1} << 17;
// What a listener hears first: about 0.7 s at 48 kHz.
constexpr std::size_t kFirstHeard = std::size_t{1} << 15;

// The ring of a strike of `shape`, touching again `second_touch` samples on
// (0: once).
std::vector<float> ring(float tension, const StrikeShape& shape, std::size_t second_touch = 0) {
    static PlayedMesh mesh;
    make_played_mesh(mesh);
    silence_played_mesh(mesh);
    strike_shaped(mesh, shape, 1.0f);
    std::vector<float> out(kRingSamples);
    const std::size_t first = second_touch > 0 && second_touch < kRingSamples ? second_touch : kRingSamples;
    ring_played_mesh(mesh, tension, out.data(), static_cast<std::uint32_t>(first));
    if (first < kRingSamples) {
        strike_shaped(mesh, shape, 1.0f);
        ring_played_mesh(mesh, tension, out.data() + first, static_cast<std::uint32_t>(kRingSamples - first));
    }
    return out;
}

double strongest(float tension, int row, int column, std::size_t samples = kRingSamples) {
    return spectrum::strongest_partial(ring(tension, single_junction(row, column)), samples);
}

// The drum's tuned strike at `tension`: below the low end the soft beater,
// its second touch timed from a first estimate of the lowest mode (the
// strongest partial of one touch, over kUpperBranchRatio).
double strongest_tuned(float tension, std::size_t samples = kRingSamples) {
    if (tension < kLowEndTension) {
        const StrikeShape shape = lowest_mode_shape();
        const double estimate = spectrum::strongest_partial(ring(tension, shape), kRingSamples) / kUpperBranchRatio;
        return spectrum::strongest_partial(ring(tension, shape, second_touch_delay(estimate)), samples);
    }
    const TunedJunction at = tuned_junction(tension);
    return strongest(tension, static_cast<int>(at.row), static_cast<int>(at.column), samples);
}

// The tensions of the table: finer steps below kSlackTableEnd.
std::vector<float> table_tensions() {
    const int slack = static_cast<int>(std::lround((kSlackTableEnd - kLowestTunedTension) / kSlackTuningStep));
    const int points = static_cast<int>(std::lround((kHighestTunedTension - kSlackTableEnd) / kTuningStep)) + 1;
    std::vector<float> tensions;
    tensions.reserve(static_cast<std::size_t>(slack) + static_cast<std::size_t>(points));
    for (int i = 0; i < slack; ++i) {
        tensions.push_back(
            static_cast<float>(static_cast<double>(kLowestTunedTension) + i * static_cast<double>(kSlackTuningStep)));
    }
    for (int i = 0; i < points; ++i) {
        tensions.push_back(
            static_cast<float>(static_cast<double>(kSlackTableEnd) + i * static_cast<double>(kTuningStep)));
    }
    return tensions;
}

// The lowest mode: the lowest of the partials that some junction's strike
// makes strongest.
double lowest_mode(float tension) {
    double lowest = 1.0;
    for (int row = kFirstInterior; row <= kLastInterior; ++row) {
        for (int column = kFirstInterior; column <= kLastInterior; ++column) {
            lowest = std::fmin(lowest, strongest(tension, row, column));
        }
    }
    return lowest;
}

int table() {
    std::printf(
        "// The lowest mode of the mesh against tension, measured by\n"
        "// tools/drum_tuning (drum-tuning table > drum/tuning_table.h): the strongest\n"
        "// partial of a strike at the tuned junction, in cycles per sample.\n"
        "// Generated; do not edit.\n"
        "#pragma once\n\n#include \"tuned_notes.h\"\n\n"
        "constexpr TuningPoint kTuningTable[] = {\n");
    double previous = 0.0;
    for (const float tension : table_tensions()) {
        const double measured = strongest_tuned(tension);
        const double lowest = lowest_mode(tension);
        const double first_heard = strongest_tuned(tension, kFirstHeard);
        // A slack skin rings only a dozen periods in the first samples, so
        // there a quarter of a bin is as close as the estimate comes.
        const double quarter_bin = 0.25 / static_cast<double>(kFirstHeard);
        if (std::fabs(first_heard / measured - 1.0) > 0.01 && std::fabs(first_heard - measured) > quarter_bin) {
            std::fprintf(stderr, "tension %.9g: in the first %zu samples the strongest partial is %.6g, not %.6g\n",
                         static_cast<double>(tension), kFirstHeard, first_heard, measured);
            return 1;
        }
        // Below the low end no single junction lets the lowest mode lead, so
        // the lowest of their strongest partials is only an upper bound.
        if (tension < kLowEndTension ? measured > lowest * 1.01 : std::fabs(measured / lowest - 1.0) > 0.01) {
            std::fprintf(stderr,
                         "tension %.9g: the tuned junction's strongest partial %.6g is not the lowest mode %.6g\n",
                         static_cast<double>(tension), measured, lowest);
            return 1;
        }
        if (!(measured > previous)) {
            std::fprintf(stderr, "tension %.9g: the lowest mode %.6g does not rise above %.6g\n",
                         static_cast<double>(tension), measured, previous);
            return 1;
        }
        previous = measured;
        std::printf("    {%.9gf, %.9g},\n", static_cast<double>(tension), measured);
    }
    std::printf("};\n");
    return 0;
}

int survey() {
    const float tensions[] = {0.005f, 0.008f, 0.009f, 0.010f, 0.012f, 0.015f, 0.02f, 0.03f, 0.05f, 0.1f,
                              0.15f,  0.2f,   0.25f,  0.3f,   0.35f,  0.37f,  0.38f, 0.39f, 0.4f,  0.43f};
    std::printf("strongest partial / lowest mode, by strike junction (row, column) and tension\n        ");
    std::vector<double> lowest;
    for (float t : tensions) {
        std::printf("%6.3f", static_cast<double>(t));
        lowest.push_back(lowest_mode(t));
    }
    std::printf("\n");
    for (int row = kFirstInterior; row <= kLastInterior; ++row) {
        for (int column = kFirstInterior; column <= kLastInterior; ++column) {
            std::printf("(%d, %d) ", row, column);
            for (std::size_t i = 0; i < lowest.size(); ++i) {
                std::printf("%6.2f", strongest(tensions[i], row, column) / lowest[i]);
            }
            std::printf("\n");
        }
    }
    return 0;
}

// The ring of a tuned note as the drum strikes it.
std::vector<float> tuned_ring(const TunedNotes& notes, int note) {
    const float tension = notes.tension[note];
    if (notes.second_touch[note] > 0) return ring(tension, lowest_mode_shape(), notes.second_touch[note]);
    const TunedJunction at = tuned_junction(tension);
    return ring(tension, single_junction(static_cast<int>(at.row), static_cast<int>(at.column)));
}

int check() {
    const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The start a listener hears first, and the whole ring.
    constexpr double kStartSeconds = 0.2;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        TunedNotes notes;
        tune_notes(notes, rate);
        int first = -1, last = -1, played = 0;
        double worst[2] = {0.0, 0.0}, total[2] = {0.0, 0.0};
        int worst_note[2] = {-1, -1};
        for (int note = 0; note < kMidiNotes; ++note) {
            if (!notes.playable[note]) continue;
            if (first < 0) first = note;
            last = note;
            ++played;
            const std::vector<float> out = tuned_ring(notes, note);
            const double wanted = note_cycles_per_sample(static_cast<std::uint8_t>(note), rate);
            const auto start = static_cast<std::size_t>(kStartSeconds * rate);
            const double heard[2] = {spectrum::strongest_partial_of_start(out, start, kRingSamples),
                                     spectrum::strongest_partial(out, kRingSamples)};
            for (int k = 0; k < 2; ++k) {
                const double error = spectrum::cents(heard[k], wanted);
                total[k] += std::fabs(error);
                if (std::fabs(error) > std::fabs(worst[k])) {
                    worst[k] = error;
                    worst_note[k] = note;
                }
            }
        }
        std::printf("%g Hz: notes %d (%s%d) to %d (%s%d), %d notes\n", rate, first, names[first % 12], first / 12 - 1,
                    last, names[last % 12], last / 12 - 1, played);
        std::printf("  first 200 ms: mean error %.2f cents, worst %+.2f cents at note %d\n", total[0] / played,
                    worst[0], worst_note[0]);
        std::printf("  whole ring:   mean error %.2f cents, worst %+.2f cents at note %d\n", total[1] / played,
                    worst[1], worst_note[1]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : "";
    if (std::strcmp(command, "table") == 0) return table();
    if (std::strcmp(command, "survey") == 0) return survey();
    if (std::strcmp(command, "check") == 0) return check();
    std::fprintf(stderr, "usage: %s table|survey|check\n", argv[0]);
    return 2;
}
