// The 24 edge junctions close the mesh: each keeps the wave its interior
// neighbour sends out for one sample, sign-inverted, then hands it back.
#pragma once

#include "junction_grid.h"

// The west and east rules of row `index` and the north and south rules of
// column `index`, for index 1..6. Corners are never touched.
void reflect_edges(Mesh& mesh, int index);
