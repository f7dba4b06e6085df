// LV2 entry points of the waveguide mesh drum: MIDI notes strike the same
// 8 by 8 mesh the audio-triggered plugin plays, at their exact frames, and
// one junction is the output. Every note striking plays one mesh, exactly as
// that plugin does; the other note modes play a pool of skins (voices.h).

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drum_ports.h"
#include "midi_sequence.h"
#include "note_map.h"
#include "note_strikes.h"
#include "played_mesh.h"
#include "voices.h"

#ifndef WAVEGUIDE_MESH_DRUM_URI
#error "WAVEGUIDE_MESH_DRUM_URI must be defined by the build"
#endif

namespace {

// Events of one block gathered for the voice pool; a block with more plays
// in pieces.
constexpr std::uint32_t kMaxBlockEvents = 256;

// The meshes first: their vectors want their alignment, and nothing pads them there.
struct WaveguideMeshDrum {
    PlayedMesh mesh;   // every note strikes
    VoicePool voices;  // the other modes
    const LV2_Atom_Sequence* midi_in;
    float* output;
    const float* tension;
    const float* excite_row;
    const float* excite_column;
    const float* level;
    const float* velocity_sensitivity;
    const float* note_mode;
    MidiUrids urids;
    NoteStrikes strikes;
    VoiceEvent events[kMaxBlockEvents];
    DrumNoteMode playing;  // the mode of the last block; a change silences the drum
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
    // The nearest of the four; anything else, NaN included, the default.
    if (value >= 2.5f && value < 3.5f) return WAVEGUIDE_MESH_DRUM_GENERAL_MIDI_KIT;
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
    prepare_voices(self->voices);
    self->urids = map_midi_urids(*map);
    // The skins run at the host's rate, so tuned notes and kit pieces are tuned for it.
    prepare_note_strikes(self->strikes, sample_rate);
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
    silence_voices(self->voices);
    self->playing = WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES;
}

// Every note strikes: the mesh rings from event to event, each event acting
// before the step of its frame, as the audio-triggered plugin's trigger does.
void run_one_mesh(WaveguideMeshDrum* self, const DrumControls& controls, MidiSequenceReader& events,
                  uint32_t sample_count) {
    float* const output = self->output;
    DrumEvent event{};
    uint32_t done = 0;
    while (read_drum_event(events, event)) {
        ring_played_mesh(self->mesh, controls.tension, output + done, event.frame - done);
        done = event.frame;
        if (event.kind == DrumEventKind::kSilence) {
            silence_played_mesh(self->mesh);
        } else {
            const float level = note_level(controls.level, controls.velocity_sensitivity, event.velocity);
            strike_played_mesh(self->mesh, level, controls.row, controls.column);
        }
    }
    ring_played_mesh(self->mesh, controls.tension, output + done, sample_count - done);
}

// The other modes: the block's notes become strike plans, and the voice
// pool plays them at their frames, in pieces of kMaxBlockEvents events.
void run_voices(WaveguideMeshDrum* self, const DrumControls& controls, MidiSequenceReader& events,
                uint32_t sample_count) {
    if (controls.mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION) {
        // One skin, tuned by the control.
        retune_group(self->voices, kOneSkinGroup, controls.tension);
    }
    DrumEvent event{};
    uint32_t done = 0;
    uint32_t count = 0;
    while (read_drum_event(events, event)) {
        VoiceEvent voice_event{};
        if (event.kind == DrumEventKind::kSilence) {
            voice_event.kind = VoiceEventKind::kSilence;
        } else {
            const float level = note_level(controls.level, controls.velocity_sensitivity, event.velocity);
            if (!plan_note(self->strikes, controls.mode, event.note, level, controls.tension, voice_event.plan)) {
                continue;
            }
            voice_event.kind = VoiceEventKind::kStrike;
        }
        if (count == kMaxBlockEvents) {
            render_voices(self->voices, self->events, count, self->output + done, event.frame - done);
            done = event.frame;
            count = 0;
        }
        voice_event.frame = event.frame - done;
        self->events[count++] = voice_event;
    }
    render_voices(self->voices, self->events, count, self->output + done, sample_count - done);
}

// Audio thread: controls once per block, then the mode's synthesis. A change
// of mode starts from silence.
void run(LV2_Handle instance, uint32_t sample_count) {
    auto* self = static_cast<WaveguideMeshDrum*>(instance);
    if (sample_count == 0) {
        return;
    }
    const DrumControls controls{*self->tension, *self->excite_row,           *self->excite_column,
                                *self->level,   *self->velocity_sensitivity, note_mode(*self->note_mode)};
    if (controls.mode != self->playing) {
        silence_played_mesh(self->mesh);
        silence_voices(self->voices);
        self->playing = controls.mode;
    }
    MidiSequenceReader events = start_reading(self->midi_in, sample_count, self->urids);
    if (controls.mode == WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES) {
        run_one_mesh(self, controls, events, sample_count);
    } else {
        run_voices(self, controls, events, sample_count);
    }
}

// Instantiation thread: the host is done with the instance.
void cleanup(LV2_Handle instance) { std::free(instance); }

const LV2_Descriptor descriptor = {
    WAVEGUIDE_MESH_DRUM_URI, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr,
};

}  // namespace

// Discovery, from any thread: the library's only plugin is index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : nullptr; }
