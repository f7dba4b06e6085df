// Strikes on the board: each wave goes into a field just before the struck
// junction first reads it in that step. The in-place order of the step
// overwrites some of the four fields before they are read; those are left
// out, except where the grid keeps them beside the board.
#pragma once

#include <cstdint>

#include "layout.h"
#include "schedule.h"
#include "strike_schedule.h"

namespace checkerboard {

// A strike field that takes effect: where it lives and when it is read.
struct StrikeTarget {
    Field field;
    int row;
    int column;
    std::int32_t first;
};

inline int add_target(StrikeTarget* targets, int n, Field field, int row, int column) {
    targets[n] = StrikeTarget{field, row, column, first_half_step(row, column)};
    return n + 1;
}

constexpr int kMostTargets = 4;

// Which of the four added waves survive until the struck junction reads them.
// Within a step, the west and north neighbours write from_west and from_north
// before an interior junction reads them, and in row 6 the south rules of
// columns 1..5 refresh from_south first; an edge junction's field facing the
// interior is refilled by its neighbour before the rule reads it.
inline int strike_targets(const StruckJunction& at, StrikeTarget* targets) {
    int n = 0;
    if (!at.inside) return n;
    const int r = at.row, c = at.column;
    const bool west = c == 0, east = c == kMeshSize - 1;
    const bool north = r == 0, south = r == kMeshSize - 1;
    if ((west || east) && (north || south)) return n;
    if (west) return add_target(targets, n, &Colour::from_west, r, c);
    if (east) return add_target(targets, n, &Colour::from_east, r, c);
    if (north) return add_target(targets, n, &Colour::from_north, r, c);
    if (south) {
        n = add_target(targets, n, &Colour::from_south, r, c);
        if (c < kLastInterior) n = add_target(targets, n, &Colour::from_north, r, c);
        return n;
    }
    n = add_target(targets, n, &Colour::from_east, r, c);
    if (r < kLastInterior || c == kLastInterior) n = add_target(targets, n, &Colour::from_south, r, c);
    if (c == kFirstInterior) n = add_target(targets, n, &Colour::from_west, r, c);
    if (r == kFirstInterior) n = add_target(targets, n, &Colour::from_north, r, c);
    return n;
}

// A strike wave due in the next call: the last samples' strikes on
// junctions that read them late in their step (at most 12), and strikes
// given between calls. `at` indexes the board's floats, and half_step
// counts from the next call's start.
struct PendingStrike {
    std::int32_t half_step;
    std::int32_t at;
    float wave;
};
// The calls' own strikes leave at most 12 waves pending (three of
// junction (1, 5) or (5, 1) a sample back, three two back, two of an
// interior junction for each of three samples further back); strikes
// between calls may fill the rest.
constexpr int kMostCarriedStrikes = 12;
constexpr int kMostLooseStrikeWaves = 32;
constexpr int kMostPendingStrikes = kMostLooseStrikeWaves + kMostCarriedStrikes;
// A wave that a step overwrites before it is read: it shows only in a drain.
constexpr std::int32_t kOverwritten = kEarliest - 1;

struct PendingStrikes {
    PendingStrike strike[kMostPendingStrikes];
    int count;
};

inline float* floats_of(Board& board) { return reinterpret_cast<float*>(&board); }

// Adds the waves due at half-step h.
inline void apply_pending(PendingStrikes& pending, Board& board, std::int32_t h) {
    for (int p = 0; p < pending.count; ++p) {
        if (pending.strike[p].half_step == h) floats_of(board)[pending.strike[p].at] += pending.strike[p].wave;
    }
}

// After a call of `count` samples, when every wave due by `done` has been
// added: the rest, counted from the next call.
inline void carry_pending(PendingStrikes& pending, std::int32_t done, int count) {
    int kept = 0;
    for (int p = 0; p < pending.count; ++p) {
        if (pending.strike[p].half_step > done) {
            pending.strike[kept] = pending.strike[p];
            pending.strike[kept].half_step -= 2 * count;
            ++kept;
        }
    }
    pending.count = kept;
}

// The strikes of a call as events in half-steps: each struck sample i adds
// its wave to each surviving field at that field's first half-step + 2i.
struct StrikeEvents {
    static constexpr bool kMayStrike = true;
    StrikeTarget targets[kMostTargets];
    int target_count;
    const StrikeSchedule& strikes;
    int count;
    int next_sample[kMostTargets];  // per target: the next struck sample it has not taken
    std::int32_t next_half_step;
    bool any;           // some sample of the call strikes
    StruckJunction at;  // where, if any

    // A call without strikes, the usual case, looks no further than its
    // schedule: not even where it would strike.
    StrikeEvents(const StrikeSchedule& schedule, int samples)
        : target_count(0), strikes(schedule), count(samples), next_half_step(kNever), any(false), at{0, 0, false} {
        const int first = struck_from(0);
        if (first == count) return;
        any = true;
        at = struck_junction(schedule.row, schedule.column);
        target_count = strike_targets(at, targets);
        for (int t = 0; t < target_count; ++t) next_sample[t] = first;
        plan();
    }

    int struck_from(int i) const {
        while (i < count && !strikes.struck[i]) ++i;
        return i;
    }

    void plan() {
        next_half_step = kNever;
        for (int t = 0; t < target_count; ++t) {
            if (next_sample[t] < count) {
                const std::int32_t h = targets[t].first + 2 * next_sample[t];
                if (h < next_half_step) next_half_step = h;
            }
        }
    }

    void apply(Board& board, std::int32_t h) {
        for (int t = 0; t < target_count; ++t) {
            const int i = next_sample[t];
            if (i < count && targets[t].first + 2 * i == h) {
                vector_of(board, targets[t].field, targets[t].row, targets[t].column)[lane_of(targets[t].row)] +=
                    strike_wave(strikes.level[i]);
                next_sample[t] = struck_from(i + 1);
            }
        }
        plan();
    }

    // The waves due after the call's last half-step, for the next call.
    void carry_over(PendingStrikes& pending, Board& board) {
        for (int t = 0; t < target_count; ++t) {
            for (int i = next_sample[t]; i < count; i = struck_from(i + 1)) {
                if (pending.count == kMostPendingStrikes) return;  // never: see kMostCarriedStrikes
                const Lanes& vector = vector_of(board, targets[t].field, targets[t].row, targets[t].column);
                const float* target = reinterpret_cast<const float*>(&vector) + lane_of(targets[t].row);
                pending.strike[pending.count++] =
                    PendingStrike{targets[t].first + 2 * i - 2 * count,
                                  static_cast<std::int32_t>(target - floats_of(board)), strike_wave(strikes.level[i])};
            }
        }
    }
};

// The struck junction's fields that the mesh never uses (an edge junction's
// sideways waves, all of a corner's) take the strikes straight in the grid
// kept beside the board.
inline void strike_unused_fields(Mesh& unused, const StruckJunction& at, const StrikeSchedule& strikes, int count) {
    if (!at.inside) return;
    const bool sideways_east_west = at.row == 0 || at.row == kMeshSize - 1;
    const bool sideways_north_south = at.column == 0 || at.column == kMeshSize - 1;
    if (!sideways_east_west && !sideways_north_south) return;
    Junction& struck = unused[at.row][at.column];
    for (int i = 0; i < count; ++i) {
        if (!strikes.struck[i]) continue;
        const float wave = strike_wave(strikes.level[i]);
        if (sideways_east_west) {
            struck.from_east += wave;
            struck.from_west += wave;
        }
        if (sideways_north_south) {
            struck.from_north += wave;
            struck.from_south += wave;
        }
    }
}

}  // namespace checkerboard
