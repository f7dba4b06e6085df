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

template <int C, bool kPartial, bool kRaised, bool kEveryValue = true, bool kMixedLoading = kPartial,
          bool kRoundingInstruction = false>
using Step = HalfStep<C, kPartial, kRaised, kEveryValue, kMixedLoading, kRoundingInstruction>;

// Runs a half-step in eight lanes or in four.
template <bool kWide, class AnyStep>
inline void in_width(const AnyStep& step) {
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    if constexpr (kWide) {
        step.eight_lanes();
        return;
    }
#endif
    step.four_lanes();
}

// One half-step of colour C over the whole board, in the given width (a
// raised one in four lanes rounding with an instruction if kRounds).
template <int C, bool kRaised, bool kWide, bool kRounds = false>
inline void steady_half_step(Board& board, const Loading& loading, const LaneLoading& lane_loading, bool& quiet) {
    in_width<kWide>(
        Step < C, false, kRaised, true, false,
        kRaised && kRounds && !kWide > {board.colour[C], board.colour[C ^ 1], loading, lane_loading, nullptr, quiet});
}

// The same where some lanes finish an earlier call's step at its loading.
template <int C, bool kWide>
inline void mixed_half_step(Board& board, const Loading& loading, const LaneLoading& lane_loading,
                            const InFlight& flight) {
    bool quiet = false;
    in_width<kWide>(
        Step<C, false, false, true, true>{board.colour[C], board.colour[C ^ 1], loading, lane_loading, &flight, quiet});
}

// One half-step of colour C where only the elements in `flight` act.
template <int C>
inline void partial_half_step(Board& board, const Loading& loading, const InFlight& flight) {
    const LaneLoading lane_loading = splat(loading);
    bool quiet = false;
    Step<C, true, false>{board.colour[C], board.colour[C ^ 1], loading, lane_loading, &flight, quiet}.four_lanes();
}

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
}

// The call itself: `count` samples, each a half-step of either colour and
// the pick-up junction's value. kRounds: four lanes with SSE4.1's rounding.
template <bool kWide, bool kRounds = false>
__attribute__((always_inline)) inline void ring_board(RingingMesh& mesh, float tension, const StrikeSchedule& strikes,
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
    if (!mesh.raised && !plain_only && mesh.until_quiet_check <= 0 && raisable(loading)) {
        mesh.until_quiet_check = kQuietCheckInterval;
        if (died_away(board)) {
            raise_board(board);
            mesh.raised = true;
        }
    }

    // The pick-up junction's lane, read after each sample (a pointer: clang
    // binds a reference to a vector element to a copy of it).
    const float* const pickup =
        reinterpret_cast<const float*>(&vector_of(board, &Colour::value, kPickupRow, kPickupColumn)) + kPickupLane;
    int i = 0;
    if (in_flight) {
        // Strikes given between calls are read as late as half-step 13.
        const int head = mesh.pending.count > 0 ? kStepsInFlight + 1 : kStepsInFlight;
        const int partial = count < head ? count : head;
        bool unused = false;
        for (; i < partial; ++i) {
            const std::int32_t h = 2 * i + kEarliest;
            const InFlight even{h, h + 2 * mesh.started, -kNever, mesh.recent};
            const InFlight odd{h + 1, h + 1 + 2 * mesh.started, -kNever, mesh.recent};
            apply_pending(mesh.pending, board, h);
            if (h == events.next_half_step) events.apply(board, h);
            if (masked) {
                partial_half_step<0>(board, loading, even);
            } else if (mixed) {
                mixed_half_step<0, kWide>(board, loading, lane_loading, even);
            } else {
                steady_half_step<0, false, kWide>(board, loading, lane_loading, unused);
            }
            apply_pending(mesh.pending, board, h + 1);
            if (h + 1 == events.next_half_step) events.apply(board, h + 1);
            if (masked) {
                partial_half_step<1>(board, loading, odd);
            } else if (mixed) {
                mixed_half_step<1, kWide>(board, loading, lane_loading, odd);
            } else {
                steady_half_step<1, false, kWide>(board, loading, lane_loading, unused);
            }
            output[i] = *pickup;
        }
    }
    if (mesh.raised) {
        bool quiet = true;
        for (; i < count; ++i) {
            steady_half_step<0, true, kWide, kRounds>(board, loading, lane_loading, quiet);
            if (!quiet) {
                lower_board(board);
                bool unused = false;
                steady_half_step<1, false, kWide>(board, loading, lane_loading, unused);
                output[i++] = *pickup;
                break;
            }
            steady_half_step<1, true, kWide, kRounds>(board, loading, lane_loading, quiet);
            if (!quiet) {
                lower_board(board);
                output[i++] = *pickup;
                break;
            }
            output[i] = lower_float(*pickup);
        }
        mesh.raised = quiet;
    }
    // Every value is stored only in the call's last sample, when each
    // junction takes its last step of the call. The two half-steps are made
    // once for the whole stretch, not once a sample.
    bool unused = false;
    if (i < count - 1) {
        const Step<0, false, false, false> lean_even{board.colour[0], board.colour[1], loading,
                                                     lane_loading,    nullptr,         unused};
        const Step<1, false, false, false> lean_odd{board.colour[1], board.colour[0], loading,
                                                    lane_loading,    nullptr,         unused};
        for (; i < count - 1; ++i) {
            const std::int32_t h = 2 * i + kEarliest;
            if (h == events.next_half_step) events.apply(board, h);
            in_width<kWide>(lean_even);
            if (h + 1 == events.next_half_step) events.apply(board, h + 1);
            in_width<kWide>(lean_odd);
            output[i] = *pickup;
        }
    }
    if (i < count) {
        const std::int32_t h = 2 * i + kEarliest;
        if (h == events.next_half_step) events.apply(board, h);
        steady_half_step<0, false, kWide>(board, loading, lane_loading, unused);
        if (h + 1 == events.next_half_step) events.apply(board, h + 1);
        steady_half_step<1, false, kWide>(board, loading, lane_loading, unused);
        output[i] = *pickup;
    }

    carry_pending(mesh.pending, 2 * count + 1, count);
    events.carry_over(mesh.pending, board);

    const int shift = count < kStepsInFlight ? count : kStepsInFlight;
    const int alike = same_loading(mesh.recent[0], loading) ? mesh.recent_alike + shift : shift;
    mesh.recent_alike = alike < kStepsInFlight ? alike : kStepsInFlight;
    for (int k = kStepsInFlight - 1; k >= shift; --k) mesh.recent[k] = mesh.recent[k - shift];
    for (int k = 0; k < shift; ++k) mesh.recent[k] = loading;
    mesh.started = mesh.started + shift < kStepsInFlight ? mesh.started + shift : kStepsInFlight;
}

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
WIDE_LANES void ring_in_eight_lanes(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output,
                                    int count) {
    ring_board<true>(mesh, tension, strikes, output, count);
}
#endif

void ring_in_four_lanes(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    ring_board<false>(mesh, tension, strikes, output, count);
}

void ring_in_four_lanes_rounding(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output,
                                 int count) {
    ring_board<false, true>(mesh, tension, strikes, output, count);
}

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
}

void load_grid(RingingMesh& mesh, const Mesh& grid) {
    reset_ringing_mesh(mesh);
    for (int r = 0; r < kMeshSize; ++r)
        for (int c = 0; c < kMeshSize; ++c)
            for (const FieldPair& f : kFields) vector_of(mesh.board, f.board, r, c)[lane_of(r)] = grid[r][c].*f.grid;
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
    }
}

void ring_mesh(RingingMesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    if (count <= 0) return;
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    if (mesh.lanes == LaneWidth::kEight) {
        ring_in_eight_lanes(mesh, tension, strikes, output, count);
        return;
    }
#endif
    if (mesh.lanes == LaneWidth::kFourRounding) {
        ring_in_four_lanes_rounding(mesh, tension, strikes, output, count);
        return;
    }
    ring_in_four_lanes(mesh, tension, strikes, output, count);
}
