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
//                        96 kHz, and prints the error of its pitch in cents
//
// Everything is played on the mesh library directly, a strike of level 1
// and 2^17 samples of ring unless said otherwise.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "partials.h"
#include "played_mesh.h"
#include "tuned_notes.h"

namespace {

constexpr std::size_t kRingSamples = std::size_t{1} << 17;
// What a listener hears first: about 0.7 s at 48 kHz.
constexpr std::size_t kFirstHeard = std::size_t{1} << 15;

std::vector<float> ring(float tension, int row, int column) {
    static PlayedMesh mesh;
    make_played_mesh(mesh);
    silence_played_mesh(mesh);
    strike_played_mesh(mesh, 1.0f, static_cast<float>(row), static_cast<float>(column));
    std::vector<float> out(kRingSamples);
    ring_played_mesh(mesh, tension, out.data(), static_cast<std::uint32_t>(kRingSamples));
    return out;
}

double strongest(float tension, int row, int column, std::size_t samples = kRingSamples) {
    return spectrum::strongest_partial(ring(tension, row, column), samples);
}

double strongest_tuned(float tension, std::size_t samples = kRingSamples) {
    const TunedJunction at = tuned_junction(tension);
    return strongest(tension, static_cast<int>(at.row), static_cast<int>(at.column), samples);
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
    const int points = static_cast<int>(std::lround((kHighestTunedTension - kLowestTunedTension) / kTuningStep)) + 1;
    std::printf(
        "// The lowest mode of the mesh against tension, measured by\n"
        "// tools/drum_tuning (drum-tuning table > drum/tuning_table.h): the strongest\n"
        "// partial of a strike at the tuned junction, in cycles per sample.\n"
        "// Generated; do not edit.\n"
        "#pragma once\n\n#include \"tuned_notes.h\"\n\n"
        "constexpr TuningPoint kTuningTable[] = {\n");
    double previous = 0.0;
    for (int i = 0; i < points; ++i) {
        const auto tension =
            static_cast<float>(static_cast<double>(kLowestTunedTension) + i * static_cast<double>(kTuningStep));
        const double measured = strongest_tuned(tension);
        const double lowest = lowest_mode(tension);
        const double first_heard = strongest_tuned(tension, kFirstHeard);
        if (std::fabs(first_heard / measured - 1.0) > 0.01) {
            std::fprintf(stderr, "tension %.9g: in the first %zu samples the strongest partial is %.6g, not %.6g\n",
                         static_cast<double>(tension), kFirstHeard, first_heard, measured);
            return 1;
        }
        if (std::fabs(measured / lowest - 1.0) > 0.01) {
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

int check() {
    const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        TunedNotes notes;
        tune_notes(notes, rate);
        int first = -1, last = -1;
        double worst = 0.0, total = 0.0;
        int worst_note = -1, played = 0;
        for (int note = 0; note < kMidiNotes; ++note) {
            if (!notes.playable[note]) continue;
            if (first < 0) first = note;
            last = note;
            const double heard = strongest_tuned(notes.tension[note], kFirstHeard);
            const double error = spectrum::cents(heard, note_cycles_per_sample(static_cast<std::uint8_t>(note), rate));
            total += std::fabs(error);
            ++played;
            if (std::fabs(error) > std::fabs(worst)) {
                worst = error;
                worst_note = note;
            }
        }
        std::printf(
            "%g Hz: notes %d (%s%d) to %d (%s%d), %d notes; mean error %.2f cents, worst %+.2f cents at note %d\n",
            rate, first, names[first % 12], first / 12 - 1, last, names[last % 12], last / 12 - 1, played,
            total / played, worst, worst_note);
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
