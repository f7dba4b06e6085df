// The junction loading in the form the checkerboard divides by.
//
// The in-order step forms 2s / y in double precision and rounds the quotient
// to single; the checkerboard forms s / (y / 2) in single precision, with the
// same bits (the proof is in docs/fast-path.md, "Division").
#pragma once

#include "lanes.h"
#include "scattering.h"

namespace checkerboard {

struct Loading {
    float y_minus_4;
    float half_y;  // exact: y is far above the subnormals
};

inline Loading make_loading(float tension) {
    const JunctionLoading junction = junction_loading(tension);
    return Loading{junction.y_minus_4, 0.5f * junction.y};
}

// The same bits: a NaN loading is only ever equal to itself.
inline bool same_loading(const Loading& a, const Loading& b) { return __builtin_memcmp(&a, &b, sizeof a) == 0; }

// One loading in every lane, or a different one per lane while earlier
// calls' steps are finishing.
struct LaneLoading {
    lanes::Lanes y_minus_4;
    lanes::Lanes half_y;
};

inline LaneLoading splat(const Loading& loading) {
    return LaneLoading{lanes::splat(loading.y_minus_4), lanes::splat(loading.half_y)};
}

}  // namespace checkerboard
