// How a note's hit lands on the skin, the way a drummer's does: a harder
// hit is a shorter contact (a narrower strike in time, so a brighter
// sound: the contact's shape filters the strike, and a short one passes
// more of the highs), and no two hits land on exactly the same spot.
//
// Pure arithmetic; the drum applies it at the one place where a note
// strikes. A full-velocity hit with no variation is the audio-triggered
// plugin's strike, bit for bit: one junction, one sample, the whole level.
#pragma once

#include <cstdint>

#include "junction_grid.h"

// ---- touch: how long the contact lasts ---------------------------------------

// 0 for the hardest hit (velocity 127, or any velocity with sensitivity 0)
// up to 1 for the softest, linear in the velocity in between. Sensitivity
// outside 0..1 is taken as the nearest end, NaN as 0.
float touch_softness(std::uint8_t velocity, float sensitivity);

// A beater stays on a slack skin longer than on a tight one: the softest
// hit's contact lasts this many periods of the skin's lowest mode, and the
// hardest hit's one sample.
constexpr float kSoftestContactPeriods = 0.7f;

// The lowest mode of the skin in cycles per internal sample against tension:
// about 6400 Hz x tension at 48 kHz (tools/drum_tuning measures it within a
// few per cent over the whole range, which is all a contact time needs).
constexpr float kLowestModePerTension = 0.1335f;

// No contact lasts longer (about 21 ms at 48 kHz, a period of the slackest
// skin); the same storage serves every hit.
constexpr int kLongestContact = 1024;

// Samples a contact of the given softness on a skin at `tension` lasts:
// 1 + softness x kSoftestContactPeriods periods of its lowest mode, to the
// nearest sample, at most kLongestContact. A tension of 0 or below, or NaN,
// is taken as the slackest skin.
int contact_samples(float softness, float tension);

// The share of the hit's level struck before sample `i` (0 .. samples - 1)
// of the contact: a parabola rising from and falling back to zero, as the
// force of a beater pressing into the skin and leaving it, scaled to a sum
// of 1. A contact of one sample strikes exactly 1.
float contact_share(int i, int samples);

// The contact of a hit of `softness` on a skin at `tension` whose beater
// touches again `second_touch` samples later (0: never): contact_samples,
// ended before the second touch, whose cancelling of the partial above the
// note needs it to land alone.
int hit_contact(float softness, float tension, std::uint32_t second_touch);

// ---- touch's loudness: what a contact takes off, made up -----------------------

// A contact filters the strike: a soft hit loses its highs and so more
// loudness than its level says. The loudness it loses is measured from the
// mesh (tools/drum_loudness) at these softnesses, evenly spaced from 0 to 1,
// for every note; between them the drum interpolates.
constexpr int kTouchSoftnesses = 9;
float touch_grid_softness(int k);

// The softness whose contact, unrounded, lasts as long as `contact` samples
// on a skin at `tension`: the axis the measured gains are interpolated along,
// so that a contact rounded to whole samples, or ended early, is made up as
// long as it is (0 for one sample; the inverse of contact_samples).
float contact_softness(int contact, float tension);

// The gain at a contact as long as `softness` says (contact_softness), on
// a skin at `tension` (second touch as in hit_contact), from the gains
// measured at the grid's softnesses (gains[0], the one-sample contact's,
// is 1): linear in contact_softness between the contacts the grid's
// softnesses give there, the last gain past the longest.
float touch_gain_at(const float (&gains)[kTouchSoftnesses], float softness, float tension, std::uint32_t second_touch);

// touch_gain_at for a contact of `contact` samples at `tension`; exactly 1
// for one sample, so that a full-velocity hit keeps its level bit for bit.
float contact_gain(const float (&gains)[kTouchSoftnesses], int contact, float tension, std::uint32_t second_touch);

// ---- variation: where each hit lands --------------------------------------------

// The share of a strike's level that each junction takes.
using StrikeShares = float[kMeshSize][kMeshSize];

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
// as excite_mesh takes them) and moved by `offset` to `shares`: the four
// junctions around the moved spot share it in proportion to nearness
// (bilinearly). What would land on the rim (rows and columns 0 and 7) from
// a strike aimed inside is dropped: the moved hit stays on the skin it was
// aimed at. A strike aimed at a corner or outside the grid adds nothing: a
// corner junction is not joined to the skin, as in the audio-triggered
// plugin.
void add_moved_strike(StrikeShares& shares, float row, float column, float weight, HitOffset offset);
