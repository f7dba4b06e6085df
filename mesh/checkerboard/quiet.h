// Finding a quiet mesh on the board, and raising and lowering the whole board.
#pragma once

#include "layout.h"
#include "raised.h"

namespace checkerboard {

constexpr LaneTable kUsedLanes[kFieldCount] = {used_lanes(0), used_lanes(1), used_lanes(2), used_lanes(3),
                                               used_lanes(4), used_lanes(5), used_lanes(6), used_lanes(7)};

// Calls f(vector, used lanes) for every vector of the board.
template <typename Board_, typename F>
inline void each_vector(Board_& board, F f) {
    for (int colour = 0; colour < 2; ++colour)
        for (int field = 0; field < kFieldCount; ++field)
            for (int slot = 0; slot < kSlots; ++slot)
                for (int parity = 0; parity < 2; ++parity)
                    f(stored_vector(board.colour[colour], colour, kFields[field].board, slot, parity),
                      lanes_of(kUsedLanes[field], colour, slot, parity));
}

// Every field the mesh uses below 2^-126 and not all of them zero (a silent
// mesh is faster unraised). On the bits: a magnitude above 0x007FFFFF is
// 2^-126 or more, or not a number.
inline bool died_away(const Board& board) {
    const Mask largest_subnormal = lanes::splat_mask(0x007FFFFF);
    Mask any_normal{}, any_wave{};
    each_vector(board, [&](const Lanes& v, Mask used) {
        const Mask magnitude = reinterpret_cast<Mask>(lanes::magnitude(v)) & used;
        any_normal |= magnitude > largest_subnormal;
        any_wave |= magnitude;
    });
    return !lanes::any(any_normal) && lanes::any(any_wave != Mask{});
}

// Raising clears the unused lanes, which may hold anything, so that the
// raised arithmetic sees only quiet numbers.
inline void raise_board(Board& board) {
    each_vector(
        board, [](Lanes& v, Mask used) { v = reinterpret_cast<Lanes>(reinterpret_cast<Mask>(raise_lanes(v)) & used); });
}
inline void lower_board(Board& board) {
    each_vector(board, [](Lanes& v, Mask) { v = lower_lanes(v); });
}

}  // namespace checkerboard
