#include "ring.h"
#include "scattering.h"

void ring_mesh_in_order(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    for (int i = 0; i < count; ++i) {
        if (strikes.struck[i]) {
            excite_mesh(mesh, strikes.level[i], strikes.row, strikes.column);
        }
        step_mesh(mesh, tension);
        output[i] = mesh[kPickupRow][kPickupColumn].value;
    }
}

// Below this many samples the checkerboard's fill and drain cost more than the
// in-order steps they replace.
constexpr int kShortestCheckerboardRing = 8;

void ring_mesh(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    if (count < kShortestCheckerboardRing) {
        ring_mesh_in_order(mesh, tension, strikes, output, count);
    } else {
        ring_mesh_checkerboard(mesh, tension, strikes, output, count);
    }
}
