// The call contract of ringing a stretch of samples, shared by the plain
// in-order step (ring.h) and the fast path (ringing_mesh.h): how long a
// stretch may be, and which of its samples strike.
#pragma once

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
