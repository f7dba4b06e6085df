#include "edges.h"

void reflect_edges(Mesh& mesh, int index) {
    const int j = index;

    // The west and north neighbours form their outgoing wave from the held
    // copy, so those rules refresh the held copy too.
    Junction& west_edge = mesh[j][0];
    const float from_west_edge = west_edge.from_west;
    west_edge.from_west = -west_edge.from_east;
    mesh[j][1].held_west = from_west_edge;
    mesh[j][1].from_west = from_west_edge;

    Junction& east_edge = mesh[j][kMeshSize - 1];
    const float from_east_edge = east_edge.from_east;
    east_edge.from_east = -east_edge.from_west;
    mesh[j][kLastInterior].from_east = from_east_edge;

    Junction& north_edge = mesh[0][j];
    const float from_north_edge = north_edge.from_north;
    north_edge.from_north = -north_edge.from_south;
    mesh[1][j].held_north = from_north_edge;
    mesh[1][j].from_north = from_north_edge;

    Junction& south_edge = mesh[kMeshSize - 1][j];
    const float from_south_edge = south_edge.from_south;
    south_edge.from_south = -south_edge.from_north;
    mesh[kLastInterior][j].from_south = from_south_edge;
}
