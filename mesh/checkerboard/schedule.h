// When each element of the mesh acts.
//
// Number the scattering of junction (j, k) in step n by the half-step
// h = 2n + j + k. Everything it reads was last written at h - 1 (west and
// north neighbours in the same step, east and south ones in the previous
// step) or h - 2 (its own loop wave and held copies), and everything it
// writes is next read at h + 1. So all junctions with the same h, one
// checkerboard colour, are independent and can be updated at once, each at
// its own step. The edge rules fit the same numbering: the west and north
// rules of step n act at h = 2n + j + 2, the east rule at 2n + j + 7, the
// south rule of column k at 2n + k + 5 for k < 6 and at 2n + 13 for k = 6.
// Each of these is of the same colour as its edge junction, so at half-step
// h the whole of colour h % 2 acts and writes only into the other colour.
//
// Half-steps are counted from the start of each call: step n is sample n of
// the call, and the call runs half-steps 2 to 2 count + 1, the last being
// the pick-up junction's scattering for its last sample. No element has then
// gone past the call's last step (the earliest acts at 2n + 2), so the next
// call goes on where this one stopped; elements that act late in a step
// (up to 2n + 13) finish the last steps of earlier calls in the first
// half-steps of the next, with the tension of those calls.
#pragma once

#include <cstdint>

#include "layout.h"

namespace checkerboard {

constexpr std::int32_t kNever = 0x3FFFFFFF;

// The half-step at which junction (row, column) acts in step 0.
constexpr std::int32_t first_half_step(int row, int column) {
    const bool west = column == 0, east = column == kMeshSize - 1;
    const bool north = row == 0, south = row == kMeshSize - 1;
    if ((west || east) && (north || south)) return kNever;  // corners never act
    if (west) return row + 2;
    if (east) return row + 7;
    if (north) return column + 2;
    if (south) return column < kLastInterior ? column + 5 : 13;
    return row + column;
}

constexpr std::int32_t kEarliest = 2;                                 // junction (1, 1)
constexpr std::int32_t kLatest = 13;                                  // east edge of row 6, south edge of column 6
constexpr std::int32_t kPickupHalfStep = kPickupRow + kPickupColumn;  // 2i + 3 for sample i

// How many steps of earlier samples may still be under way when a call
// starts: an element acting at 2n + f does step -k at f - 2k, which is a
// half-step of the call (2 or later) for k up to (f - 2) / 2. Only the first
// kStepsInFlight samples of a call can see such lanes.
constexpr int kStepsInFlight = (kLatest - kEarliest) / 2;
static_assert(kStepsInFlight == 5, "the east edge of row 6 lags five steps");

// first_half_step of every lane, kNever past the grid.
constexpr LaneTable kFirstHalfStep =
    lane_table([](int row, int column) { return column < 0 ? kNever : first_half_step(row, column); });

}  // namespace checkerboard
