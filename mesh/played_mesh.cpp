#include "played_mesh.h"

namespace {

const bool kNeverStruck[kMaxRingSamples] = {};
const float kNoLevel = 0.0f;
constexpr auto kLongestStretch = static_cast<std::uint32_t>(kMaxRingSamples);

}  // namespace

const StrikeSchedule kStrikesNever{kNeverStruck, &kNoLevel, 0.0f, 0.0f};

void ring_played_stretches(RingingMesh& mesh, float playing, StrikeSchedule strikes, std::size_t strikes_step,
                           float* output, std::uint32_t count) {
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

void make_played_mesh(PlayedMesh& played) { set_lane_width(played.mesh, widest_lanes()); }

void silence_played_mesh(PlayedMesh& played) { reset_ringing_mesh(played.mesh); }

void strike_played_mesh(PlayedMesh& played, float level, float row, float column) {
    strike_next_sample(played.mesh, level, row, column);
}
