#include "drum_mesh.h"

#include "ring.h"

namespace {

// The audio-triggered plugin plays the nearest single-precision value to
// 0.0001 for a tension of zero; the drum plays the same mesh the same way.
constexpr float kZeroTensionStandIn = 0.0001f;

// The drum strikes between calls, so no sample of a stretch strikes.
const bool kNoStrikes[kMaxRingSamples] = {};
const float kNoLevel = 0.0f;
constexpr auto kLongestStretch = static_cast<std::uint32_t>(kMaxRingSamples);

}  // namespace

void prepare_drum_mesh(DrumMesh& drum) { set_lane_width(drum.mesh, widest_lanes()); }

void silence_drum_mesh(DrumMesh& drum) { reset_ringing_mesh(drum.mesh); }

void strike_drum_mesh(DrumMesh& drum, float level, float row, float column) {
    strike_next_sample(drum.mesh, level, row, column);
}

void ring_drum_mesh(DrumMesh& drum, float tension, float* output, std::uint32_t count) {
    const float playing = tension == 0.0f ? kZeroTensionStandIn : tension;
    const StrikeSchedule no_strikes{kNoStrikes, &kNoLevel, 0.0f, 0.0f};
    while (count > 0) {
        const std::uint32_t stretch = count < kLongestStretch ? count : kLongestStretch;
        ring_mesh(drum.mesh, playing, no_strikes, output, static_cast<int>(stretch));
        output += stretch;
        count -= stretch;
    }
}
