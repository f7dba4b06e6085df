// Where and how widely a strike lands: a few junctions, each taking a share
// of the strike's level. A stick lands on one junction; a soft beater's
// footprint spreads over its neighbours; a strike in the shape of the skin's
// lowest mode puts the energy into that mode and little into the partials
// above it, which is what lets a slack skin sound its own pitch first.
#pragma once

#include "junction_grid.h"

struct PlayedMesh;

struct StrikePoint {
    int row;
    int column;
    float weight;  // share of the strike's level; the shares of a shape sum to 1
};

// The widest shape is the lowest mode over the 36 interior junctions.
constexpr int kMaxStrikePoints = (kLastInterior - kFirstInterior + 1) * (kLastInterior - kFirstInterior + 1);

struct StrikeShape {
    int count;
    StrikePoint points[kMaxStrikePoints];
};

// One junction, all of the level.
StrikeShape single_junction(int row, int column);

// A beater of `radius` junctions (0: one junction; 1: the junction and its
// four neighbours at half its weight; 2: the eight around it too, at a
// quarter), centred on (row, column), clipped to the grid.
StrikeShape beater_footprint(int row, int column, int radius);

// Every interior junction, weighted sin(pi r / 7) sin(pi c / 7): the shape
// of the lowest mode of a skin held at its rim.
StrikeShape lowest_mode_shape();

// `mix` of `a` with 1 - mix of `b`, junction by junction (mix in 0..1).
StrikeShape blended(const StrikeShape& a, const StrikeShape& b, float mix);

// Strikes every junction of the shape at its share of `level`, before the
// next sample's step.
void strike_shaped(PlayedMesh& mesh, const StrikeShape& shape, float level);
