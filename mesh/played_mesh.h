// Everything the drum does to the mesh, in one place: strike it, silence it,
// and let it ring for a stretch of samples through the same fast path the
// audio-triggered plugin plays. The drum splits its blocks at event frames
// and calls these in between.
#pragma once

#include <cstdint>

#include "ringing_mesh.h"

struct DrumMesh {
    RingingMesh mesh;
};

// Once, when the instance is made: the lane width this CPU runs.
void prepare_drum_mesh(DrumMesh& drum);

// Back to silence: every field of every junction to 0.0.
void silence_drum_mesh(DrumMesh& drum);

// Strike, before the next sample's step; coordinates as excite_mesh takes them.
void strike_drum_mesh(DrumMesh& drum, float level, float row, float column);

// `count` samples (any number) of the ring at `tension`, the pick-up
// junction's value after each step into output[0 .. count - 1]. A tension
// of exactly zero plays as 0.0001, as in the audio-triggered plugin.
void ring_drum_mesh(DrumMesh& drum, float tension, float* output, std::uint32_t count);
