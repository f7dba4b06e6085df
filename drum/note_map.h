// What a note's number and velocity ask of the drum: how hard it strikes,
// and, when notes choose the junction, where.
#pragma once

#include <cstdint>

// The strike level of a note: `level` at velocity 127, exactly; below that
// the level falls with the square of the velocity, as far as `sensitivity`
// says (0: every velocity at the level; 1: velocity 64 a quarter of it).
// A sensitivity outside 0..1 is taken as the nearest end, NaN as 0.
float note_level(float level, float sensitivity, std::uint8_t velocity);

// Notes choose the junction: the 64 notes from kFirstJunctionNote (36, C2)
// go across the grid row by row, (0, 0), (0, 1) .. (0, 7), (1, 0) .. (7, 7),
// and the map repeats every 64 notes above and below.
constexpr std::uint8_t kFirstJunctionNote = 36;

struct NoteJunction {
    float row;
    float column;
};
NoteJunction note_junction(std::uint8_t note);
