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

#include <cstdint>

#include "lanes.h"
#include "ring.h"
#include "scattering.h"

namespace {

using lanes::Lanes;
using lanes::Mask;
using lanes::Pair;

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

struct Checkerboard {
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

inline Lanes junction_value(Lanes sum, const Loading& loading) { return sum / loading.half_y; }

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
template <bool kPartial, int C>
struct HalfStep {
    Colour& here;
    Colour& there;
    const Timing& timing;
    const Loading& loading;
    std::int32_t h;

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
    void scatter() const {
        const Lanes east = here.from_east[S][P], west = here.from_west[S][P];
        const Lanes north = here.from_north[S][P], south = here.from_south[S][P];
        const Lanes loop = here.from_loop[S][P];
        const Lanes held_west = here.held_west[S][P], held_north = here.held_north[S][P];
        const Lanes sum = (((east + west) + north) + south) + loop * loading.y_minus_4;
        const Lanes value = junction_value(sum, loading);

        const Mask acts = acting(S, P);
        store(here.value[S][P], acts, value);
        store(here.from_loop[S][P], acts, value - loop);
        store(here.held_west[S][P], acts, west);
        store(here.held_north[S][P], acts, north);

        // Sideways. These rows hold odd columns (2S - 1) or even ones (2S).
        constexpr bool kOddColumns = ((C + P) & 1) != 0;
        store(there.from_west[kOddColumns ? S : S + 1][P], acts, value - east);
        store(there.from_east[kOddColumns ? S - 1 : S][P], acts, value - held_west);

        if constexpr (P == kEven) {
            // Row 0 is the north edge: it hands its kept wave south to row 1,
            // which holds it as its held copy too, and keeps the one just
            // received, negated. Rows 2i send south to rows 2i + 1 in the same
            // lane, north to rows 2i - 1 one lane earlier; the south edge's
            // kept wave (row 7) stays put.
            here.from_north[S][P] = first_lane(acts, -south, north);
            const Lanes south_bound = lanes::with_first_lane(value - south, north);
            store(there.from_north[S][kOdd], acts, south_bound);
            there.held_north[S][kOdd] = first_lane(acts, south_bound, there.held_north[S][kOdd]);
            const Lanes old = there.from_south[S][kOdd];
            store(there.from_south[S][kOdd], lanes::toward_earlier_lane(acts, Mask{}),
                  lanes::toward_earlier_lane(value - held_north, old));
        } else {
            // Row 7 is the south edge, likewise toward row 6. Rows 2i + 1 send
            // north to rows 2i in the same lane, south to rows 2i + 2 one lane
            // later; the north edge's kept wave (row 0) stays put.
            here.from_south[S][P] = last_lane(acts, -north, south);
            const Lanes north_bound = lanes::with_last_lane(value - held_north, south);
            store(there.from_south[S][kEven], acts, north_bound);
            const Lanes old = there.from_north[S][kEven];
            store(there.from_north[S][kEven], lanes::toward_later_lane(acts, Mask{}),
                  lanes::toward_later_lane(value - south, old));
        }
    }

    void operator()() const {
        west_edge();
        east_edge();
        scatter<1, kEven>();
        scatter<1, kOdd>();
        scatter<2, kEven>();
        scatter<2, kOdd>();
        scatter<3, kEven>();
        scatter<3, kOdd>();
    }
};

template <bool kPartial>
void half_step(Checkerboard& board, std::int32_t h, const Timing& timing, const Loading& loading) {
    if (h & 1) {
        HalfStep<kPartial, 1>{board.colour[1], board.colour[0], timing, loading, h}();
    } else {
        HalfStep<kPartial, 0>{board.colour[0], board.colour[1], timing, loading, h}();
    }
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

void ring_mesh_checkerboard(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    if (count <= 0) return;

    const Loading loading = make_loading(tension);
    Timing timing;
    set_timing(timing, count);

    const StruckJunction struck = struck_junction(strikes.row, strikes.column);
    StrikeEvents events(struck, strikes, count);
    strike_untouched_fields(mesh, struck, strikes, count);

    Checkerboard board;
    gather(mesh, board);

    // Junction (2, 1), the output, scatters at h = 2i + 3 in step i.
    constexpr std::int32_t kPickupHalfStep = kPickupRow + kPickupColumn;
    const Lanes& pickup = vector_of(board, &Colour::value, kPickupRow, kPickupColumn);

    const std::int32_t last = timing.span + kLatest;
    for (std::int32_t h = kEarliest; h <= last; ++h) {
        if (h == events.next_half_step) events.apply(board, h);
        if (h >= kLatest && h <= timing.span + kEarliest) {
            half_step<false>(board, h, timing, loading);
        } else {
            half_step<true>(board, h, timing, loading);
        }
        const std::int32_t since_pickup = h - kPickupHalfStep;
        if (since_pickup >= 0 && since_pickup <= timing.span && (since_pickup & 1) == 0) {
            output[since_pickup / 2] = pickup[lane_of(kPickupRow)];
        }
    }

    scatter_back(board, mesh);
}
