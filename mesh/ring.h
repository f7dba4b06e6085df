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
// output[i] = value of the pick-up junction. One junction after another: the
// plain baseline that ring_mesh (ringing_mesh.h) is held to.
void ring_mesh_in_order(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count);
