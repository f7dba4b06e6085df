// How a note's hit lands on the skin, the way a drummer's does: a harder
// hit is a smaller, harder contact (a narrower strike footprint, so a
// brighter sound), and no two hits land on exactly the same spot.
//
// Pure arithmetic on the strike's coordinates; the drum applies it at the
// one place where a note strikes. A full-velocity hit with no variation is
// the single-junction strike of the audio-triggered plugin, bit for bit.
#pragma once

#include <cstdint>

#include "junction_grid.h"

// The share of a strike's level that each junction takes.
using StrikeShares = float[kMeshSize][kMeshSize];

// 0 for the hardest hit (velocity 127, or any velocity with sensitivity 0)
// up to 1 for the softest, linear in the velocity in between.
float touch_softness(std::uint8_t velocity, float sensitivity);

// The footprint's half-width in junctions: 1 (the struck junction alone)
// for the hardest hit, 1 + kSoftestWidening for the softest.
constexpr float kSoftestWidening = 1.5f;

// Where one hit lands relative to the aimed junction, in junctions.
struct HitOffset {
    float rows;
    float columns;
};

// At variation 1 a hit lands up to this far from the aimed junction along
// each axis; the offset scales with the variation, 0 none at all.
constexpr float kWidestMove = 0.5f;

// The offset of hit number `hit` (counted from activation): a hash of the
// count, the same on every run, spread evenly over +-variation x kWidestMove
// per axis. Variation outside 0..1 is taken as the nearest end, NaN as 0.
HitOffset hit_offset(std::uint32_t hit, float variation);

// Adds `weight` of a strike aimed at (row, column) (truncated toward zero,
// as excite_mesh takes them) to `shares`, spread by the softness and moved
// by the offset: per axis a triangle of half-width 1 + kSoftestWidening x
// softness centred on the moved spot, weighed at each junction and scaled to
// a sum of 1 over every row and column it reaches, the rim's outside
// included, so that a footprint reaching past the rim loses that part. A
// strike aimed at a corner or outside the grid adds nothing: a corner
// junction is not joined to the skin, as in the audio-triggered plugin.
void add_touched_strike(StrikeShares& shares, float row, float column, float weight, float softness,
                        HitOffset offset);
