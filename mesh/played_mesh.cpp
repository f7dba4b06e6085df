#include "played_mesh.h"

namespace {

// Where no sample of a stretch strikes.
const bool kNoStrikes[kMaxRingSamples] = {};
const float kNoLevel = 0.0f;
constexpr auto kLongestStretch = static_cast<std::uint32_t>(kMaxRingSamples);

// `count` samples in stretches as long as ring_mesh takes; the strike
// buffers move on by `strikes_step` entries per sample (0: the same
// stretch of no strikes every time).
void ring_in_stretches(RingingMesh& mesh, float tension, StrikeSchedule strikes, std::size_t strikes_step,
                       float* output, std::uint32_t count) {
    const float playing = tension == 0.0f ? kZeroTensionStandIn : tension;
    while (count > 0) {
        const std::uint32_t stretch = count < kLongestStretch ? count : kLongestStretch;
        ring_mesh(mesh, playing, strikes, output, static_cast<int>(stretch));
        const std::size_t strikes_read = std::size_t{stretch} * strikes_step;
        strikes.struck += strikes_read;
        strikes.level += strikes_read;
        output += stretch;
        count -= stretch;
    }
}

}  // namespace

void make_played_mesh(PlayedMesh& played) { set_lane_width(played.mesh, widest_lanes()); }

void silence_played_mesh(PlayedMesh& played) { reset_ringing_mesh(played.mesh); }

void strike_played_mesh(PlayedMesh& played, float level, float row, float column) {
    strike_next_sample(played.mesh, level, row, column);
}

void ring_played_mesh(PlayedMesh& played, float tension, float* output, std::uint32_t count) {
    ring_in_stretches(played.mesh, tension, StrikeSchedule{kNoStrikes, &kNoLevel, 0.0f, 0.0f}, 0, output, count);
}

void ring_played_mesh(PlayedMesh& played, float tension, const StrikeSchedule& strikes, float* output,
                      std::uint32_t count) {
    ring_in_stretches(played.mesh, tension, strikes, 1, output, count);
}
