// The struck mesh as a plugin plays it: the state kept from call to call,
// and the few things a plugin does to it (silence it, strike it before the
// next sample, ring it for a stretch of samples at a tension).
//
// The grid lives on a checkerboard of vectors (checkerboard/layout.h), each
// junction running as many half-steps ahead as the schedule lets it
// (checkerboard/schedule.h), so that the junctions of one colour are updated
// at once. Between calls the board stays in that skewed state: no pipeline
// is filled or drained per call, and a call of one sample costs about as
// much per sample as a long one. The output is the in-order step's, bit for
// bit; drain_to_grid gives the in-order grid for the tests.
#pragma once

#include "checkerboard/layout.h"
#include "checkerboard/loading.h"
#include "checkerboard/schedule.h"
#include "checkerboard/strikes.h"
#include "junction_grid.h"
#include "lane_width.h"
#include "strike_schedule.h"

struct RingingMesh {
    checkerboard::Board board;
    Mesh unused;  // the grid's fields that only strikes write (edges' own fields, corners)
    checkerboard::Loading recent[checkerboard::kStepsInFlight];  // [k - 1]: the loading k samples back
    int recent_alike;                      // recent[0 .. recent_alike - 1] are the same loading (there may be more)
    checkerboard::PendingStrikes pending;  // strike waves due in the next call's first half-steps
    int started;                           // samples rung since the board last held the grid, up to kStepsInFlight
    int until_quiet_check;                 // samples to play before looking for a quiet mesh again
    bool raised;                           // the board is a quiet mesh raised by 2^149
    // The usual state between calls: started and recent_alike at kStepsInFlight,
    // nothing pending, every recent[] the loading of steady_tension.
    bool steady;
    float steady_tension;
    LaneWidth lanes;
};

// Once, before anything else: the lane width to work in, four or what
// widest_lanes() answered (this asks the CPU nothing). Reset keeps it.
void set_lane_width(RingingMesh& mesh, LaneWidth lanes);

// Silence: every field of the grid 0.0, as reset_mesh leaves it.
void reset_ringing_mesh(RingingMesh& mesh);

// The mesh takes the given grid as its state before the next sample, and
// gives back the grid that the in-order steps would have left by now.
void load_grid(RingingMesh& mesh, const Mesh& grid);
void drain_to_grid(const RingingMesh& mesh, Mesh& grid);

// excite_mesh before the next sample's step, after any earlier calls for the
// same sample and before that sample's strike in ring_mesh's schedule. The
// waves wait for the next call (eight strikes' worth; beyond that the board
// settles into the grid, about a call of 15 samples, and takes them at once).
void strike_next_sample(RingingMesh& mesh, float level, float row, float column);

// Advances the mesh by `count` samples (0..kMaxRingSamples): for each sample
// i, the strike if struck[i], one step_mesh at `tension`, then output[i] =
// value of the pick-up junction. The same bits as ring_mesh_in_order on the
// grid, for any sequence of calls, tensions and lengths.
void ring_mesh(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count);

// Where no sample of a call strikes.
extern const StrikeSchedule kStrikesNever;

// ring_mesh with kStrikesNever, the same bits: no schedule is read, so a
// call of the usual kind does not look for strikes.
void ring_mesh_unstruck(RingingMesh& mesh, float tension, float* output, int count);
