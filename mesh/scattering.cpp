#include "scattering.h"

#include "edges.h"

JunctionLoading junction_loading(float tension) {
    // 72 / (64 T^2): a tension of 0.375 loads every junction with y = 8.
    const float tension_squared = tension * tension;
    const float y = 72.0f / (tension_squared * 64.0f);
    return JunctionLoading{y, y - 4.0f};
}

void scatter_junction(Mesh& mesh, int row, int column, float y, float y_minus_4) {
    Junction& here = mesh[row][column];

    float sum = ((here.from_east + here.from_west) + here.from_north) + here.from_south;
    const float loop_wave = here.from_loop * y_minus_4;
    sum = sum + loop_wave;

    // Widened before doubling, so 2 * sum cannot overflow; rounded once.
    const double sum_wide = static_cast<double>(sum);
    here.value = static_cast<float>((sum_wide + sum_wide) / static_cast<double>(y));

    // The waves sent west and north use the copies held from this junction's
    // previous scattering, not the inputs it has just summed.
    mesh[row][column + 1].from_west = here.value - here.from_east;
    mesh[row][column - 1].from_east = here.value - here.held_west;
    mesh[row + 1][column].from_north = here.value - here.from_south;
    mesh[row - 1][column].from_south = here.value - here.held_north;
    here.from_loop = here.value - here.from_loop;
    here.held_west = here.from_west;
    here.held_north = here.from_north;
}

void step_mesh(Mesh& mesh, float tension) {
    const JunctionLoading loading = junction_loading(tension);
    for (int row = kFirstInterior; row <= kLastInterior; ++row) {
        for (int column = kFirstInterior; column <= kLastInterior; ++column) {
            scatter_junction(mesh, row, column, loading.y, loading.y_minus_4);
        }
        // Must run here, between rows: the south rules of columns 1..5 have to
        // hand their waves back before row 6 scatters.
        reflect_edges(mesh, row);
    }
}
