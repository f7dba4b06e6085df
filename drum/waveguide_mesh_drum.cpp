// LV2 entry points of the waveguide mesh drum: MIDI notes strike the same
// 8 by 8 mesh the audio-triggered plugin plays, at their exact frames, and
// one junction is the output.

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drum_ports.h"
#include "midi_sequence.h"
#include "note_map.h"
#include "played_mesh.h"
#include "tuned_notes.h"

#ifndef WAVEGUIDE_MESH_DRUM_URI
#error "WAVEGUIDE_MESH_DRUM_URI must be defined by the build"
#endif

namespace {

// Before the first tuned note the mesh is silent, so any stable tension does.
constexpr float kUntunedTension = 0.1f;

// The mesh first: its vectors want their alignment, and nothing pads it there.
struct WaveguideMeshDrum {
    PlayedMesh mesh;
    const LV2_Atom_Sequence* midi_in;
    float* output;
    const float* tension;
    const float* excite_row;
    const float* excite_column;
    const float* level;
    const float* velocity_sensitivity;
    const float* note_mode;
    MidiUrids urids;
    TunedNotes tuned;
    float tuned_tension;  // the last tuned note's tension
};

// The controls of one block, read once.
struct DrumControls {
    float tension;
    float row;
    float column;
    float level;
    float velocity_sensitivity;
    DrumNoteMode mode;
};

DrumNoteMode note_mode(float value) {
    // The nearest of the three; anything else, NaN included, the default.
    if (value >= 1.5f && value < 2.5f) return WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH;
    if (value >= 0.5f && value < 1.5f) return WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION;
    return WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES;
}

const LV2_URID_Map* find_urid_map(const LV2_Feature* const* features) {
    for (; features != nullptr && *features != nullptr; ++features) {
        if (std::strcmp((*features)->URI, LV2_URID__map) == 0) {
            return static_cast<const LV2_URID_Map*>((*features)->data);
        }
    }
    return nullptr;
}

// Instantiation thread: one heap record per instance; null without urid:map.
LV2_Handle instantiate(const LV2_Descriptor*, double sample_rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = find_urid_map(features);
    if (map == nullptr || map->map == nullptr) {
        return nullptr;
    }
    constexpr std::size_t kSize = aligned_record_size(sizeof(WaveguideMeshDrum));
    void* memory = std::aligned_alloc(kPlayedMeshAlignment, kSize);
    if (memory == nullptr) {
        return nullptr;
    }
    std::memset(memory, 0, kSize);
    auto* self = static_cast<WaveguideMeshDrum*>(memory);
    make_played_mesh(self->mesh);
    self->urids = map_midi_urids(*map);
    tune_notes(self->tuned, sample_rate);
    return self;
}

// Audio thread (or whichever thread the host connects ports from).
void connect_port(LV2_Handle instance, uint32_t port, void* data) {
    auto* self = static_cast<WaveguideMeshDrum*>(instance);
    switch (static_cast<DrumPortIndex>(port)) {
        case WAVEGUIDE_MESH_DRUM_MIDI_IN: self->midi_in = static_cast<const LV2_Atom_Sequence*>(data); break;
        case WAVEGUIDE_MESH_DRUM_OUTPUT: self->output = static_cast<float*>(data); break;
        case WAVEGUIDE_MESH_DRUM_TENSION: self->tension = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_DRUM_EXCITE_ROW: self->excite_row = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_DRUM_EXCITE_COLUMN: self->excite_column = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_DRUM_LEVEL: self->level = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_DRUM_VELOCITY_SENSITIVITY:
            self->velocity_sensitivity = static_cast<const float*>(data);
            break;
        case WAVEGUIDE_MESH_DRUM_NOTE_MODE: self->note_mode = static_cast<const float*>(data); break;
        default: break;
    }
}

// Instantiation thread: back to silence.
void activate(LV2_Handle instance) {
    auto* self = static_cast<WaveguideMeshDrum*>(instance);
    silence_played_mesh(self->mesh);
    self->tuned_tension = kUntunedTension;
}

// A note-on: strike where and how hard the mode says.
void strike(WaveguideMeshDrum* self, const DrumControls& controls, const DrumEvent& event) {
    const float level = note_level(controls.level, controls.velocity_sensitivity, event.velocity);
    switch (controls.mode) {
        case WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES:
            strike_played_mesh(self->mesh, level, controls.row, controls.column);
            break;
        case WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION: {
            const NoteJunction at = note_junction(event.note);
            strike_played_mesh(self->mesh, level, at.row, at.column);
            break;
        }
        case WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH:
            if (self->tuned.playable[event.note]) {
                self->tuned_tension = self->tuned.tension[event.note];
                const TunedJunction at = tuned_junction(self->tuned_tension);
                strike_played_mesh(self->mesh, level, at.row, at.column);
            }
            break;
    }
}

// Audio thread: controls once per block, then the mesh rings from event to
// event, each event acting before the step of its frame.
void run(LV2_Handle instance, uint32_t sample_count) {
    auto* self = static_cast<WaveguideMeshDrum*>(instance);
    if (sample_count == 0) {
        return;
    }
    const DrumControls controls{*self->tension, *self->excite_row,           *self->excite_column,
                                *self->level,   *self->velocity_sensitivity, note_mode(*self->note_mode)};
    const bool tuned = controls.mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH;
    float* const output = self->output;

    MidiSequenceReader events = start_reading(self->midi_in, sample_count, self->urids);
    DrumEvent event{};
    uint32_t done = 0;
    while (read_drum_event(events, event)) {
        ring_played_mesh(self->mesh, tuned ? self->tuned_tension : controls.tension, output + done, event.frame - done);
        done = event.frame;
        if (event.kind == DrumEventKind::kSilence) {
            silence_played_mesh(self->mesh);
        } else {
            strike(self, controls, event);
        }
    }
    ring_played_mesh(self->mesh, tuned ? self->tuned_tension : controls.tension, output + done, sample_count - done);
}

// Instantiation thread: the host is done with the instance.
void cleanup(LV2_Handle instance) { std::free(instance); }

const LV2_Descriptor descriptor = {
    WAVEGUIDE_MESH_DRUM_URI, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr,
};

}  // namespace

// Discovery, from any thread: the library's only plugin is index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : nullptr; }
