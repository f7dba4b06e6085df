/*
 * Turns a MIDI note into a complete description of its strike. prepare_note_strikes runs first and
 * does the costly work, filling shapes, tensions, gains and damping for every note and kit piece
 * from constant tables and the skin rate. plan_note then only selects among those tables, and the
 * plan it returns points into the NoteStrikes, which must stay in place while the plan is used.
 * plan_contact and touch_gain work from that plan, and touch_gain must be given the mode and note
 * the plan was made with.
 */
#include "note_strikes.h"

#include "note_gains.h"
#include "note_map.h"
#include "touch_gains.h"
#include "tuning_table.h"

namespace {

constexpr int kTuningPoints = static_cast<int>(sizeof kTuningTable / sizeof kTuningTable[0]);
// These tables are read by the same index as the points or pieces they belong to, so a length
// mismatch has to stop the build rather than pair gains wrongly.
static_assert(sizeof kTunedGain / sizeof kTunedGain[0] == kTuningPoints, "a gain for every tuning point");
static_assert(sizeof kKitGain / sizeof kKitGain[0] == kKitPieceCount, "a gain for every kit piece");
static_assert(sizeof kKitTouchGain / sizeof kKitTouchGain[0] == kKitPieceCount, "touch gains for every kit piece");
static_assert(sizeof kKitMuffleT60 / sizeof kKitMuffleT60[0] == kKitPieceCount, "a muffle for every kit piece");

// Linear interpolation in a rising table of `count` x values.
float interpolated(const float* x, const float* y, int count, float at) {
    // The negated tests send NaN to the first value and hold the end values outside the table. A
    // table of one point returns here or on the next line, so the division below always has two
    // neighbours. `count` must be at least 1.
    if (!(at > x[0])) return y[0];
    if (!(at < x[count - 1])) return y[count - 1];
    int upper = 1;
    while (upper < count - 1 && x[upper] < at) ++upper;
    // The x values must rise strictly, or this divides by zero.
    const float along = (at - x[upper - 1]) / (x[upper] - x[upper - 1]);
    return y[upper - 1] + along * (y[upper] - y[upper - 1]);
}

// Interpolated among the points struck the same way as `tension`: the soft
// beater's below kLowEndTension, the single junction's from there on.
float tuned_gain(float tension) {
    float tensions[kTuningPoints];
    // Doubles as "not found yet": if no point reaches kLowEndTension, the lower run is the whole
    // table.
    int first_single = kTuningPoints;
    for (int i = 0; i < kTuningPoints; ++i) {
        tensions[i] = kTuningTable[i].tension;
        if (first_single == kTuningPoints && !(tensions[i] < kLowEndTension)) first_single = i;
    }
    // The two runs are never blended. Just below kLowEndTension the gain stays at the last soft
    // beater point instead of sliding towards a gain measured with another strike.
    if (tension < kLowEndTension) return interpolated(tensions, kTunedGain, first_single, tension);
    return interpolated(tensions + first_single, kTunedGain + first_single, kTuningPoints - first_single, tension);
}

// Away from the rim, a mallet gives its centre 1/3 and four neighbours 1/6 each; a hand gives the
// centre 1/4, the sides 1/8 and the diagonals 1/16.
StrikeShape piece_shape(const KitPiece& piece) {
    switch (piece.beater) {
        case Beater::kStick: return single_junction(piece.row, piece.column);
        case Beater::kMallet: return beater_footprint(piece.row, piece.column, 1);
        case Beater::kHand: return beater_footprint(piece.row, piece.column, 2);
        case Beater::kSoftBeater: break;
    }
    return lowest_mode_shape();
}

}  // namespace

void prepare_note_strikes(NoteStrikes& strikes, double skin_rate) {
    // Row-major, as plan_note computes its index: junction 10 is row 1, column 2.
    for (int i = 0; i < kJunctionCount; ++i) strikes.junction[i] = single_junction(i / kMeshSize, i % kMeshSize);
    strikes.lowest_mode = lowest_mode_shape();
    strikes.slack_tuned =
        single_junction(static_cast<int>(kSlackTunedJunction.row), static_cast<int>(kSlackTunedJunction.column));
    strikes.tight_tuned =
        single_junction(static_cast<int>(kTightTunedJunction.row), static_cast<int>(kTightTunedJunction.column));
    // Must come before the loop below, which reads the playable flags and tensions.
    tune_notes(strikes.tuned, skin_rate);
    for (int note = 0; note < kMidiNotes; ++note) {
        strikes.tuned_gain[note] = strikes.tuned.playable[note] ? tuned_gain(strikes.tuned.tension[note]) : 0.0f;
        // Cleared for every note before the kit loop writes its indexes; notes no piece claims
        // keep -1.
        strikes.piece_of_note[note] = -1;
    }
    for (int p = 0; p < kKitPieceCount; ++p) {
        const KitPiece& piece = kKitPieces[p];
        // In cycles per skin sample: 60 Hz at 48000 is 0.00125.
        const double frequency = skin_rate > 0.0 ? piece.lowest_mode_hz / skin_rate : 0.0;
        // Preset so that the value stored below is defined even for a piece that cannot be played.
        float tension = 0.0f;
        strikes.piece_playable[p] = tension_for_frequency(frequency, tension);
        strikes.piece_tension[p] = tension;
        strikes.piece_second_touch[p] =
            piece.beater == Beater::kSoftBeater && strikes.piece_playable[p] ? second_touch_delay(frequency) : 0;
        strikes.piece_shape[p] = piece_shape(piece);
        strikes.piece_damping[p] = muffle_per_sample(kKitMuffleT60[p], skin_rate);
        // If two pieces name the same note, the later one in the table gets it.
        strikes.piece_of_note[piece.note] = p;
    }
}

float muffle_per_sample(double t60, double skin_rate) {
    // NaN in either argument also ends here, as no damping.
    if (!(t60 > 0.0) || !(skin_rate > 0.0)) return 1.0f;
    // e^x for x = ln(10^-3) / (t60 x rate), without the maths library: x
    // halved until it is tiny, its series to x^4 (the next term is under
    // 1e-17 there), then squared back.
    constexpr double kLnThousandth = -6.907755278982137;
    // For 0.05 s at 48000 this is -6.9078 / 2400 = -0.002878. Two halvings bring it to -0.00072,
    // and squaring the series twice gives about 0.99713.
    double x = kLnThousandth / (t60 * skin_rate);
    int halvings = 0;
    // The cap bounds the loop: a finite double is below 2^1024 in size, so 1034 halvings are
    // enough.
    while (x < -1e-3 && halvings < 1100) {
        x /= 2.0;
        ++halvings;
    }
    double factor = 1.0 + x * (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0)));
    for (int i = 0; i < halvings; ++i) factor *= factor;
    return static_cast<float>(factor);
}

float junction_gain(int index, float tension) {
    float column[kJunctionGainTensions];
    // The table is stored by tension first, so one junction's gains are gathered into a contiguous
    // array for interpolated. `index` is not checked.
    for (int t = 0; t < kJunctionGainTensions; ++t) column[t] = kJunctionGain[t][index];
    return interpolated(kJunctionGainTension, column, kJunctionGainTensions, tension);
}

// `plan` is written only when the result is true. `note` indexes the tables unchecked, so it must
// be below kMidiNotes.
bool plan_note(const NoteStrikes& strikes, DrumNoteMode mode, std::uint8_t note, float level, float tension,
               StrikePlan& plan, bool with_gain) {
    switch (mode) {
        case WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION: {
            const NoteJunction at = note_junction(note);
            const int index = static_cast<int>(at.row) * kMeshSize + static_cast<int>(at.column);
            plan = StrikePlan{&strikes.junction[index],
                              level * (with_gain ? junction_gain(index, tension) : 1.0f),
                              tension,
                              0,
                              kOneSkinGroup,
                              true,
                              1.0f};
            return true;
        }
        case WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH: {
            if (!strikes.tuned.playable[note]) return false;
            const float tuned = strikes.tuned.tension[note];
            const std::uint32_t touch = strikes.tuned.second_touch[note];
            // The second touch is tested first because a note that has one is played by the soft
            // beater, whatever its tension.
            const StrikeShape* shape = touch > 0                        ? &strikes.lowest_mode
                                       : tuned < kJunctionSwitchTension ? &strikes.slack_tuned
                                                                        : &strikes.tight_tuned;
            plan = StrikePlan{shape,
                              level * (with_gain ? strikes.tuned_gain[note] : 1.0f),
                              tuned,
                              touch,
                              kFirstTunedGroup + note,
                              false,
                              1.0f};
            return true;
        }
        case WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT: {
            const int p = strikes.piece_of_note[note];
            if (p < 0 || !strikes.piece_playable[p]) return false;
            // Pieces without a shared group are numbered after all the shared ones, so they choke
            // only themselves as long as shared group numbers stay below kKitPieceCount.
            const int group = kKitPieces[p].choke_group == kOwnGroup ? kFirstKitGroup + kKitPieceCount + p
                                                                     : kFirstKitGroup + kKitPieces[p].choke_group;
            plan = StrikePlan{&strikes.piece_shape[p],
                              level * (with_gain ? kKitGain[p] : 1.0f),
                              strikes.piece_tension[p],
                              strikes.piece_second_touch[p],
                              group,
                              false,
                              strikes.piece_damping[p]};
            return true;
        }
        case WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES: break;
    }
    return false;
}

int plan_contact(const StrikePlan& plan, float softness) {
    return hit_contact(softness, plan.tension, plan.second_touch);
}

float touch_gain(const NoteStrikes& strikes, DrumNoteMode mode, std::uint8_t note, const StrikePlan& plan,
                 int contact) {
    if (contact <= 1) return 1.0f;
    switch (mode) {
        case WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION: {
            // Between the two measured tensions around the skin's, each at the
            // contact's own length in periods of its lowest mode.
            const NoteJunction at = note_junction(note);
            const int index = static_cast<int>(at.row) * kMeshSize + static_cast<int>(at.column);
            // Converted once at the skin's own tension, so that both neighbouring tables are read
            // at the same softness rather than the same number of samples.
            const float softness = contact_softness(contact, plan.tension);
            int upper = 1;
            while (upper < kTouchGainTensions - 1 && kTouchGainTension[upper] < plan.tension) ++upper;
            const float low = kTouchGainTension[upper - 1], high = kTouchGainTension[upper];
            const float below = touch_gain_at(kJunctionTouchGain[upper - 1][index], softness, low, 0);
            const float above = touch_gain_at(kJunctionTouchGain[upper][index], softness, high, 0);
            // Only a tension at or below the table's first, or NaN, returns here, since the search
            // leaves `low` under any other. A tension of 0.1 lies between 0.08512 and 0.1042 and
            // takes 78 % of the step from `below` to `above`.
            if (!(plan.tension > low)) return below;
            if (!(plan.tension < high)) return above;
            return below + (plan.tension - low) / (high - low) * (above - below);
        }
        case WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH:
            return contact_gain(kTunedTouchGain[note], contact, plan.tension, plan.second_touch);
        case WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT: {
            const int p = strikes.piece_of_note[note];
            return p < 0 ? 1.0f : contact_gain(kKitTouchGain[p], contact, plan.tension, plan.second_touch);
        }
        case WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES: break;
    }
    return 1.0f;
}
