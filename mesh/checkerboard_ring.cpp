// The fast path of ring_mesh: the same operations as the in-order step, in an
// order that lets them run side by side.
//
// Schedule. Number the scattering of junction (j, k) in step n by the
// half-step h = 2n + j + k. Everything it reads was last written at h - 1
// (west and north neighbours in the same step, east and south ones in the
// previous step) or h - 2 (its own loop wave and held copies), and everything
// it writes is next read at h + 1. So all junctions with the same h, one
// checkerboard colour, are independent and can be updated at once, each at its
// own step. The edge rules fit the same numbering: the west and north rules of
// step n act at h = 2n + j + 2, the east rule at 2n + j + 7, the south rule of
// column k at 2n + k + 5 for k < 6 and at 2n + 13 for k = 6. Each of these is
// of the same colour as its edge junction, so at half-step h the whole of
// colour h % 2 acts and writes only into the other colour.
//
// Layout. Junction (j, k) lives in colour (j + k) % 2, slot (k + 1) / 2, in
// the vector of rows of j's parity, lane j / 2. Within one colour, all rows of
// one parity hold columns of one parity, so a whole vector sends east or west
// into one slot of the other colour, and north or south into the other parity
// at the same lane or one lane over. Slots 1 to 3 hold the interior, with the
// north edge in lane 0 of the even rows and the south edge in lane 3 of the
// odd rows; slot 0 holds the west edge and slot 4 the east edge.
//
// Strikes. A strike's wave goes into each field just before the struck
// junction first reads it in that step. The in-place order of the step
// overwrites some of the four fields before they are read; those are left out.
//
// The pipeline fills at the start of a call and drains at its end, so the grid
// goes back to the caller exactly as `count` in-order steps leave it.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
#include <cpuid.h>
#endif
#include "ring.h"
#include "scattering.h"

namespace {

using lanes::Lanes;
using lanes::Mask;

constexpr int kSlots = 5;  // (column + 1) / 2 for columns 0..7
constexpr int kEven = 0;   // rows 0, 2, 4, 6
constexpr int kOdd = 1;    // rows 1, 3, 5, 7

struct Colour {
    Lanes value[kSlots][2];
    Lanes from_east[kSlots][2];
    Lanes from_west[kSlots][2];
    Lanes from_north[kSlots][2];
    Lanes from_south[kSlots][2];
    Lanes from_loop[kSlots][2];
    Lanes held_west[kSlots][2];
    Lanes held_north[kSlots][2];
};

struct alignas(32) Checkerboard {
    Colour colour[2];
};

using Field = Lanes (Colour::*)[kSlots][2];
using JunctionField = float Junction::*;

int colour_of(int row, int column) { return (row + column) & 1; }
int slot_of(int column) { return (column + 1) >> 1; }

// The vector holding junction (row, column), which sits in lane row / 2.
Lanes& vector_of(Checkerboard& board, Field field, int row, int column) {
    return (board.colour[colour_of(row, column)].*field)[slot_of(column)][row & 1];
}
const Lanes& vector_of(const Checkerboard& board, Field field, int row, int column) {
    return (board.colour[colour_of(row, column)].*field)[slot_of(column)][row & 1];
}
int lane_of(int row) { return row >> 1; }

struct FieldPair {
    Field board;
    JunctionField grid;
};
constexpr FieldPair kFields[] = {
    {&Colour::value, &Junction::value},           {&Colour::from_east, &Junction::from_east},
    {&Colour::from_west, &Junction::from_west},   {&Colour::from_north, &Junction::from_north},
    {&Colour::from_south, &Junction::from_south}, {&Colour::from_loop, &Junction::from_loop},
    {&Colour::held_west, &Junction::held_west},   {&Colour::held_north, &Junction::held_north},
};

void gather(const Mesh& mesh, Checkerboard& board) {
    board = Checkerboard{};
    for (int r = 0; r < kMeshSize; ++r)
        for (int c = 0; c < kMeshSize; ++c)
            for (const FieldPair& f : kFields) vector_of(board, f.board, r, c)[lane_of(r)] = mesh[r][c].*f.grid;
}

// Only what the mesh changes goes back: all of an interior junction, and the
// two waves an edge junction receives and keeps. The rest of the board may
// hold anything by now.
void scatter_back(const Checkerboard& board, Mesh& mesh) {
    const auto copy_back = [&](int r, int c, Field board_field, JunctionField grid_field) {
        mesh[r][c].*grid_field = vector_of(board, board_field, r, c)[lane_of(r)];
    };
    for (int r = kFirstInterior; r <= kLastInterior; ++r)
        for (int c = kFirstInterior; c <= kLastInterior; ++c)
            for (const FieldPair& f : kFields) copy_back(r, c, f.board, f.grid);
    const int rims[] = {0, kMeshSize - 1};
    for (int j = kFirstInterior; j <= kLastInterior; ++j) {
        for (const int c : rims) {
            copy_back(j, c, &Colour::from_east, &Junction::from_east);
            copy_back(j, c, &Colour::from_west, &Junction::from_west);
        }
        for (const int r : rims) {
            copy_back(r, j, &Colour::from_north, &Junction::from_north);
            copy_back(r, j, &Colour::from_south, &Junction::from_south);
        }
    }
}

constexpr std::int32_t kNever = 0x3FFFFFFF;

// The half-step at which junction (row, column) acts in step 0 of a call.
std::int32_t first_half_step(int row, int column) {
    const bool west = column == 0, east = column == kMeshSize - 1;
    const bool north = row == 0, south = row == kMeshSize - 1;
    if ((west || east) && (north || south)) return kNever;  // corners never act
    if (west) return row + 2;
    if (east) return row + 7;
    if (north) return column + 2;
    if (south) return column < kLastInterior ? column + 5 : 13;
    return row + column;
}

// Every element acts at its first half-step and every second one after, once
// per sample of the call: from first to first + 2 (count - 1).
constexpr std::int32_t kEarliest = 2;  // junction (1, 1)
constexpr std::int32_t kLatest = 13;   // east edge of row 6, south edge of column 6

struct Timing {
    Mask first[2][kSlots][2];
    Mask last[2][kSlots][2];
    std::int32_t span;  // 2 (count - 1)
};

// Column held by the lanes of (colour, slot, parity), or -1 past the grid.
int column_of(int colour, int slot, int parity) {
    const bool odd = ((colour + parity) & 1) != 0;
    const int column = odd ? 2 * slot - 1 : 2 * slot;
    return column >= 0 && column < kMeshSize ? column : -1;
}

void set_timing(Timing& timing, int count) {
    timing.span = 2 * (count - 1);
    for (int colour = 0; colour < 2; ++colour) {
        for (int slot = 0; slot < kSlots; ++slot) {
            for (int parity = 0; parity < 2; ++parity) {
                const int column = column_of(colour, slot, parity);
                for (int lane = 0; lane < 4; ++lane) {
                    const int row = 2 * lane + parity;
                    const std::int32_t first = column < 0 ? kNever : first_half_step(row, column);
                    timing.first[colour][slot][parity][lane] = first;
                    timing.last[colour][slot][parity][lane] = first == kNever ? -kNever : first + timing.span;
                }
            }
        }
    }
}

// The scattering arithmetic. The in-order step forms 2s / y in double
// precision and rounds the quotient to single; here it is s / (y / 2), with
// the same bits:
// - y / 2 is exact (y is at least 72 / FLT_MAX, far above the subnormals), so
//   s / (y / 2) and 2s / y are the same real number, without the overflow of a
//   single-precision s + s, and in double precision the same quotient.
// - The double quotient rounds that number once to 53 bits, then to 24 (or
//   fewer, near the subnormals). A quotient of two 24-bit significands is
//   either exactly a midpoint of the float grid, which double precision holds
//   and both roundings then treat alike, or at least 2^-49 (relatively) away
//   from every midpoint, further than the first rounding can move it. So the
//   double quotient, rounded to single, is the correctly rounded quotient that
//   a single-precision division gives directly.
// - y = 0, infinity or NaN: IEEE gives the same infinities, signed zeros and
//   NaNs either way.
struct Loading {
    Lanes y_minus_4;
    Lanes half_y;
};

Loading make_loading(float tension) {
    const JunctionLoading junction = junction_loading(tension);
    return Loading{lanes::splat(junction.y_minus_4), lanes::splat(0.5f * junction.y)};
}

// A mesh that has died away into subnormals. The CPU takes a slow path for
// subnormal operands and results, several times the usual cost of an
// operation, and such a mesh can keep ringing at that level for ever. So when
// every field of the grid is below 2^-126, a call without strikes runs on a
// board raised by 2^149: each lane holds its float times 2^149, so that the
// subnormals become the integers below 2^23, and the results, lowered again,
// are the same bits:
// - Sums, differences, negations and copies of raised floats are the raised
//   results exactly. In the normal range both round alike, and below it the
//   unraised result is exact (floats below 2^-125 are all the multiples of
//   2^-149), and so is the raised one.
// - Products and quotients below 2^-126 round to the subnormal grid, the
//   integers when raised, where the raised operation rounds to a grid at
//   least twice as fine. Rounding the raised result to an integer once more
//   gives the single rounding, both being to nearest, except where the first
//   lands exactly halfway between two integers: the exact result may then lie
//   on either side. Above 2^23 (2^-126 unraised) raised floats are integers
//   already, and the second rounding changes nothing.
// - Where a rounding is halfway, or a quotient is not below 2^-126,
//   `exact_raised_value` does those lanes the in-order way, and the call goes
//   on the plain way after this half-step, the mesh no longer being quiet.
// - Nothing overflows. Until then, every value was below 2^-126, so a field,
//   replaced once a step by a value less a field, stays below 1025 * 2^-126
//   in a call; with y / 2 at least 2^-40 and |y - 4| at most 2^40
//   (`raisable`), the half-step that leaves computes nothing above 2^-34,
//   2^115 raised.
constexpr double kRaise = 0x1p149;
constexpr double kLower = 0x1p-149;
constexpr float kRaisedSmallestNormal = 0x1p23f;  // 2^-126 raised
constexpr float kHalf = 0.5f;                     // half a grid step, raised

constexpr float kRaisableLoading = 0x1p40f;

bool raisable(const Loading& loading) {
    const float half_y = loading.half_y[0], y_minus_4 = loading.y_minus_4[0];
    return half_y >= 1.0f / kRaisableLoading && half_y <= 0x1p127f && std::fabs(y_minus_4) <= kRaisableLoading;
}

// A float raised: exact for every float of a quiet mesh.
inline float raise_float(float x) { return static_cast<float>(static_cast<double>(x) * kRaise); }

// Raising and lowering whole vectors, and the output, on the bits: a
// multiplication would take the slow path for each subnormal. The bits of a
// float below 2^-125 (2^24 raised) are its sign and its multiple of 2^-149;
// above, lowering takes 149 from the exponent.
constexpr std::int32_t kRaiseExponentBits = 149 << 23;
constexpr float kRaisedTwoToMinus125 = 0x1p24f;

// Every lane below 2^-126 (subnormal or zero).
inline Lanes raise_lanes(Lanes subnormal) {
    const Mask bits = reinterpret_cast<Mask>(subnormal);
    const Lanes multiple = __builtin_convertvector(bits & INT32_MAX, Lanes);  // exact below 2^24
    return reinterpret_cast<Lanes>((bits & INT32_MIN) | reinterpret_cast<Mask>(multiple));
}

// Every lane a raised float (finite) of a quiet mesh's call.
inline Lanes lower_lanes(Lanes raised) {
    const Mask bits = reinterpret_cast<Mask>(raised);
    const Lanes magnitude = lanes::magnitude(raised);
    const Mask small = magnitude < lanes::splat(kRaisedTwoToMinus125);
    // Truncation is exact: below 2^24 a raised float of the mesh is an integer.
    const Mask multiple = __builtin_convertvector(magnitude, Mask);
    const Mask normal = (bits & INT32_MAX) - kRaiseExponentBits;
    return reinterpret_cast<Lanes>((bits & INT32_MIN) | (small & multiple) | (~small & normal));
}

inline float lower_float(float raised) { return lower_lanes(lanes::splat(raised))[0]; }

// x, raised, rounded to an integer as the unraised operation would have
// rounded it, with what it takes to tell whether that is right: the rounding
// is sure where x was not rounded off by exactly half, and is never rounded
// off by more. This is the four-lane form, for CPUs without a rounding
// instruction (SSE2); WIDE_LANES code rounds with one.
struct GridRounding {
    Lanes rounded;
    Lanes magnitude;
    Lanes rounded_off;
};

inline GridRounding round_onto_subnormal_grid(Lanes x) {
    const Mask bits = reinterpret_cast<Mask>(x);
    const Lanes magnitude = reinterpret_cast<Lanes>(bits & INT32_MAX);
    // Below 2^23, adding 2^23 rounds to an integer (ties to even, 2^23 being
    // even), and taking it away again is exact. Above, it may round to an
    // even integer, and the rounding off shows that.
    const Lanes offset = lanes::splat(kRaisedSmallestNormal);
    const Lanes on_grid = (magnitude + offset) - offset;
    return GridRounding{reinterpret_cast<Lanes>((bits & INT32_MIN) | reinterpret_cast<Mask>(on_grid)), magnitude,
                        lanes::magnitude(magnitude - on_grid)};
}

// The junction value from raised inputs (the sum of the four incoming waves,
// the loop wave, and the loading), and whether it is sure.
inline bool raised_junction_value(Lanes total, Lanes from_loop, const Loading& loading, Lanes& value) {
    const GridRounding loop_wave = round_onto_subnormal_grid(from_loop * loading.y_minus_4);
    const GridRounding quotient = round_onto_subnormal_grid((total + loop_wave.rounded) / loading.half_y);
    value = quotient.rounded;
    // A quotient out of the subnormal range shows as a rounding off of 1/2
    // or more when scaled by 2^-24.
    const Lanes rounded_off = lanes::max(lanes::max(loop_wave.rounded_off, quotient.rounded_off),
                                         quotient.magnitude * (kHalf / kRaisedSmallestNormal));
    return !lanes::any_at_least(rounded_off, lanes::splat(kHalf));
}

// The junction value from raised inputs (the four waves' sum and the loop
// wave) as the in-order step computes it, raised.
__attribute__((noinline, cold)) Lanes exact_raised_value(Lanes total, Lanes from_loop, const Loading& loading) {
    Lanes value{};
    for (int lane = 0; lane < 4; ++lane) {
        // The product of two floats is exact in double precision, and so is
        // lowering it; it is then rounded once, as the float product is.
        const double loop_product = static_cast<double>(from_loop[lane]) * static_cast<double>(loading.y_minus_4[lane]);
        const float loop_wave = raise_float(static_cast<float>(loop_product * kLower));
        const double sum = static_cast<double>(total[lane] + loop_wave) * kLower;
        value[lane] = raise_float(static_cast<float>((sum + sum) / static_cast<double>(2.0f * loading.half_y[lane])));
    }
    return value;
}

const Mask kFirstLane = {-1, 0, 0, 0};  // row 0 among the even rows, row 1 among the odd
const Mask kLastLane = {0, 0, 0, -1};   // row 6 among the even rows, row 7 among the odd
const Mask kAllLanes = {-1, -1, -1, -1};

// Everything colour C does at half-step h (h % 2 == C).
//
// While the pipeline fills or drains, only the elements whose step lies inside
// the call act, so every store is masked to them. In between, every element
// acts, and a store covers whole vectors: the lanes it also covers hold fields
// that nothing reads (an edge junction's value, loop and held fields and its
// sideways waves, the corners, the slots past the grid), which are never
// copied back to the grid.
template <bool kPartial, int C, bool kRaised>
struct HalfStep {
    Colour& here;
    Colour& there;
    const Timing& timing;
    const Loading& loading;
    std::int32_t h;
    bool& quiet;  // raised: still below the normal range

    Mask acting(int slot, int parity) const {
        if (!kPartial) return kAllLanes;
        const Mask now = lanes::splat_mask(h);
        return (timing.first[C][slot][parity] <= now) & (now <= timing.last[C][slot][parity]);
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

    // West edge (slot 0, rows of the parity that holds even columns): hand
    // the kept wave to column 1, which holds it as its held copy too, and keep
    // the one just received, negated.
    void west_edge() const {
        constexpr int p = C;
        const Mask acts = acting(0, p);
        const Lanes kept = here.from_west[0][p];
        store(here.from_west[0][p], acts, -here.from_east[0][p]);
        store(there.from_west[1][p], acts, kept);
        store(there.held_west[1][p], acts, kept);
    }

    // East edge (slot 4, rows holding odd columns), likewise toward column 6.
    void east_edge() const {
        constexpr int p = C ^ 1;
        const Mask acts = acting(4, p);
        const Lanes kept = here.from_east[4][p];
        store(here.from_east[4][p], acts, -here.from_west[4][p]);
        store(there.from_east[3][p], acts, kept);
    }

    // The interior rows of one parity in slot S, with the north or south
    // edge in the same vector.
    template <int S, int P>
    Lanes junction_value() const {
        const Lanes total = ((here.from_east[S][P] + here.from_west[S][P]) + here.from_north[S][P]) + here.from_south[S][P];
        const Lanes loop = here.from_loop[S][P];
        if constexpr (kRaised) {
            Lanes value;
            if (raised_junction_value(total, loop, loading, value)) return value;
            quiet = false;
            return exact_raised_value(total, loop, loading);
        }
        return (total + loop * loading.y_minus_4) / loading.half_y;
    }

    // The waves that junction rows of one parity in slot S send, formed from
    // their new value.
    struct Sent {
        Lanes to_west;             // value - from_east
        Lanes to_east;             // value - held_west
        Lanes less_south;          // value - from_south, to the south
        Lanes less_held_north;     // value - held_north, to the north
    };

    template <int S, int P>
    void send(Mask acts, Lanes north, Lanes south, const Sent& sent) const {
        // Sideways. These rows hold odd columns (2S - 1) or even ones (2S).
        constexpr bool kOddColumns = ((C + P) & 1) != 0;
        store(there.from_west[kOddColumns ? S : S + 1][P], acts, sent.to_west);
        store(there.from_east[kOddColumns ? S - 1 : S][P], acts, sent.to_east);

        if constexpr (P == kEven) {
            // Row 0 is the north edge: it hands its kept wave south to row 1,
            // which holds it as its held copy too, and keeps the one just
            // received, negated. Rows 2i send south to rows 2i + 1 in the same
            // lane, north to rows 2i - 1 one lane earlier; the south edge's
            // kept wave (row 7) stays put.
            here.from_north[S][P] = first_lane(acts, -south, north);
            const Lanes south_bound = lanes::with_first_lane(sent.less_south, north);
            store(there.from_north[S][kOdd], acts, south_bound);
            there.held_north[S][kOdd] = first_lane(acts, south_bound, there.held_north[S][kOdd]);
            const Lanes old = there.from_south[S][kOdd];
            store(there.from_south[S][kOdd], lanes::toward_earlier_lane(acts, Mask{}),
                  lanes::toward_earlier_lane(sent.less_held_north, old));
        } else {
            // Row 7 is the south edge, likewise toward row 6. Rows 2i + 1 send
            // north to rows 2i in the same lane, south to rows 2i + 2 one lane
            // later; the north edge's kept wave (row 0) stays put.
            here.from_south[S][P] = last_lane(acts, -north, south);
            const Lanes north_bound = lanes::with_last_lane(sent.less_held_north, south);
            store(there.from_south[S][kEven], acts, north_bound);
            const Lanes old = there.from_north[S][kEven];
            store(there.from_north[S][kEven], lanes::toward_later_lane(acts, Mask{}),
                  lanes::toward_later_lane(sent.less_south, old));
        }
    }

    template <int S, int P>
    void scatter(Lanes value) const {
        const Lanes east = here.from_east[S][P], west = here.from_west[S][P];
        const Lanes north = here.from_north[S][P], south = here.from_south[S][P];
        const Lanes loop = here.from_loop[S][P];
        const Lanes held_west = here.held_west[S][P], held_north = here.held_north[S][P];

        const Mask acts = acting(S, P);
        store(here.value[S][P], acts, value);
        store(here.from_loop[S][P], acts, value - loop);
        store(here.held_west[S][P], acts, west);
        store(here.held_north[S][P], acts, north);
        send<S, P>(acts, north, south, Sent{value - east, value - held_west, value - south, value - held_north});
    }

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    // Slot S, both parities at once in eight lanes; the waves sent north,
    // south and sideways go out per parity, and so does everything while the
    // pipeline fills or drains, when the stores are masked per parity.
    template <int S>
    WIDE_LANES void scatter_slot_wide() const {
        using lanes::load_wide;
        using lanes::Wide;
        const Wide east = load_wide(here.from_east[S]), west = load_wide(here.from_west[S]);
        const Wide north = load_wide(here.from_north[S]), south = load_wide(here.from_south[S]);
        const Wide loop = load_wide(here.from_loop[S]);
        const Wide held_west = load_wide(here.held_west[S]), held_north = load_wide(here.held_north[S]);
        const Wide total = ((east + west) + north) + south;
        const Wide y_minus_4 = lanes::splat_wide(loading.y_minus_4[0]), half_y = lanes::splat_wide(loading.half_y[0]);
        Wide value;
        if constexpr (kRaised) {
            // As raised_junction_value, rounding with an instruction.
            const Wide loop_wave = loop * y_minus_4;
            const Wide rounded_loop_wave = lanes::round_to_integer(loop_wave);
            const Wide quotient = (total + rounded_loop_wave) / half_y;
            value = lanes::round_to_integer(quotient);
            const Wide rounded_off = lanes::max(lanes::max(lanes::magnitude(loop_wave - rounded_loop_wave),
                                                                 lanes::magnitude(quotient - value)),
                                                   lanes::magnitude(quotient) * (kHalf / kRaisedSmallestNormal));
            if (lanes::any_at_least(rounded_off, Wide{} + kHalf)) {
                quiet = false;
                value = lanes::join(exact_raised_value(lanes::low_half(total), lanes::low_half(loop), loading),
                                    exact_raised_value(lanes::high_half(total), lanes::high_half(loop), loading));
            }
        } else {
            value = (total + loop * y_minus_4) / half_y;
        }
        if constexpr (kPartial) {
            scatter<S, kEven>(lanes::low_half(value));
            scatter<S, kOdd>(lanes::high_half(value));
            return;
        }

        lanes::store_wide(here.value[S], value);
        lanes::store_wide(here.from_loop[S], value - loop);
        lanes::store_wide(here.held_west[S], west);
        lanes::store_wide(here.held_north[S], north);
        const Wide to_west = value - east, to_east = value - held_west;
        const Wide less_south = value - south, less_held_north = value - held_north;
        using lanes::high_half;
        using lanes::low_half;
        send<S, kEven>(kAllLanes, low_half(north), low_half(south),
                       Sent{low_half(to_west), low_half(to_east), low_half(less_south), low_half(less_held_north)});
        send<S, kOdd>(kAllLanes, high_half(north), high_half(south),
                      Sent{high_half(to_west), high_half(to_east), high_half(less_south), high_half(less_held_north)});
    }

    WIDE_LANES void run_wide() const {
        west_edge();
        east_edge();
        scatter_slot_wide<1>();
        scatter_slot_wide<2>();
        scatter_slot_wide<3>();
    }
#endif

    void operator()() const {
        west_edge();
        east_edge();
        scatter<1, kEven>(junction_value<1, kEven>());
        scatter<1, kOdd>(junction_value<1, kOdd>());
        scatter<2, kEven>(junction_value<2, kEven>());
        scatter<2, kOdd>(junction_value<2, kOdd>());
        scatter<3, kEven>(junction_value<3, kEven>());
        scatter<3, kOdd>(junction_value<3, kOdd>());
    }
};

template <bool kPartial, bool kRaised>
void half_step(Checkerboard& board, std::int32_t h, const Timing& timing, const Loading& loading, bool& quiet) {
    if (h & 1) {
        HalfStep<kPartial, 1, kRaised>{board.colour[1], board.colour[0], timing, loading, h, quiet}();
    } else {
        HalfStep<kPartial, 0, kRaised>{board.colour[0], board.colour[1], timing, loading, h, quiet}();
    }
}

// Every lane of the board raised or lowered.
template <Lanes (*kScale)(Lanes)>
void scale_board(Checkerboard& board) {
    for (Colour& colour : board.colour)
        for (const FieldPair& f : kFields)
            for (auto& slot : colour.*f.board)
                for (Lanes& v : slot) v = kScale(v);
}
void raise_board(Checkerboard& board) { scale_board<raise_lanes>(board); }
void lower_board(Checkerboard& board) { scale_board<lower_lanes>(board); }

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
// A half-step in eight lanes.
template <bool kPartial, bool kRaised>
WIDE_LANES void half_step_wide(Checkerboard& board, std::int32_t h, const Timing& timing, const Loading& loading,
                               bool& quiet) {
    if (h & 1) {
        HalfStep<kPartial, 1, kRaised>{board.colour[1], board.colour[0], timing, loading, h, quiet}.run_wide();
    } else {
        HalfStep<kPartial, 0, kRaised>{board.colour[0], board.colour[1], timing, loading, h, quiet}.run_wide();
    }
}

bool cpu_has_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return false;  // the system saves the wide registers
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

// Read once, when the library loads.
const bool kCpuHasWideLanes = cpu_has_avx2();
#else
constexpr bool kCpuHasWideLanes = false;
#endif

// One half-step, raised until the mesh is no longer quiet.
template <bool kPartial>
void advance(Checkerboard& board, std::int32_t h, const Timing& timing, const Loading& loading, bool wide, bool& raised) {
    const bool was_raised = raised;
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
    if (wide) {
        if (was_raised) {
            half_step_wide<kPartial, true>(board, h, timing, loading, raised);
        } else {
            half_step_wide<kPartial, false>(board, h, timing, loading, raised);
        }
    }
#endif
    if (!wide) {
        if (was_raised) {
            half_step<kPartial, true>(board, h, timing, loading, raised);
        } else {
            half_step<kPartial, false>(board, h, timing, loading, raised);
        }
    }
    if (was_raised && !raised) lower_board(board);
}

// Every field below 2^-126 and not all of them zero (a silent mesh is faster
// the plain way). On the bits: a magnitude above 0x007FFFFF is 2^-126 or more,
// or not a number. A ringing mesh shows itself within the first rows.
bool died_away(const Mesh& mesh) {
    static_assert(sizeof(Junction) == 2 * sizeof(Lanes), "a junction is two vectors of fields");
    const Mask largest_subnormal = lanes::splat_mask(0x007FFFFF);
    Mask any_wave{};
    for (const auto& row : mesh) {
        Mask any_normal{};
        for (const Junction& junction : row) {
            for (std::size_t half = 0; half < 2; ++half) {
                Lanes fields{};
                std::memcpy(&fields, reinterpret_cast<const char*>(&junction) + half * sizeof fields, sizeof fields);
                const Mask magnitude = reinterpret_cast<Mask>(lanes::magnitude(fields));
                any_normal |= magnitude > largest_subnormal;
                any_wave |= magnitude;
            }
        }
        if (lanes::any(any_normal)) return false;
    }
    return lanes::any(any_wave != Mask{});
}

// A strike field that takes effect: where it lives and when it is read.
struct StrikeTarget {
    Field field;
    int row;
    int column;
    std::int32_t first;
};

int add_target(StrikeTarget* targets, int n, Field field, int row, int column) {
    targets[n] = StrikeTarget{field, row, column, first_half_step(row, column)};
    return n + 1;
}

// Which of the four added waves survive until the struck junction reads them.
// Within a step, the west and north neighbours write from_west and from_north
// before an interior junction reads them, and in row 6 the south rules of
// columns 1..5 refresh from_south first; an edge junction's field facing the
// interior is refilled by its neighbour before the rule reads it.
int strike_targets(const StruckJunction& at, StrikeTarget* targets) {
    int n = 0;
    if (!at.inside) return n;
    const int r = at.row, c = at.column;
    const bool west = c == 0, east = c == kMeshSize - 1;
    const bool north = r == 0, south = r == kMeshSize - 1;
    if ((west || east) && (north || south)) return n;
    if (west) return add_target(targets, n, &Colour::from_west, r, c);
    if (east) return add_target(targets, n, &Colour::from_east, r, c);
    if (north) return add_target(targets, n, &Colour::from_north, r, c);
    if (south) {
        n = add_target(targets, n, &Colour::from_south, r, c);
        if (c < kLastInterior) n = add_target(targets, n, &Colour::from_north, r, c);
        return n;
    }
    n = add_target(targets, n, &Colour::from_east, r, c);
    if (r < kLastInterior || c == kLastInterior) n = add_target(targets, n, &Colour::from_south, r, c);
    if (c == kFirstInterior) n = add_target(targets, n, &Colour::from_west, r, c);
    if (r == kFirstInterior) n = add_target(targets, n, &Colour::from_north, r, c);
    return n;
}

// The strikes of a call as events in half-steps: each struck sample i adds
// its wave to each surviving field at that field's first half-step + 2i.
struct StrikeEvents {
    StrikeTarget targets[4];
    int target_count;
    const StrikeSchedule& strikes;
    int count;
    int next_sample[4];  // per target: the next struck sample it has not taken
    std::int32_t next_half_step;

    StrikeEvents(const StruckJunction& at, const StrikeSchedule& schedule, int samples)
        : target_count(strike_targets(at, targets)), strikes(schedule), count(samples) {
        for (int t = 0; t < target_count; ++t) next_sample[t] = struck_from(0);
        plan();
    }

    int struck_from(int i) const {
        while (i < count && !strikes.struck[i]) ++i;
        return i;
    }

    void plan() {
        next_half_step = kNever;
        for (int t = 0; t < target_count; ++t) {
            if (next_sample[t] < count) {
                const std::int32_t h = targets[t].first + 2 * next_sample[t];
                if (h < next_half_step) next_half_step = h;
            }
        }
    }

    void apply(Checkerboard& board, std::int32_t h) {
        for (int t = 0; t < target_count; ++t) {
            const int i = next_sample[t];
            if (i < count && targets[t].first + 2 * i == h) {
                vector_of(board, targets[t].field, targets[t].row, targets[t].column)[lane_of(targets[t].row)] +=
                    strike_wave(strikes.level[i]);
                next_sample[t] = struck_from(i + 1);
            }
        }
        plan();
    }
};

// An edge junction's sideways waves and all of a corner's are never read or
// written by the mesh, but a strike adds to them all the same; they take the
// strikes straight in the grid, so it ends up as the in-order step leaves it.
void strike_untouched_fields(Mesh& mesh, const StruckJunction& at, const StrikeSchedule& strikes, int count) {
    if (!at.inside) return;
    const bool sideways_east_west = at.row == 0 || at.row == kMeshSize - 1;
    const bool sideways_north_south = at.column == 0 || at.column == kMeshSize - 1;
    if (!sideways_east_west && !sideways_north_south) return;
    Junction& struck = mesh[at.row][at.column];
    for (int i = 0; i < count; ++i) {
        if (!strikes.struck[i]) continue;
        const float wave = strike_wave(strikes.level[i]);
        if (sideways_east_west) {
            struck.from_east += wave;
            struck.from_west += wave;
        }
        if (sideways_north_south) {
            struck.from_north += wave;
            struck.from_south += wave;
        }
    }
}

}  // namespace

LaneWidth widest_lanes() { return kCpuHasWideLanes ? LaneWidth::kEight : LaneWidth::kFour; }

void ring_mesh_checkerboard(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    ring_mesh_checkerboard(mesh, tension, strikes, output, count, widest_lanes());
}

void ring_mesh_checkerboard(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count,
                            LaneWidth lanes) {
    if (count <= 0) return;
    const bool wide = lanes == LaneWidth::kEight && kCpuHasWideLanes;

    const Loading loading = make_loading(tension);
    Timing timing;
    set_timing(timing, count);

    const StruckJunction struck = struck_junction(strikes.row, strikes.column);
    StrikeEvents events(struck, strikes, count);
    strike_untouched_fields(mesh, struck, strikes, count);

    Checkerboard board;
    gather(mesh, board);
    // Raised only without strikes: a strike's wave is not tiny.
    bool raised = events.next_half_step == kNever && raisable(loading) && died_away(mesh);
    if (raised) raise_board(board);

    // Junction (2, 1), the output, scatters at h = 2i + 3 in step i.
    constexpr std::int32_t kPickupHalfStep = kPickupRow + kPickupColumn;
    const Lanes& pickup = vector_of(board, &Colour::value, kPickupRow, kPickupColumn);

    const std::int32_t last = timing.span + kLatest;
    for (std::int32_t h = kEarliest; h <= last; ++h) {
        if (h == events.next_half_step) events.apply(board, h);
        if (h >= kLatest && h <= timing.span + kEarliest) {
            advance<false>(board, h, timing, loading, wide, raised);
        } else {
            advance<true>(board, h, timing, loading, wide, raised);
        }
        const std::int32_t since_pickup = h - kPickupHalfStep;
        if (since_pickup >= 0 && since_pickup <= timing.span && (since_pickup & 1) == 0) {
            const float value = pickup[lane_of(kPickupRow)];
            output[since_pickup / 2] = raised ? lower_float(value) : value;
        }
    }

    if (raised) lower_board(board);
    scatter_back(board, mesh);
}
