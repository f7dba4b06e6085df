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

// A mesh that has died away into subnormal numbers takes a slower branch of
// the checkerboard path, done in eight lanes where the CPU has AVX2 (the
// library asks the CPU when it loads) and in four otherwise. Both give the
// same bits; tests and benchmarks turn the eight lanes off to check and time
// the four on the same machine. Returns whether eight lanes are now in use.
// Not for use while another thread rings a mesh.
bool use_wide_lanes(bool wanted);
