// The junction grid of an 8 by 8 rectilinear waveguide mesh, and the strike
// that puts energy into it. Knows nothing of any plugin host.
#pragma once

#include <cfloat>

// Every operation on the grid is rounded to single precision on its own. A
// platform that evaluates float expressions in wider registers (x87) would
// produce different bits, so refuse to build there.
static_assert(FLT_EVAL_METHOD == 0, "mesh arithmetic needs plain single-precision evaluation");

// The eight waves and values one junction holds, in this order.
struct Junction {
    float value;       // junction value from its last scattering
    float from_east;   // wave arriving from (r, c+1)
    float from_west;   // wave arriving from (r, c-1)
    float from_north;  // wave arriving from (r-1, c)
    float from_south;  // wave arriving from (r+1, c)
    float from_loop;   // wave on the junction's own loading loop
    float held_west;   // the from_west its last scattering took up
    float held_north;  // the from_north its last scattering took up
};

constexpr int kMeshSize = 8;       // rows and columns, edges and corners included
constexpr int kFirstInterior = 1;  // interior junctions are rows and columns 1..6
constexpr int kLastInterior = 6;
constexpr int kPickupRow = 2;  // the junction whose value is the output
constexpr int kPickupColumn = 1;

// Row-major: mesh[row][column]; north is row - 1, west is column - 1.
using Mesh = Junction[kMeshSize][kMeshSize];

// The wave a strike of the given level adds to each incoming wave of the
// struck junction: 112.5 / 64 of the level, formed in this order so that it
// rounds the same way on every platform.
inline float strike_wave(float level) {
    const float doubled_over_16 = (level + level) / 16.0f;
    return (112.5f * doubled_over_16) / 8.0f;
}

// Every field of every junction to 0.0.
void reset_mesh(Mesh& mesh);

// The junction that strike coordinates land on: each truncated toward zero.
// `inside` is false when either falls outside 0..7 (NaN and infinities
// included); such a strike has no junction to act on and is ignored.
struct StruckJunction {
    int row;
    int column;
    bool inside;
};
StruckJunction struck_junction(float row, float column);

// Strike junction (row, column), the coordinates truncated toward zero, by
// adding the same wave to its four incoming waves. A strike whose truncated
// coordinates fall outside 0..7 (NaN and infinities included) is ignored.
void excite_mesh(Mesh& mesh, float level, float row, float column);
