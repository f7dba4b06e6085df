// Where each junction field lives on the checkerboard: two colours of
// vectors, each lane one junction.
//
// Junction (j, k) lives in colour (j + k) % 2, slot (k + 1) / 2, in the
// vector of rows of j's parity, lane j / 2. Within one colour, all rows of
// one parity hold columns of one parity, so a whole vector sends east or west
// into one slot of the other colour, and north or south into the other parity
// at the same lane or one lane over. Slots 1 to 3 hold the interior, with the
// north edge in lane 0 of the even rows and the south edge in lane 3 of the
// odd rows; slot 0 holds the west edge and slot 4 the east edge.
//
// The waves travelling east and west are kept a slot over in one parity
// (stored_sideways_slot), so that what a slot sends east, or west, lands in
// one pair of vectors of the other colour.
#pragma once

#include <cstdint>

#include "junction_grid.h"
#include "lanes.h"

namespace checkerboard {

using lanes::Lanes;
using lanes::Mask;

constexpr int kSlots = 5;  // (column + 1) / 2 for columns 0..7
constexpr int kEven = 0;   // rows 0, 2, 4, 6
constexpr int kOdd = 1;    // rows 1, 3, 5, 7
constexpr int kLaneCount = 4;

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

// Lanes that hold no junction field the mesh uses (an edge junction's value,
// loop and held fields and its sideways waves, the corners, the slots past
// the grid) carry whatever whole-vector arithmetic leaves there; nothing
// that matters ever reads them.
struct alignas(32) Board {
    Colour colour[2];
};

using Field = Lanes (Colour::*)[kSlots][2];
using JunctionField = float Junction::*;

constexpr int colour_of(int row, int column) { return (row + column) & 1; }
constexpr int slot_of(int column) { return (column + 1) >> 1; }
constexpr int lane_of(int row) { return row >> 1; }

// Column held by the lanes of (colour, slot, parity), or -1 past the grid.
constexpr int column_of(int colour, int slot, int parity) {
    const bool odd = ((colour + parity) & 1) != 0;
    const int column = odd ? 2 * slot - 1 : 2 * slot;
    return column >= 0 && column < kMeshSize ? column : -1;
}

// Where a colour keeps the east- and westbound waves of (slot, parity):
// its rows of the colour's own parity one slot later. Then what colour C's
// slot S sends east lands in the other colour's pair from_west[S + 1], and
// what it sends west in from_east[S], both parities in one store. The
// vector that wraps round (slot 4 of those rows) holds no junction.
constexpr int stored_sideways_slot(int colour, int slot, int parity) {
    return parity == colour ? (slot + 1) % kSlots : slot;
}
inline bool sideways(Field field) { return field == &Colour::from_east || field == &Colour::from_west; }

// The vector of `field` at (slot, parity) of colour `colour`.
template <class Colour_>
inline auto& stored_vector(Colour_& fields, int colour, Field field, int slot, int parity) {
    return (fields.*field)[sideways(field) ? stored_sideways_slot(colour, slot, parity) : slot][parity];
}

// The north and south edges keep their kept waves (the grid's from_north
// of row 0 and from_south of row 7) in the lane of held_north, which an edge
// junction has no use for: a colour writes them with its held copies, and
// the other colour's north- and southbound stores need not keep those lanes.
constexpr bool is_north_edge(int row, int column) {
    return row == 0 && column >= kFirstInterior && column <= kLastInterior;
}
constexpr bool is_south_edge(int row, int column) {
    return row == kMeshSize - 1 && column >= kFirstInterior && column <= kLastInterior;
}
constexpr Field board_field(Field field, int row, int column) {
    if (field == &Colour::from_north && is_north_edge(row, column)) return &Colour::held_north;
    if (field == &Colour::from_south && is_south_edge(row, column)) return &Colour::held_north;
    return field;
}

// The vector holding field `field` of junction (row, column), which sits in
// lane row / 2.
inline Lanes& vector_of(Board& board, Field field, int row, int column) {
    const int colour = colour_of(row, column);
    return stored_vector(board.colour[colour], colour, board_field(field, row, column), slot_of(column), row & 1);
}
inline const Lanes& vector_of(const Board& board, Field field, int row, int column) {
    const int colour = colour_of(row, column);
    return stored_vector(board.colour[colour], colour, board_field(field, row, column), slot_of(column), row & 1);
}

struct FieldPair {
    Field board;
    JunctionField grid;
};
constexpr int kFieldCount = 8;
constexpr FieldPair kFields[kFieldCount] = {
    {&Colour::value, &Junction::value},           {&Colour::from_east, &Junction::from_east},
    {&Colour::from_west, &Junction::from_west},   {&Colour::from_north, &Junction::from_north},
    {&Colour::from_south, &Junction::from_south}, {&Colour::from_loop, &Junction::from_loop},
    {&Colour::held_west, &Junction::held_west},   {&Colour::held_north, &Junction::held_north},
};

// Whether the mesh uses field `f` (an index into kFields) of junction
// (row, column): all of an interior junction, and the two waves an edge
// junction receives and keeps. The rest of the grid is never written by a
// step, only by strikes, and is kept beside the board.
constexpr bool mesh_uses(int f, int row, int column) {
    const bool interior_row = row >= kFirstInterior && row <= kLastInterior;
    const bool interior_column = column >= kFirstInterior && column <= kLastInterior;
    if (interior_row && interior_column) return true;
    const bool east_west = f == 1 || f == 2, north_south = f == 3 || f == 4;
    if (interior_row) return east_west;       // west and east edges
    if (interior_column) return north_south;  // north and south edges
    return false;                             // corners
}

// A table with one 32-bit number per lane of every vector of one field.
struct LaneTable {
    alignas(16) std::int32_t at[2][kSlots][2][kLaneCount];
};

inline Mask lanes_of(const LaneTable& table, int colour, int slot, int parity) {
    Mask m;
    __builtin_memcpy(&m, table.at[colour][slot][parity], sizeof m);
    return m;
}

// A table with entry_of(row, column) in every lane; column is -1 for the
// lanes past the grid.
template <class EntryOf>
constexpr LaneTable lane_table(EntryOf entry_of) {
    LaneTable table{};
    for (int colour = 0; colour < 2; ++colour)
        for (int slot = 0; slot < kSlots; ++slot)
            for (int parity = 0; parity < 2; ++parity)
                for (int lane = 0; lane < kLaneCount; ++lane)
                    table.at[colour][slot][parity][lane] = entry_of(2 * lane + parity, column_of(colour, slot, parity));
    return table;
}

// Whether board field `f` holds, at (row, column), a field the mesh uses:
// mesh_uses seen through board_field.
constexpr bool board_uses(int f, int row, int column) {
    for (int g = 0; g < kFieldCount; ++g) {
        if (mesh_uses(g, row, column) && board_field(kFields[g].board, row, column) == kFields[f].board) return true;
    }
    return false;
}

// All lanes set where the board holds a field the mesh uses in field `f`.
constexpr LaneTable used_lanes(int f) {
    return lane_table([f](int row, int column) { return column >= 0 && board_uses(f, row, column) ? -1 : 0; });
}

}  // namespace checkerboard
