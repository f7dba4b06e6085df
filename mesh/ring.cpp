/*
 * Plays the plain grid sample by sample, reading a level only where its sample strikes; a count of
 * zero changes nothing.
 */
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
