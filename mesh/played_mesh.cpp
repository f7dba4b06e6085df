/*
 * Cuts a run of any length into calls short enough for the ringing mesh, whose state carries over
 * from each call to the next, and passes set-up, silence and strikes on to it.
 */
#include "played_mesh.h"

namespace {

constexpr auto kLongestStretch = static_cast<std::uint32_t>(kMaxRingSamples);

}  // namespace

void ring_played_stretches(RingingMesh& mesh, float playing, StrikeSchedule strikes, float* output,
                           std::uint32_t count) {
    while (count > 0) {
        const std::uint32_t stretch = count < kLongestStretch ? count : kLongestStretch;
        ring_mesh(mesh, playing, strikes, output, static_cast<int>(stretch));
        // The schedule came by value, so moving its pointers leaves the caller's alone; row and
        // column stay put.
        strikes.struck += stretch;
        strikes.level += stretch;
        output += stretch;
        count -= stretch;
    }
}

void ring_unstruck_stretches(RingingMesh& mesh, float playing, float* output, std::uint32_t count) {
    while (count > 0) {
        const std::uint32_t stretch = count < kLongestStretch ? count : kLongestStretch;
        ring_mesh_unstruck(mesh, playing, output, static_cast<int>(stretch));
        output += stretch;
        count -= stretch;
    }
}

void make_played_mesh(PlayedMesh& played) { set_lane_width(played.mesh, widest_lanes()); }

// The chosen lane width survives this, so the CPU need not be asked again.
void silence_played_mesh(PlayedMesh& played) { reset_ringing_mesh(played.mesh); }

void strike_played_mesh(PlayedMesh& played, float level, float row, float column) {
    strike_next_sample(played.mesh, level, row, column);
}
