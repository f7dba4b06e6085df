// The mesh as both plugins play it: made at the widest lanes this CPU has,
// struck, silenced, and rung for any number of samples, with or without
// strikes, through the fast path. A tension of exactly zero plays as the
// stand-in below, the same in every caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ringing_mesh.h"
#include "strike_schedule.h"

// A tension of exactly zero would make every junction infinitely loaded; the
// mesh plays the nearest single-precision value to 0.0001 instead.
constexpr float kZeroTensionStandIn = 0.0001f;

struct PlayedMesh {
    RingingMesh mesh;
};

// A record holding a PlayedMesh wants the board's vectors' alignment, which
// malloc does not promise: the plugins allocate it aligned to this, its size
// rounded up to a whole multiple as aligned_alloc asks.
constexpr std::size_t kPlayedMeshAlignment = 64;
constexpr std::size_t aligned_record_size(std::size_t size) {
    return (size + kPlayedMeshAlignment - 1) / kPlayedMeshAlignment * kPlayedMeshAlignment;
}

// Once, when the instance is made: asks the CPU which lane width it runs.
void make_played_mesh(PlayedMesh& played);

// Back to silence: every field of every junction to 0.0.
void silence_played_mesh(PlayedMesh& played);

// Strike, before the next sample's step; coordinates as excite_mesh takes them.
void strike_played_mesh(PlayedMesh& played, float level, float row, float column);

// The tension the mesh plays at.
inline float playing_tension(float tension) { return tension == 0.0f ? kZeroTensionStandIn : tension; }

// Longer than one stretch: in stretches as long as ring_mesh takes, the
// strike buffers moving on with them; and the same with no strikes.
void ring_played_stretches(RingingMesh& mesh, float playing, StrikeSchedule strikes, float* output,
                           std::uint32_t count);
void ring_unstruck_stretches(RingingMesh& mesh, float playing, float* output, std::uint32_t count);

// `count` samples (any number) of the ring at `tension`, the pick-up
// junction's value after each step into output[0 .. count - 1], with no
// strike in between. Inline, so that a call of one stretch, what a plugin's
// block mostly is, costs nothing beyond ring_mesh's.
inline void ring_played_mesh(PlayedMesh& played, float tension, float* output, std::uint32_t count) {
    if (count <= static_cast<std::uint32_t>(kMaxRingSamples)) {
        ring_mesh_unstruck(played.mesh, playing_tension(tension), output, static_cast<int>(count));
        return;
    }
    ring_unstruck_stretches(played.mesh, playing_tension(tension), output, count);
}

// The same with strikes: strikes.struck and strikes.level hold `count`
// entries, sample i striking before its step if struck[i].
inline void ring_played_mesh(PlayedMesh& played, float tension, const StrikeSchedule& strikes, float* output,
                             std::uint32_t count) {
    if (count <= static_cast<std::uint32_t>(kMaxRingSamples)) {
        ring_mesh(played.mesh, playing_tension(tension), strikes, output, static_cast<int>(count));
        return;
    }
    ring_played_stretches(played.mesh, playing_tension(tension), strikes, output, count);
}
