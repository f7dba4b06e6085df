// Many samples of the struck mesh at once: the strikes of a stretch of
// samples go in, the pick-up junction's value after every step comes out.
#pragma once

#include "junction_grid.h"
#include "strike_schedule.h"

// Advances the grid by `count` samples (0..kMaxRingSamples): for each sample i,
// the strike if struck[i], one step_mesh at `tension`, then
// output[i] = value of the pick-up junction. One junction after another: the
// plain baseline that ring_mesh (ringing_mesh.h) is held to.
void ring_mesh_in_order(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count);
