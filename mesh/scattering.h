// One sample of the mesh: the loaded four-port scattering of the 36 interior
// junctions, in place and in row order, with the edge pass after each row.
#pragma once

#include "junction_grid.h"

// Total admittance y of a junction (four unit branches plus its loading loop)
// and the loop's share of it, y - 4. Both depend only on the tension.
struct JunctionLoading {
    float y;
    float y_minus_4;
};

JunctionLoading junction_loading(float tension);

// Scatter interior junction (row, column) in place: sum its incoming waves,
// form its value and send the outgoing waves to its four neighbours.
void scatter_junction(Mesh& mesh, int row, int column, float y, float y_minus_4);

// Advance the grid by one sample at the given tension.
void step_mesh(Mesh& mesh, float tension);
