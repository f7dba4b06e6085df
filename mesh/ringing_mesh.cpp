// The calls on a ringing mesh: each runs its samples' half-steps on the board
// (checkerboard/half_step.h), in eight lanes or four, and leaves the board
// skewed for the next call.

#include "ringing_mesh.h"

#include <cstdint>

#include "checkerboard/half_step.h"
#include "checkerboard/quiet.h"
#include "checkerboard/strikes.h"
#include "lanes.h"

namespace {

using namespace checkerboard;

// A quiet mesh is looked for at most this often: the scan reads the whole
// board, and a mesh dies away into subnormals over many thousand samples.
constexpr int kQuietCheckInterval = 1024;

constexpr int kPickupLane = kPickupRow >> 1;

// The same float, bit for bit (a NaN tension is the same only as itself).
inline bool same_bits(float a, float b) { return __builtin_memcmp(&a, &b, sizeof a) == 0; }

template <int C, bool kPartial, bool kRaised, bool kEveryValue = true, bool kMixedLoading = kPartial,
          bool kRoundingInstruction = false>
using Step = HalfStep<C, kPartial, kRaised, kEveryValue, kMixedLoading, kRoundingInstruction>;

// Runs a half-step in the given lanes.
template <LaneWidth kLanes, class AnyStep>
inline void in_width(const AnyStep& step) {
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    if constexpr (kLanes == LaneWidth::kEight) {
        step.eight_lanes();
    } else if constexpr (kLanes == LaneWidth::kFourAvx) {
        step.four_lanes_avx();
    } else if constexpr (kLanes == LaneWidth::kFourRounding) {
        step.four_lanes_sse41();
    } else {
        step.four_lanes();
    }
#else
    step.four_lanes();
#endif
}

// A quiet mesh in four lanes rounds with SSE4.1's instruction where the CPU
// has it (eight lanes round in their own way).
constexpr bool rounds_in_four_lanes(LaneWidth lanes) {
    return lanes == LaneWidth::kFourRounding || lanes == LaneWidth::kFourAvx;
}

// One half-step of colour C over the whole board, in the given width.
template <int C, LaneWidth kLanes>
inline void steady_half_step(Board& board, const Loading& loading, const LaneLoading& lane_loading) {
    bool unused = false;
    in_width<kLanes>(
        Step<C, false, false>{board.colour[C], board.colour[C ^ 1], loading, lane_loading, nullptr, unused});
}

// The same where some lanes finish an earlier call's step at its loading.
template <int C, LaneWidth kLanes>
inline void mixed_half_step(Board& board, const Loading& loading, const LaneLoading& lane_loading,
                            const InFlight& flight) {
    bool quiet = false;
    in_width<kLanes>(
        Step<C, false, false, true, true>{board.colour[C], board.colour[C ^ 1], loading, lane_loading, &flight, quiet});
}

// One half-step of colour C where only the elements in `flight` act.
template <int C>
inline void partial_half_step(Board& board, const Loading& loading, const InFlight& flight) {
    const LaneLoading lane_loading = splat(loading);
    bool quiet = false;
    Step<C, true, false>{board.colour[C], board.colour[C ^ 1], loading, lane_loading, &flight, quiet}.four_lanes();
}

// The pick-up junction's lane, read after each sample (a pointer: clang
// binds a reference to a vector element to a copy of it).
inline const float* pickup_of(const Board& board) {
    return reinterpret_cast<const float*>(
               &board.colour[colour_of(kPickupRow, kPickupColumn)].value[slot_of(kPickupColumn)][kPickupRow & 1]) +
           kPickupLane;
}

// A call's strikes where it has none: nothing to apply.
struct NoStrikes {
    static constexpr bool kMayStrike = false;
    static constexpr std::int32_t next_half_step = kNever;
    void apply(Board&, std::int32_t) {}
};

// The steps of earlier calls still under way, finished with their own
// loading: the board then holds the grid before the next sample.
void settle(RingingMesh& mesh) {
    if (mesh.raised) {
        lower_board(mesh.board);
        mesh.raised = false;
    }
    for (std::int32_t h = kEarliest; h < kLatest; ++h) {
        apply_pending(mesh.pending, mesh.board, h);
        const InFlight flight{h, h + 2 * mesh.started, h, mesh.recent};
        if (h & 1) {
            partial_half_step<1>(mesh.board, mesh.recent[0], flight);
        } else {
            partial_half_step<0>(mesh.board, mesh.recent[0], flight);
        }
    }
    // Strikes given for the next sample that no step has read yet: the
    // grid holds them before that sample as excite_mesh leaves it.
    for (int p = 0; p < mesh.pending.count; ++p) {
        const PendingStrike& strike = mesh.pending.strike[p];
        if (strike.half_step < kEarliest || strike.half_step >= kLatest)
            floats_of(mesh.board)[strike.at] += strike.wave;
    }
    mesh.pending.count = 0;
    mesh.started = 0;
    mesh.steady = false;
}

// Samples `from` to `count` - 1 with every element acting at one loading,
// not raised. Every value is stored only in the call's last sample, when
// each junction takes its last step of the call. The two half-steps are
// made once for the whole stretch, not once a sample.
template <LaneWidth kLanes, class Events>
__attribute__((always_inline)) inline void ring_stretch(Board& board, const Loading& loading,
                                                        const LaneLoading& lane_loading, Events& events, float* output,
                                                        int from, int count) {
    const float* const pickup = pickup_of(board);
    bool unused = false;
    int i = from;
    if (i < count - 1) {
        const Step<0, false, false, false> lean_even{board.colour[0], board.colour[1], loading,
                                                     lane_loading,    nullptr,         unused};
        const Step<1, false, false, false> lean_odd{board.colour[1], board.colour[0], loading,
                                                    lane_loading,    nullptr,         unused};
        while (i < count - 1) {
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
            if constexpr (kLanes == LaneWidth::kEight) {
                // Up to the next strike's sample, the waves handed on in registers.
                int until = count - 1;
                if (Events::kMayStrike && events.next_half_step != kNever) {
                    const int struck_sample = (events.next_half_step - kEarliest) / 2;
                    if (struck_sample < until) until = struck_sample;
                }
                if (until > i) {
                    eight_lanes_samples(lean_even, lean_odd, pickup, output + i, until - i);
                    i = until;
                    continue;
                }
            }
#endif
            const std::int32_t h = 2 * i + kEarliest;
            if (Events::kMayStrike && h == events.next_half_step) events.apply(board, h);
            in_width<kLanes>(lean_even);
            if (Events::kMayStrike && h + 1 == events.next_half_step) events.apply(board, h + 1);
            in_width<kLanes>(lean_odd);
            output[i] = *pickup;
            ++i;
        }
    }
    if (i < count) {
        const std::int32_t h = 2 * i + kEarliest;
        if (Events::kMayStrike && h == events.next_half_step) events.apply(board, h);
        steady_half_step<0, kLanes>(board, loading, lane_loading);
        if (Events::kMayStrike && h + 1 == events.next_half_step) events.apply(board, h + 1);
        steady_half_step<1, kLanes>(board, loading, lane_loading);
        output[i] = *pickup;
    }
}

// Raised samples from `from` on while the mesh stays quiet, the output
// lowered; the sample at which a value was not sure ends with the board
// lowered. Returns the next sample to play.
template <LaneWidth kLanes>
__attribute__((always_inline)) inline int ring_raised(RingingMesh& mesh, const Loading& loading,
                                                      const LaneLoading& lane_loading, float* output, int from,
                                                      int count) {
    Board& board = mesh.board;
    const float* const pickup = pickup_of(board);
    // The two raised half-steps made once for the call, as the steady ones.
    bool quiet = true;
    constexpr bool kRoundsFour = rounds_in_four_lanes(kLanes);
    const Step<0, false, true, true, false, kRoundsFour> raised_even{board.colour[0], board.colour[1], loading,
                                                                     lane_loading,    nullptr,         quiet};
    const Step<1, false, true, true, false, kRoundsFour> raised_odd{board.colour[1], board.colour[0], loading,
                                                                    lane_loading,    nullptr,         quiet};
    int i = from;
    for (; i < count; ++i) {
        in_width<kLanes>(raised_even);
        if (!quiet) {
            lower_board(board);
            steady_half_step<1, kLanes>(board, loading, lane_loading);
            output[i++] = *pickup;
            break;
        }
        in_width<kLanes>(raised_odd);
        if (!quiet) {
            lower_board(board);
            output[i++] = *pickup;
            break;
        }
        output[i] = lower_float(*pickup);
    }
    mesh.raised = quiet;
    return i;
}

// The call in full: `count` samples, each a half-step of either colour and
// the pick-up junction's value, whatever the state. Out of line, so that
// the usual call (ring_usual) keeps few registers and a small frame.
template <LaneWidth kLanes>
__attribute__((noinline)) void ring_board_in_full(RingingMesh& mesh, float tension, const StrikeSchedule& strikes,
                                                  float* output, int count) {
    Board& board = mesh.board;
    const Loading loading = make_loading(tension);
    const LaneLoading lane_loading = splat(loading);

    StrikeEvents events(strikes, count);
    if (events.any) strike_unused_fields(mesh.unused, events.at, strikes, count);

    // The first samples need masks while the board fills after a load,
    // per-lane loading while an earlier tension's steps finish, and the
    // strikes that the last call left pending.
    const bool masked = mesh.started < kStepsInFlight;
    const bool mixed = mesh.recent_alike < kStepsInFlight || !same_loading(mesh.recent[0], loading);
    const bool in_flight = masked || mixed || mesh.pending.count > 0;

    // Raised only without strikes (a strike's wave is not tiny) and at one
    // loading throughout.
    const bool plain_only = in_flight || events.next_half_step != kNever;
    if (mesh.raised && plain_only) {
        lower_board(board);
        mesh.raised = false;
    }
    if (mesh.until_quiet_check > 0) mesh.until_quiet_check -= count;  // stays above -kMaxRingSamples
    if (!mesh.raised && !plain_only && mesh.until_quiet_check <= 0) {
        // Not again for a while, at a loading that cannot be raised too.
        mesh.until_quiet_check = kQuietCheckInterval;
        if (raisable(loading) && died_away(board)) {
            raise_board(board);
            mesh.raised = true;
        }
    }

    const float* const pickup = pickup_of(board);
    int i = 0;
    if (in_flight) {
        // Strikes given between calls are read as late as half-step 13.
        const int head = mesh.pending.count > 0 ? kStepsInFlight + 1 : kStepsInFlight;
        const int partial = count < head ? count : head;
        for (; i < partial; ++i) {
            const std::int32_t h = 2 * i + kEarliest;
            const InFlight even{h, h + 2 * mesh.started, -kNever, mesh.recent};
            const InFlight odd{h + 1, h + 1 + 2 * mesh.started, -kNever, mesh.recent};
            apply_pending(mesh.pending, board, h);
            if (h == events.next_half_step) events.apply(board, h);
            if (masked) {
                partial_half_step<0>(board, loading, even);
            } else if (mixed) {
                mixed_half_step<0, kLanes>(board, loading, lane_loading, even);
            } else {
                steady_half_step<0, kLanes>(board, loading, lane_loading);
            }
            apply_pending(mesh.pending, board, h + 1);
            if (h + 1 == events.next_half_step) events.apply(board, h + 1);
            if (masked) {
                partial_half_step<1>(board, loading, odd);
            } else if (mixed) {
                mixed_half_step<1, kLanes>(board, loading, lane_loading, odd);
            } else {
                steady_half_step<1, kLanes>(board, loading, lane_loading);
            }
            output[i] = *pickup;
        }
    }
    if (mesh.raised) i = ring_raised<kLanes>(mesh, loading, lane_loading, output, i, count);
    ring_stretch<kLanes>(board, loading, lane_loading, events, output, i, count);

    carry_pending(mesh.pending, 2 * count + 1, count);
    events.carry_over(mesh.pending, board);

    const int shift = count < kStepsInFlight ? count : kStepsInFlight;
    const int alike = same_loading(mesh.recent[0], loading) ? mesh.recent_alike + shift : shift;
    mesh.recent_alike = alike < kStepsInFlight ? alike : kStepsInFlight;
    for (int k = kStepsInFlight - 1; k >= shift; --k) mesh.recent[k] = mesh.recent[k - shift];
    for (int k = 0; k < shift; ++k) mesh.recent[k] = loading;
    mesh.started = mesh.started + shift < kStepsInFlight ? mesh.started + shift : kStepsInFlight;
    mesh.steady = mesh.started == kStepsInFlight && mesh.recent_alike == kStepsInFlight && mesh.pending.count == 0;
    mesh.steady_tension = tension;
}

// The usual call on a raised quiet mesh, out of line so that the usual
// call on a ringing one keeps few registers.
template <LaneWidth kLanes>
__attribute__((noinline)) void ring_quiet_call(RingingMesh& mesh, float* output, int count) {
    if (mesh.until_quiet_check > 0) mesh.until_quiet_check -= count;  // as a call in full counts it
    const Loading& loading = mesh.recent[0];
    const LaneLoading lane_loading = splat(loading);
    const int from = ring_raised<kLanes>(mesh, loading, lane_loading, output, 0, count);
    NoStrikes none;
    ring_stretch<kLanes>(mesh.board, loading, lane_loading, none, output, from, count);
}

// Whether some sample of the call strikes.
inline bool any_struck(const StrikeSchedule& strikes, int count) {
    for (int i = 0; i < count; ++i) {
        if (strikes.struck[i]) return true;
    }
    return false;
}

// The usual call: the board full, the last five samples and this call at
// one tension, nothing pending (nor struck: the caller looks), and either a
// quiet mesh raised or no look for one due. Told apart before the width's
// call, so that any other goes in full without the usual call's frame.
inline bool usual_call(const RingingMesh& mesh, float tension, int count) {
    return mesh.steady && same_bits(tension, mesh.steady_tension) && (mesh.until_quiet_check > count || mesh.raised);
}

// The usual call is only its half-steps.
template <LaneWidth kLanes>
__attribute__((always_inline)) inline void ring_usual(RingingMesh& mesh, float* output, int count) {
    if (mesh.raised) {
        ring_quiet_call<kLanes>(mesh, output, count);
        return;
    }
    mesh.until_quiet_check -= count;
    const Loading& loading = mesh.recent[0];
    const LaneLoading lane_loading = splat(loading);
    NoStrikes none;
    ring_stretch<kLanes>(mesh.board, loading, lane_loading, none, output, 0, count);
}

// The usual call of one sample on a ringing mesh, a one-frame block's: its
// two half-steps without the longer call's loop and frame.
template <LaneWidth kLanes>
__attribute__((always_inline)) inline void ring_usual_sample(RingingMesh& mesh, float* output) {
    mesh.until_quiet_check -= 1;
    const Loading& loading = mesh.recent[0];
    const LaneLoading lane_loading = splat(loading);
    Board& board = mesh.board;
    // Both half-steps made before either runs, so the call keeps few registers.
    bool unused = false;
    const Step<0, false, false> even{board.colour[0], board.colour[1], loading, lane_loading, nullptr, unused};
    const Step<1, false, false> odd{board.colour[1], board.colour[0], loading, lane_loading, nullptr, unused};
    in_width<kLanes>(even);
    in_width<kLanes>(odd);
    *output = *pickup_of(board);
}

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
WIDE_LANES void ring_usual_sample_in_eight_lanes(RingingMesh& mesh, float* output) {
    ring_usual_sample<LaneWidth::kEight>(mesh, output);
}
WIDE_LANES void ring_usual_in_eight_lanes(RingingMesh& mesh, float* output, int count) {
    ring_usual<LaneWidth::kEight>(mesh, output, count);
}
WIDE_LANES void ring_in_eight_lanes(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output,
                                    int count) {
    ring_board_in_full<LaneWidth::kEight>(mesh, tension, strikes, output, count);
}
#endif

// Out of line, so that ring_mesh keeps a small frame for the calls in full.
// Each half-step is a call of its own in four lanes, so only the half-steps
// are compiled for SSE4.1 or AVX (four_lanes_sse41, four_lanes_avx).
template <LaneWidth kLanes>
__attribute__((noinline)) void ring_usual_sample_in_four_lanes(RingingMesh& mesh, float* output) {
    ring_usual_sample<kLanes>(mesh, output);
}
template <LaneWidth kLanes>
__attribute__((noinline)) void ring_usual_in_four_lanes(RingingMesh& mesh, float* output, int count) {
    ring_usual<kLanes>(mesh, output, count);
}

// ring_mesh in four lanes, knowing which.
template <LaneWidth kLanes>
inline void ring_in_four_lanes(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output,
                               int count, bool usual) {
    if (usual && count == 1 && !mesh.raised) {
        ring_usual_sample_in_four_lanes<kLanes>(mesh, output);
    } else if (usual) {
        ring_usual_in_four_lanes<kLanes>(mesh, output, count);
    } else {
        ring_board_in_full<kLanes>(mesh, tension, strikes, output, count);
    }
}

// ring_mesh, knowing whether its schedule may strike at all.
template <bool kMayStrike>
inline void ring_in_width(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    if (count <= 0) return;
    const bool usual = usual_call(mesh, tension, count) && (!kMayStrike || !any_struck(strikes, count));
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    if (mesh.lanes == LaneWidth::kEight) {
        if (usual && count == 1 && !mesh.raised) {
            ring_usual_sample_in_eight_lanes(mesh, output);
        } else if (usual) {
            ring_usual_in_eight_lanes(mesh, output, count);
        } else {
            ring_in_eight_lanes(mesh, tension, strikes, output, count);
        }
        return;
    }
    if (mesh.lanes == LaneWidth::kFourAvx) {
        ring_in_four_lanes<LaneWidth::kFourAvx>(mesh, tension, strikes, output, count, usual);
        return;
    }
#endif
    if (mesh.lanes == LaneWidth::kFourRounding) {
        ring_in_four_lanes<LaneWidth::kFourRounding>(mesh, tension, strikes, output, count, usual);
        return;
    }
    ring_in_four_lanes<LaneWidth::kFour>(mesh, tension, strikes, output, count, usual);
}

const bool kNeverStruck[kMaxRingSamples] = {};
const float kNoLevel = 0.0f;

}  // namespace

void set_lane_width(RingingMesh& mesh, LaneWidth lanes) { mesh.lanes = lanes; }

void reset_ringing_mesh(RingingMesh& mesh) {
    mesh.board = Board{};
    reset_mesh(mesh.unused);
    for (Loading& loading : mesh.recent) loading = Loading{};
    mesh.recent_alike = kStepsInFlight;
    mesh.pending.count = 0;
    mesh.started = 0;
    mesh.until_quiet_check = 0;
    mesh.raised = false;
    mesh.steady = false;
    mesh.steady_tension = 0.0f;
}

void load_grid(RingingMesh& mesh, const Mesh& grid) {
    reset_ringing_mesh(mesh);
    // Only the fields the mesh uses: an edge keeps its kept wave where a
    // field it has no use for would otherwise land (board_field).
    for (int r = 0; r < kMeshSize; ++r)
        for (int c = 0; c < kMeshSize; ++c)
            for (int f = 0; f < kFieldCount; ++f) {
                if (mesh_uses(f, r, c))
                    vector_of(mesh.board, kFields[f].board, r, c)[lane_of(r)] = grid[r][c].*kFields[f].grid;
            }
    for (int r = 0; r < kMeshSize; ++r)
        for (int c = 0; c < kMeshSize; ++c) mesh.unused[r][c] = grid[r][c];
}

void drain_to_grid(const RingingMesh& mesh, Mesh& grid) {
    RingingMesh settled = mesh;
    settle(settled);
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            grid[r][c] = settled.unused[r][c];
            for (int f = 0; f < kFieldCount; ++f) {
                if (mesh_uses(f, r, c)) {
                    grid[r][c].*kFields[f].grid = vector_of(settled.board, kFields[f].board, r, c)[lane_of(r)];
                }
            }
        }
    }
}

void strike_next_sample(RingingMesh& mesh, float level, float row, float column) {
    const StruckJunction at = struck_junction(row, column);
    if (!at.inside) return;
    // Each of the four waves is due when the struck junction reads it in the
    // next sample's step, or shows only in a drain where the step overwrites
    // it first. With no room left, the board settles and takes them at once.
    StrikeTarget targets[kMostTargets];
    const int target_count = strike_targets(at, targets);
    constexpr int kIncoming[] = {1, 2, 3, 4};  // from_east, from_west, from_north, from_south
    if (mesh.pending.count + 4 > kMostLooseStrikeWaves) settle(mesh);
    const float wave = strike_wave(level);
    for (const int f : kIncoming) {
        if (!mesh_uses(f, at.row, at.column)) {
            mesh.unused[at.row][at.column].*kFields[f].grid += wave;
            continue;
        }
        const Lanes& vector = vector_of(mesh.board, kFields[f].board, at.row, at.column);
        const float* target = reinterpret_cast<const float*>(&vector) + lane_of(at.row);
        std::int32_t due = kOverwritten;
        for (int t = 0; t < target_count; ++t) {
            if (targets[t].field == kFields[f].board) due = targets[t].first;
        }
        mesh.pending.strike[mesh.pending.count++] =
            PendingStrike{due, static_cast<std::int32_t>(target - floats_of(mesh.board)), wave};
        mesh.steady = false;
    }
}

const StrikeSchedule kStrikesNever{kNeverStruck, &kNoLevel, 0.0f, 0.0f};

void ring_mesh(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    ring_in_width<true>(mesh, tension, strikes, output, count);
}

void ring_mesh_unstruck(RingingMesh& mesh, float tension, float* output, int count) {
    ring_in_width<false>(mesh, tension, kStrikesNever, output, count);
}
