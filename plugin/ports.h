// Port indices of the plugin, named after the symbols in its Turtle description.
#pragma once

#include <cstdint>

enum PortIndex : std::uint32_t {
    WAVEGUIDE_MESH_TRIGGER = 0,        // audio in: a strike at each rising edge
    WAVEGUIDE_MESH_OUTPUT = 1,         // audio out: the pick-up junction
    WAVEGUIDE_MESH_TENSION = 2,        // control: junction loading, pitch and decay
    WAVEGUIDE_MESH_EXCITE_LEVEL = 3,   // audio in: strength of a strike, read on strike samples
    WAVEGUIDE_MESH_EXCITE_ROW = 4,     // control: row of the struck junction
    WAVEGUIDE_MESH_EXCITE_COLUMN = 5,  // control: column of the struck junction
    WAVEGUIDE_MESH_PORT_COUNT = 6
};
