// Port indices of the drum, named after the symbols in its Turtle description.
#pragma once

#include <cstdint>

enum DrumPortIndex : std::uint32_t {
    WAVEGUIDE_MESH_DRUM_MIDI_IN = 0,               // atom sequence in: MIDI notes strike the mesh
    WAVEGUIDE_MESH_DRUM_OUTPUT = 1,                // audio out: the pick-up junction
    WAVEGUIDE_MESH_DRUM_TENSION = 2,               // control: junction loading, pitch and decay
    WAVEGUIDE_MESH_DRUM_EXCITE_ROW = 3,            // control: row of the struck junction
    WAVEGUIDE_MESH_DRUM_EXCITE_COLUMN = 4,         // control: column of the struck junction
    WAVEGUIDE_MESH_DRUM_LEVEL = 5,                 // control: strike level at full velocity
    WAVEGUIDE_MESH_DRUM_VELOCITY_SENSITIVITY = 6,  // control: 0 every note at the level, 1 velocity decides
    WAVEGUIDE_MESH_DRUM_NOTE_MODE = 7,             // control: what a note's number chooses
    WAVEGUIDE_MESH_DRUM_VARIATION = 8,             // control: how far repeated hits differ, 0 not at all
    WAVEGUIDE_MESH_DRUM_LATENCY = 9,               // control out: host frames the output lags its notes
    WAVEGUIDE_MESH_DRUM_PORT_COUNT = 10
};

// The values of the note mode control.
enum DrumNoteMode : std::uint32_t {
    WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES = 0,  // the set junction at the set tension
    WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION = 1,
    WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH = 2,
    WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT = 3,
};
