#include "junction_grid.h"

namespace {

// Truncating a float toward zero lands inside 0..7 exactly when the float lies
// strictly between -1 and 8. NaN fails both comparisons.
bool strikes_inside_grid(float coordinate) { return coordinate > -1.0f && coordinate < static_cast<float>(kMeshSize); }

}  // namespace

void reset_mesh(Mesh& mesh) {
    for (auto& row : mesh) {
        for (Junction& junction : row) {
            junction = Junction{};
        }
    }
}

StruckJunction struck_junction(float row, float column) {
    if (!strikes_inside_grid(row) || !strikes_inside_grid(column)) {
        return StruckJunction{0, 0, false};
    }
    return StruckJunction{static_cast<int>(row), static_cast<int>(column), true};
}

void excite_mesh(Mesh& mesh, float level, float row, float column) {
    const StruckJunction at = struck_junction(row, column);
    if (!at.inside) {
        return;
    }
    Junction& struck = mesh[at.row][at.column];
    const float wave = strike_wave(level);
    struck.from_east += wave;
    struck.from_west += wave;
    struck.from_north += wave;
    struck.from_south += wave;
}
