// From a note to a StrikePlan, in the three note modes that play the voice
// pool: where the note strikes, with what beater, on which skin and how
// loud, its per-note gain included (note_gains.h, measured from the mesh by
// tools/drum_loudness so that every note sounds about equally loud at
// velocity 127). Tables filled once, when the instance is made, for the rate
// the skins run at.
#pragma once

#include <cstdint>

#include "drum_ports.h"
#include "junction_grid.h"
#include "kit_pieces.h"
#include "strike_shape.h"
#include "tuned_notes.h"
#include "voices.h"

constexpr int kJunctionCount = kMeshSize * kMeshSize;

// The tensions at which the gains of notes choosing the junction are
// measured, from the tension control's lowest to its highest, evenly spaced
// in pitch (a ratio of about 1.5 from one to the next).
constexpr int kJunctionGainTensions = 12;
constexpr float kJunctionGainTension[kJunctionGainTensions] = {
    0.005f, 0.007496f, 0.01124f, 0.01685f, 0.02526f, 0.03787f, 0.05677f, 0.08512f, 0.1276f, 0.1913f, 0.2868f, 0.43f};

// The tensions at which the touch gains of notes choosing the junction are
// measured: twice as fine as the gains' (a ratio of about 1.22), and finer
// again at the top, since what a contact takes off changes faster with
// tension than the loudness itself.
constexpr int kTouchGainTensions = 24;
constexpr float kTouchGainTension[kTouchGainTensions] = {0.005f,   0.006122f, 0.007496f, 0.009179f, 0.01124f, 0.01376f,
                                                         0.01685f, 0.02063f,  0.02526f,  0.03093f,  0.03787f, 0.04637f,
                                                         0.05677f, 0.06951f,  0.08512f,  0.1042f,   0.1276f,  0.1562f,
                                                         0.1913f,  0.2342f,   0.2868f,   0.3512f,   0.3886f,  0.43f};

// The rate of the skins the per-note gains were measured at.
constexpr double kMeasuredSkinRate = 48000.0;

struct NoteStrikes {
    StrikeShape junction[kJunctionCount];  // notes choose the junction: one junction each
    StrikeShape lowest_mode;               // the soft beater
    StrikeShape slack_tuned;               // tuned notes above the low end
    StrikeShape tight_tuned;
    TunedNotes tuned;
    float tuned_gain[kMidiNotes];
    StrikeShape piece_shape[kKitPieceCount];
    float piece_tension[kKitPieceCount];
    std::uint32_t piece_second_touch[kKitPieceCount];
    float piece_damping[kKitPieceCount];  // muffle_per_sample of the piece's muffle, from note_gains.h
    bool piece_playable[kKitPieceCount];
    int piece_of_note[kMidiNotes];  // -1: a note the kit leaves silent
};

// Instantiation thread.
void prepare_note_strikes(NoteStrikes& strikes, double skin_rate);

// The factor a muffled voice's output is multiplied by once a skin sample,
// taking it down 60 dB in `t60` seconds: 10^(-3 / (t60 x rate)), computed
// once per piece, the same on every CPU. 1 where `t60` is 0, an undamped
// piece.
float muffle_per_sample(double t60, double skin_rate);

// The gain of a strike at junction `index` (0..63, row-major) at `tension`,
// interpolated in the measured table; 0 at the corners.
float junction_gain(int index, float tension);

// The plan for a note of strike level `level` (velocity applied) in `mode`
// (1, 2 or 3), with the tension control at `tension`; false when the note
// does not sound. `with_gain` false leaves the per-note gain out (the
// loudness tool measures with it off).
bool plan_note(const NoteStrikes& strikes, DrumNoteMode mode, std::uint8_t note, float level, float tension,
               StrikePlan& plan, bool with_gain = true);

// The contact of a hit of `softness` (touch_softness) under `plan`: its
// skin's tension, ended before the soft beater's second touch.
int plan_contact(const StrikePlan& plan, float softness);

// The gain that gives a hit of `contact` samples under `plan` (note `note`
// of `mode`) the loudness of a one-sample hit at its level, so that every
// velocity sounds as loud as the velocity curve says however long its
// contact: interpolated in touch_gains.h, measured from the mesh for every
// note (by junction and tension, tuned note, kit piece) at
// kMeasuredSkinRate. Exactly 1 for a one-sample contact.
float touch_gain(const NoteStrikes& strikes, DrumNoteMode mode, std::uint8_t note, const StrikePlan& plan, int contact);

// The choke groups the plans use: one skin for notes choosing the junction,
// one per note for tuned notes, one per kit piece or shared choke group.
constexpr int kOneSkinGroup = 0;
constexpr int kFirstTunedGroup = 1;
constexpr int kFirstKitGroup = kFirstTunedGroup + kMidiNotes;
