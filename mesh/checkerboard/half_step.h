// Everything one colour of the board does in one half-step: the west and
// east edge rules and the scattering of its junctions, with the north and
// south edges in the same vectors.
#pragma once

#include <cstdint>

#include "lanes.h"
#include "layout.h"
#include "loading.h"
#include "raised.h"
#include "schedule.h"

namespace checkerboard {

const Mask kFirstLane = {-1, 0, 0, 0};  // row 0 among the even rows, row 1 among the odd
const Mask kLastLane = {0, 0, 0, -1};   // row 6 among the even rows, row 7 among the odd
const Mask kAllLanes = {-1, -1, -1, -1};
const Lanes kFirstLaneSign = {-0.0f, 0.0f, 0.0f, 0.0f};  // a sign bit in the first lane only
const Lanes kLastLaneSign = {0.0f, 0.0f, 0.0f, -0.0f};

// A half-step in which not every element does its step at the call's
// tension: after the board was loaded, only the elements whose step exists
// act (first half-step at most `newest`), and while earlier calls' steps
// are finishing (first half-step above h) those lanes take the loading of
// their own sample. A drain acts only on those (`oldest` = h).
struct InFlight {
    std::int32_t h;
    std::int32_t newest;
    std::int32_t oldest;
    const Loading* recent;  // recent[k - 1]: the loading of the sample k before the call
};

// Everything colour C does at half-step h (h % 2 == C).
//
// kPartial: only the elements in `flight` act, so every store is masked to
// them. Otherwise every element acts, and a store covers whole vectors: the
// lanes it also covers hold fields that nothing reads. kRaised: the board is
// a quiet mesh raised by 2^149; `quiet` turns false when a value is not sure
// or leaves the subnormals, and that half-step's values are then exact.
// kEveryValue: the junction values go to the board; otherwise only the
// pick-up junction's vector does, since a value is read by nothing but the
// output, the quiet-mesh scan and a drain, and the last sample of a call
// stores them all. kMixedLoading: lanes still finishing an earlier call's
// step take that call's loading (always so where only some elements act).
// kRoundingInstruction: a raised half-step in four lanes rounds with SSE4.1's
// instruction (LaneWidth::kFourRounding).
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
// The waves one colour sends north and south in eight lanes, handed to the
// other colour's next half-step in registers (eight_lanes_samples): for
// slots 1 to 3, what would go into its from_north and from_south.
struct HandedWaves {
    lanes::Wide from_north[kSlots - 1];
    lanes::Wide from_south[kSlots - 1];
};
#endif

template <int C, bool kPartial, bool kRaised, bool kEveryValue = true, bool kMixedLoading = kPartial,
          bool kRoundingInstruction = false>
struct HalfStep {
    static_assert(!(kPartial && kRaised), "a quiet mesh is raised only in calls where every element acts");
    static_assert(kEveryValue || (!kPartial && !kRaised), "only the plain steady half-step leaves values out");
    static_assert(kMixedLoading || !kPartial, "a partial half-step may finish earlier calls' steps");
    static_assert(!(kMixedLoading && kRaised), "a quiet mesh is raised only at one loading");
    static_assert(kRaised || !kRoundingInstruction, "only a quiet mesh rounds onto the subnormal grid");

    static constexpr int kPickupSlot = slot_of(kPickupColumn);
    static constexpr bool kHoldsPickup = C == colour_of(kPickupRow, kPickupColumn);
    template <int S, int P>
    static constexpr bool stores_value() {
        return kEveryValue || (kHoldsPickup && S == kPickupSlot && P == (kPickupRow & 1));
    }

    Colour& here;
    Colour& there;
    const Loading& loading;
    const LaneLoading& lane_loading;  // the same in every lane
    const InFlight* flight;           // kPartial or kMixedLoading only
    bool& quiet;

    // The east- and westbound waves of (slot S, parity P), where each
    // colour keeps them (layout.h, stored_sideways_slot).
    template <int S, int P>
    Lanes& here_east() const {
        return here.from_east[stored_sideways_slot(C, S, P)][P];
    }
    template <int S, int P>
    Lanes& here_west() const {
        return here.from_west[stored_sideways_slot(C, S, P)][P];
    }
    template <int S, int P>
    Lanes& there_east() const {
        return there.from_east[stored_sideways_slot(C ^ 1, S, P)][P];
    }
    template <int S, int P>
    Lanes& there_west() const {
        return there.from_west[stored_sideways_slot(C ^ 1, S, P)][P];
    }

    Mask acting(int slot, int parity) const {
        if (!kPartial) return kAllLanes;
        const Mask first = lanes_of(kFirstHalfStep, C, slot, parity);
        return (first <= lanes::splat_mask(flight->newest)) & (first > lanes::splat_mask(flight->oldest));
    }
    static void store(Lanes& target, Mask acting_lanes, Lanes value) {
        target = kPartial ? lanes::select(acting_lanes, value, target) : value;
    }
    // `edge` in the first or last lane where that lane acts, `rest` elsewhere.
    static Lanes first_lane(Mask acts, Lanes edge, Lanes rest) {
        if constexpr (kPartial) return lanes::select(acts & kFirstLane, edge, rest);
        return lanes::with_first_lane(rest, edge);
    }
    static Lanes last_lane(Mask acts, Lanes edge, Lanes rest) {
        if constexpr (kPartial) return lanes::select(acts & kLastLane, edge, rest);
        return lanes::with_last_lane(rest, edge);
    }

    // The loading of each lane's own sample.
    LaneLoading loading_of(int slot, int parity) const {
        if constexpr (!kMixedLoading) {
            return lane_loading;
        } else {
            LaneLoading own = lane_loading;
            const Mask first = lanes_of(kFirstHalfStep, C, slot, parity);
            for (int back = 1; back <= kStepsInFlight; ++back) {
                const Mask then = first == lanes::splat_mask(flight->h + 2 * back);
                const Loading& old = flight->recent[back - 1];
                own.y_minus_4 = lanes::select(then, lanes::splat(old.y_minus_4), own.y_minus_4);
                own.half_y = lanes::select(then, lanes::splat(old.half_y), own.half_y);
            }
            return own;
        }
    }

    // West edge (slot 0, rows of the parity that holds even columns): hand
    // the kept wave to column 1, which holds it as its held copy too, and keep
    // the one just received, negated.
    void west_edge() const {
        constexpr int p = C;
        const Mask acts = acting(0, p);
        const Lanes kept = here_west<0, p>();
        store(here_west<0, p>(), acts, -here_east<0, p>());
        store(there_west<1, p>(), acts, kept);
        store(there.held_west[1][p], acts, kept);
    }

    // East edge (slot 4, rows holding odd columns), likewise toward column 6.
    void east_edge() const {
        constexpr int p = C ^ 1;
        const Mask acts = acting(4, p);
        const Lanes kept = here_east<4, p>();
        store(here_east<4, p>(), acts, -here_west<4, p>());
        store(there_east<3, p>(), acts, kept);
    }

    // The interior rows of one parity in slot S, with the north or south
    // edge in the same vector.
    template <int S, int P>
    Lanes junction_value() const {
        const Lanes total = ((here_east<S, P>() + here_west<S, P>()) + here.from_north[S][P]) + here.from_south[S][P];
        const Lanes loop = here.from_loop[S][P];
        const LaneLoading own = loading_of(S, P);
        if constexpr (kRaised) {
            Lanes value;
            if (raised_junction_value<kRoundingInstruction>(total, loop, own, value)) return value;
            quiet = false;
            return exact_raised_value(total, loop, loading);
        }
        return (total + loop * own.y_minus_4) / own.half_y;
    }

    // A raised half-step in four lanes, checked once: every value first, then
    // the scattering. No slot's scattering writes a field that any slot's
    // value reads (each writes into the other colour, and into this colour
    // only its own slot's loop, held and edge waves). Inlined, so that it
    // takes the encoding of the half-step it is in.
    template <lanes::Encoding kEncoding>
    __attribute__((always_inline)) void raised_colour() const {
        const Lanes rounded_off = lanes::max(lanes::max(raised_values<kEncoding, 1>(), raised_values<kEncoding, 2>()),
                                             raised_values<kEncoding, 3>());
        if (!sure(rounded_off)) exact_values();
        scatter<kEncoding, 1, kEven, false>(here.value[1][kEven]);
        scatter<kEncoding, 1, kOdd, false>(here.value[1][kOdd]);
        scatter<kEncoding, 2, kEven, false>(here.value[2][kEven]);
        scatter<kEncoding, 2, kOdd, false>(here.value[2][kOdd]);
        scatter<kEncoding, 3, kEven, false>(here.value[3][kEven]);
        scatter<kEncoding, 3, kOdd, false>(here.value[3][kOdd]);
    }
    // Both parities of slot S raised, into the values; how far from sure.
    template <lanes::Encoding kEncoding, int S>
    Lanes raised_values() const {
        const Lanes off_even = raised_junction_value_off<kRoundingInstruction, kEncoding>(
            incoming_total<S, kEven>(), here.from_loop[S][kEven], lane_loading, here.value[S][kEven]);
        const Lanes off_odd = raised_junction_value_off<kRoundingInstruction, kEncoding>(
            incoming_total<S, kOdd>(), here.from_loop[S][kOdd], lane_loading, here.value[S][kOdd]);
        return lanes::max(off_even, off_odd);
    }
    template <int S, int P>
    Lanes incoming_total() const {
        return ((here_east<S, P>() + here_west<S, P>()) + here.from_north[S][P]) + here.from_south[S][P];
    }
    // Every value the in-order way, from the fields again (nothing has
    // written them since): the usual half-step keeps no sum alive past its
    // check.
    __attribute__((noinline, cold)) void exact_values() const {
        quiet = false;
        exact_slot<1>();
        exact_slot<2>();
        exact_slot<3>();
    }
    template <int S>
    void exact_slot() const {
        here.value[S][kEven] = exact_raised_value(incoming_total<S, kEven>(), here.from_loop[S][kEven], loading);
        here.value[S][kOdd] = exact_raised_value(incoming_total<S, kOdd>(), here.from_loop[S][kOdd], loading);
    }

    // The waves that junction rows of one parity in slot S send, formed from
    // their new value.
    struct Sent {
        Lanes to_west;          // value - from_east
        Lanes to_east;          // value - held_west
        Lanes less_south;       // value - from_south, to the south
        Lanes less_held_north;  // value - held_north, to the north
    };

    // Sideways. These rows hold odd columns (2S - 1) or even ones (2S).
    template <int P>
    static constexpr bool holds_odd_columns() {
        return ((C + P) & 1) != 0;
    }
    template <int S, int P>
    void send_sideways(Mask acts, const Sent& sent) const {
        store(there_west<east_neighbour_slot<S, P>(), P>(), acts, sent.to_west);
        store(there_east<west_neighbour_slot<S, P>(), P>(), acts, sent.to_east);
    }
    template <int S, int P>
    static constexpr int east_neighbour_slot() {
        return holds_odd_columns<P>() ? S : S + 1;
    }
    template <int S, int P>
    static constexpr int west_neighbour_slot() {
        return holds_odd_columns<P>() ? S - 1 : S;
    }
    // Where the other colour keeps the waves of (S, P) sent sideways: the
    // slot of its from_west, and of its from_east, arrays.
    template <int S, int P>
    static constexpr int landing_in_from_west() {
        return stored_sideways_slot(C ^ 1, east_neighbour_slot<S, P>(), P);
    }
    template <int S, int P>
    static constexpr int landing_in_from_east() {
        return stored_sideways_slot(C ^ 1, west_neighbour_slot<S, P>(), P);
    }

    template <lanes::Encoding kEncoding, int S, int P>
    void send(Mask acts, Lanes kept, const Sent& sent) const {
        send_sideways<S, P>(acts, sent);

        if constexpr (P == kEven) {
            // Row 0 is the north edge: it hands its kept wave (in `kept`, the
            // held copies as they were) south to row 1, which holds it as its
            // held copy too. Rows 2i send south to rows 2i + 1 in the same
            // lane, north to rows 2i - 1 one lane earlier.
            const Lanes south_bound = lanes::with_first_lane(sent.less_south, kept);
            store(there.from_north[S][kOdd], acts, south_bound);
            if constexpr (kPartial) {
                there.held_north[S][kOdd] = first_lane(acts, south_bound, there.held_north[S][kOdd]);
            } else {
                lanes::store_first_lane(there.held_north[S][kOdd], kept);  // one float, not the vector again
            }
            // Row 7 of the other colour keeps its wave elsewhere (board_field).
            store(there.from_south[S][kOdd], lanes::toward_earlier_lane(acts, Mask{}),
                  lanes::shifted_earlier(sent.less_held_north));
        } else {
            // Row 7 is the south edge, likewise toward row 6. Rows 2i + 1 send
            // north to rows 2i in the same lane, south to rows 2i + 2 one lane
            // later.
            const Lanes north_bound = lanes::with_last_lane<kEncoding>(sent.less_held_north, kept);
            store(there.from_south[S][kEven], acts, north_bound);
            // Row 0 of the other colour keeps its wave elsewhere.
            store(there.from_north[S][kEven], lanes::toward_later_lane(acts, Mask{}),
                  lanes::shifted_later(sent.less_south));
        }
    }

    // kStoresValue: false where the value is on the board already.
    template <lanes::Encoding kEncoding, int S, int P, bool kStoresValue = stores_value<S, P>()>
    void scatter(Lanes value) const {
        const Lanes east = here_east<S, P>(), west = here_west<S, P>();
        const Lanes north = here.from_north[S][P], south = here.from_south[S][P];
        const Lanes loop = here.from_loop[S][P];
        const Lanes held_west = here.held_west[S][P], held_north = here.held_north[S][P];

        const Mask acts = acting(S, P);
        if constexpr (kStoresValue) store(here.value[S][P], acts, value);
        store(here.from_loop[S][P], acts, value - loop);
        store(here.held_west[S][P], acts, west);
        // The held copies, and in the edge's lane the wave it keeps: the one
        // just received, negated (layout.h, board_field). Where every lane
        // acts, negated by flipping that lane's sign, as unary minus does.
        if constexpr (kPartial && P == kEven) {
            store(here.held_north[S][P], acts, first_lane(acts, -south, north));
        } else if constexpr (kPartial) {
            store(here.held_north[S][P], acts, last_lane(acts, -north, north));
        } else if constexpr (P == kEven) {
            here.held_north[S][P] = lanes::flip_signs(lanes::with_first_lane(north, south), kFirstLaneSign);
        } else {
            here.held_north[S][P] = lanes::flip_signs(north, kLastLaneSign);
        }
        send<kEncoding, S, P>(acts, held_north,
                              Sent{value - east, value - held_west, value - south, value - held_north});
    }

    // In four lanes: SSE2, NEON, and every partial half-step. Never inlined:
    // inside the call's loop the raised one spills more than it saves.
    __attribute__((noinline)) void four_lanes() const { in_four_lanes<lanes::Encoding::kBuild>(); }
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    // The same for CPUs with SSE4.1, which blends in one instruction.
    SSE41_LANES __attribute__((noinline)) void four_lanes_sse41() const { in_four_lanes<lanes::Encoding::kSse41>(); }
    // The same in AVX's three-operand forms, for CPUs with AVX but not AVX2:
    // in SSE2's two-operand forms each wave formed from a junction's value
    // takes a copy of the value first.
    AVX_LANES __attribute__((noinline)) void four_lanes_avx() const { in_four_lanes<lanes::Encoding::kAvx>(); }
#endif
    // kEncoding, here and in what it calls: what the half-step is compiled for.
    template <lanes::Encoding kEncoding>
    __attribute__((always_inline)) void in_four_lanes() const {
        west_edge();
        east_edge();
        if constexpr (kRaised) {
            raised_colour<kEncoding>();
            return;
        }
        scatter<kEncoding, 1, kEven>(junction_value<1, kEven>());
        scatter<kEncoding, 1, kOdd>(junction_value<1, kOdd>());
        scatter<kEncoding, 2, kEven>(junction_value<2, kEven>());
        scatter<kEncoding, 2, kOdd>(junction_value<2, kOdd>());
        scatter<kEncoding, 3, kEven>(junction_value<3, kEven>());
        scatter<kEncoding, 3, kOdd>(junction_value<3, kOdd>());
    }

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    // Slot S, both parities at once in eight lanes, every wave sent in wide
    // stores.
    // kTakes: the north and south waves come from `taken`, not the board;
    // kHandsOn: those it sends go into `handed`, not the board.
    template <int S, bool kTakes, bool kHandsOn>
    WIDE_LANES void scatter_slot_wide(lanes::Wide steady_y_minus_4, lanes::Wide steady_half_y, const HandedWaves& taken,
                                      HandedWaves& handed) const {
        static_assert(!kPartial, "partial half-steps run in four lanes");
        using lanes::load_wide;
        using lanes::Wide;
        // In one load the fields that one wide store wrote last (the loop
        // wave, the held west wave but for column 1's, which the west edge
        // writes, and the north and south waves, send_north_south_wide);
        // in halves the rest.
        using lanes::load_whole;
        const Wide east = lanes::load_halves(here_east<S, kEven>(), here_east<S, kOdd>());
        const Wide west = lanes::load_halves(here_west<S, kEven>(), here_west<S, kOdd>());
        Wide north, south;
        if constexpr (kTakes) {
            north = taken.from_north[S - 1];
            south = taken.from_south[S - 1];
        } else {
            north = load_whole(here.from_north[S]);
            south = load_whole(here.from_south[S]);
        }
        const Wide loop = load_whole(here.from_loop[S]);
        const Wide held_west = S == 1 ? load_wide(here.held_west[S]) : load_whole(here.held_west[S]);
        const Wide held_north = load_wide(here.held_north[S]);
        const Wide total = ((east + west) + north) + south;
        Wide y_minus_4, half_y;
        if constexpr (kMixedLoading) {
            const LaneLoading even = loading_of(S, kEven), odd = loading_of(S, kOdd);
            y_minus_4 = lanes::join(even.y_minus_4, odd.y_minus_4);
            half_y = lanes::join(even.half_y, odd.half_y);
        } else {
            y_minus_4 = steady_y_minus_4;
            half_y = steady_half_y;
        }
        Wide value;
        if constexpr (kRaised) {
            // As raised_junction_value, rounding with an instruction.
            const Wide loop_wave = loop * y_minus_4;
            const Wide rounded_loop_wave = lanes::round_to_integer(loop_wave);
            const Wide quotient = (total + rounded_loop_wave) / half_y;
            value = lanes::round_to_integer(quotient);
            const Wide rounded_off = lanes::max(
                lanes::max(lanes::magnitude(loop_wave - rounded_loop_wave), lanes::magnitude(quotient - value)),
                lanes::magnitude(quotient) * (kHalf / kRaisedSmallestNormal));
            if (lanes::any_at_least(rounded_off, Wide{} + kHalf)) {
                quiet = false;
                value = lanes::join(exact_raised_value(lanes::low_half(total), lanes::low_half(loop), loading),
                                    exact_raised_value(lanes::high_half(total), lanes::high_half(loop), loading));
            }
        } else {
            value = (total + loop * y_minus_4) / half_y;
        }

        if constexpr (stores_value<S, kEven>() || stores_value<S, kOdd>()) lanes::store_wide(here.value[S], value);
        lanes::store_wide(here.from_loop[S], value - loop);
        lanes::store_wide(here.held_west[S], west);
        // The held copies, and in the edges' lanes the waves they keep: the
        // ones just received, negated, row 0's from the south and row 7's
        // from the north (layout.h, board_field).
        constexpr int kRow0 = 1 << 0;
        const Wide edges_negated = Wide{-0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.0f};
        lanes::store_wide(here.held_north[S], lanes::flip_signs(lanes::blend<kRow0>(north, south), edges_negated));
        const Wide to_west = value - east, to_east = value - held_west;
        const Wide less_south = value - south, less_held_north = value - held_north;
        // Both parities' sideways waves in one pair of the other colour each.
        static_assert(landing_in_from_west<S, kEven>() == S + 1 && landing_in_from_west<S, kOdd>() == S + 1);
        static_assert(landing_in_from_east<S, kEven>() == S && landing_in_from_east<S, kOdd>() == S);
        lanes::store_wide(there.from_west[S + 1], to_west);
        lanes::store_wide(there.from_east[S], to_east);
        send_north_south_wide<S, kHandsOn>(held_north, less_south, less_held_north, handed);
    }

    // What send does north and south for both parities of slot S, in two
    // wide stores where it takes four narrow ones: the other colour's
    // from_north[S] takes the odd rows' waves one lane later and the even
    // rows' waves, its from_south[S] the odd rows' waves and the even rows'
    // one lane earlier. Each is one permute across the halves: vector
    // stores and shuffles are what the steady half-step waits for. Lanes 0
    // to 3 hold the even rows; `kept` holds the edges' kept waves in lanes 0
    // and 7 (the held copies as they were).
    template <int S, bool kHandsOn>
    WIDE_LANES void send_north_south_wide(lanes::Wide kept, lanes::Wide less_south, lanes::Wide less_held_north,
                                          HandedWaves& handed) const {
        using lanes::blend;
        using lanes::permute;
        using lanes::Wide;
        using lanes::WideIndex;
        constexpr int kRow0 = 1 << 0, kRow7 = 1 << 7;  // the north and south edges
        // Row 0 hands its kept wave south to row 1, which holds it as its
        // held copy too; rows 2i send south to rows 2i + 1 and rows 2i + 1
        // to rows 2i + 2. Row 0 of the other colour takes what nothing reads.
        const Wide south_bound = permute(blend<kRow0>(less_south, kept), WideIndex{0, 4, 5, 6, 0, 1, 2, 3});
        if constexpr (kHandsOn) {
            handed.from_north[S - 1] = south_bound;
        } else {
            lanes::store_wide(there.from_north[S], south_bound);
        }
        lanes::store_first_lane(there.held_north[S][kOdd], lanes::low_half(kept));
        // Row 7 hands its kept wave north to row 6; rows 2i + 1 send north
        // to rows 2i and rows 2i to rows 2i - 1. Row 7 of the other colour
        // takes what nothing reads.
        const Wide north_bound = permute(blend<kRow7>(less_held_north, kept), WideIndex{4, 5, 6, 7, 1, 2, 3, 7});
        if constexpr (kHandsOn) {
            handed.from_south[S - 1] = north_bound;
        } else {
            lanes::store_wide(there.from_south[S], north_bound);
        }
    }

    // In eight lanes, for CPUs with AVX2.
    WIDE_LANES void eight_lanes() const {
        HandedWaves unused;
        in_eight_lanes<false, false>(unused, unused);
    }
    template <bool kTakes, bool kHandsOn>
    WIDE_LANES __attribute__((always_inline)) void in_eight_lanes(const HandedWaves& taken, HandedWaves& handed) const {
        static_assert(!kEveryValue || (!kTakes && !kHandsOn), "only the lean half-steps hand waves on");
        // The two colours' addresses kept in registers: GCC would otherwise
        // read them from the caller's half-step again after stores.
        Colour* here_colour = &here;
        Colour* there_colour = &there;
        __asm__("" : "+r"(here_colour), "+r"(there_colour));
        const HalfStep step{*here_colour, *there_colour, loading, lane_loading, flight, quiet};
        step.west_edge();
        step.east_edge();
        const lanes::Wide y_minus_4 = lanes::splat_wide(loading.y_minus_4), half_y = lanes::splat_wide(loading.half_y);
        step.template scatter_slot_wide<1, kTakes, kHandsOn>(y_minus_4, half_y, taken, handed);
        step.template scatter_slot_wide<2, kTakes, kHandsOn>(y_minus_4, half_y, taken, handed);
        step.template scatter_slot_wide<3, kTakes, kHandsOn>(y_minus_4, half_y, taken, handed);
    }
#endif
};

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
// `count` lean samples in eight lanes (every element acting, one tension, no
// strike, values left out), each half-step handing the waves it sends north
// and south to the next in registers: nothing reads a colour's from_north
// and from_south but its own next half-step, and every call ends with a
// sample that reads and writes them on the board, as the first half-step
// here reads and the last writes them. Twelve wide stores and loads fewer
// a sample, and no half-step waits for them to come back from the store
// queue. The pick-up junction's value after each sample goes to `output`.
template <class Even, class Odd>
WIDE_LANES void eight_lanes_samples(const Even& even, const Odd& odd, const float* pickup, float* output, int count) {
    HandedWaves to_odd, to_even;
    even.template in_eight_lanes<false, true>(to_even, to_odd);
    for (int i = 0; i < count - 1; ++i) {
        odd.template in_eight_lanes<true, true>(to_odd, to_even);
        output[i] = *pickup;
        even.template in_eight_lanes<true, true>(to_even, to_odd);
    }
    odd.template in_eight_lanes<true, false>(to_odd, to_even);
    output[count - 1] = *pickup;
}
#endif

}  // namespace checkerboard
