// Many samples of the struck mesh at once: the strikes of a stretch of
// samples go in, the pick-up junction's value after every step comes out.
#pragma once

#include "junction_grid.h"

// Longest stretch one call advances; callers keep strike buffers this long.
constexpr int kMaxRingSamples = 1024;

// What happens before each sample's step: struck[i] says whether sample i
// strikes, and level[i] is then its level (it is not read otherwise).
struct StrikeSchedule {
    const bool* struck;
    const float* level;
    float row;  // strike coordinates, as excite_mesh takes them
    float column;
};

// Advances the grid by `count` samples (0..kMaxRingSamples): for each sample i,
// the strike if struck[i], one step_mesh at `tension`, then
// output[i] = value of the pick-up junction.
//
// ring_mesh_in_order does exactly that, one junction after another: the plain
// baseline. ring_mesh_checkerboard gives the same bits in a fraction of the
// time: it updates all junctions of one checkerboard colour at once, each at
// its own sample (see checkerboard_ring.cpp), at the cost of filling and
// draining that pipeline once per call. ring_mesh picks whichever is faster
// for the stretch.
void ring_mesh_in_order(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count);
void ring_mesh_checkerboard(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count);
void ring_mesh(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count);

// The checkerboard path works in eight lanes where the CPU has AVX2 (the
// library asks the CPU when it loads) and in four otherwise, with the same
// bits. The form without a width uses the widest this CPU has; asking for
// eight where the CPU lacks them gives four. Tests and benchmarks ask for
// four to check and time them on any machine.
enum class LaneWidth { kFour, kEight };
LaneWidth widest_lanes();
void ring_mesh_checkerboard(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count,
                            LaneWidth lanes);
