#include "junction_grid.h"

namespace {

// Truncating a float toward zero lands inside 0..7 exactly when the float lies
// strictly between -1 and 8. NaN fails both comparisons.
bool strikes_inside_grid(float coordinate) {
    return coordinate > -1.0f && coordinate < static_cast<float>(kMeshSize);
}

}  // namespace

void reset_mesh(Mesh& mesh) {
    for (auto& row : mesh) {
        for (Junction& junction : row) {
            junction = Junction{};
        }
    }
}

void excite_mesh(Mesh& mesh, float level, float row, float column) {
    if (!strikes_inside_grid(row) || !strikes_inside_grid(column)) {
        return;
    }
    Junction& struck = mesh[static_cast<int>(row)][static_cast<int>(column)];

    // The strike's wave is 112.5 / 64 of the level, formed in this order so
    // that it rounds the same way on every platform.
    const float doubled_over_16 = (level + level) / 16.0f;
    const float wave = (112.5f * doubled_over_16) / 8.0f;

    struck.from_east += wave;
    struck.from_west += wave;
    struck.from_north += wave;
    struck.from_south += wave;
}
