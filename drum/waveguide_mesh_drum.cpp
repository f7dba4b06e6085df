// LV2 entry points of the waveguide mesh drum: MIDI notes strike the same
// 8 by 8 mesh the audio-triggered plugin plays, at their exact frames, and
// one junction is the output. Every note striking plays one mesh, exactly as
// that plugin does, at the host's rate; the other note modes play a pool of
// skins (voices.h) at one internal rate, converted to the host's
// (rate_conversion.h), each hit shaped by its velocity and moved a little
// from the last (touch.h).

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
#include "rate_conversion.h"
#include "touch.h"
#include "voices.h"

#ifndef WAVEGUIDE_MESH_DRUM_URI
#error "WAVEGUIDE_MESH_DRUM_URI must be defined by the build"
#endif

namespace {

// The skins ring at the rate their gains and touch gains were measured at.
static_assert(kInternalRate == kMeasuredSkinRate, "the note tables are measured at the skins' rate");

// Events waiting for the voice pool's next internal sample; more in one
// internal sample (21 us) are dropped.
constexpr std::uint32_t kMaxPendingEvents = 256;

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
    const float* variation;
    float* latency;
    MidiUrids urids;
    NoteStrikes strikes;
    VoiceEvent events[kMaxPendingEvents];  // due before the pool's next internal sample
    std::uint32_t pending;
    DrumNoteMode playing;  // the mode of the last block; a change silences the drum
    RateConversion conversion;
    std::uint32_t hit;  // strikes since activation, which the variation hashes
};

// The controls of one block, read once.
struct DrumControls {
    float tension;
    float row;
    float column;
    float level;
    float velocity_sensitivity;
    DrumNoteMode mode;
    float variation;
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

// Instantiation thread: one heap record per instance and the resampler;
// null without urid:map or at a rate outside kLowestHostRate .. kHighestHostRate.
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
    if (!prepare_rate_conversion(self->conversion, sample_rate)) {
        std::free(memory);
        return nullptr;
    }
    make_played_mesh(self->mesh);
    prepare_voices(self->voices);
    self->urids = map_midi_urids(*map);
    // The pool's skins ring at the internal rate whatever the host's.
    prepare_note_strikes(self->strikes, kInternalRate);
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
        case WAVEGUIDE_MESH_DRUM_VARIATION: self->variation = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_DRUM_LATENCY: self->latency = static_cast<float*>(data); break;
        default: break;
    }
}

// Instantiation thread: back to silence.
void activate(LV2_Handle instance) {
    auto* self = static_cast<WaveguideMeshDrum*>(instance);
    silence_played_mesh(self->mesh);
    silence_voices(self->voices);
    self->playing = WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES;
    restart_rate_conversion(self->conversion);
    self->pending = 0;
    self->hit = 0;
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

// The voice pool's next `count` internal samples, the events waiting for
// them acting before the first.
void render_pool(void* instance, float* output, std::uint32_t count) {
    auto* self = static_cast<WaveguideMeshDrum*>(instance);
    render_voices(self->voices, self->events, self->pending, output, count);
    self->pending = 0;
}

// The other modes: each note becomes a strike plan with its touch and its
// move, acting before the first internal sample at or after its frame's
// time; the conversion renders the pool up to each event and the block's end.
void run_voices(WaveguideMeshDrum* self, const DrumControls& controls, MidiSequenceReader& events,
                uint32_t sample_count) {
    if (controls.mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION) {
        // One skin, tuned by the control.
        retune_group(self->voices, kOneSkinGroup, controls.tension);
    }
    begin_block(self->conversion);
    DrumEvent event{};
    while (read_drum_event(events, event)) {
        convert_until(self->conversion, event.frame, render_pool, self, self->output);
        VoiceEvent voice_event{};
        if (event.kind == DrumEventKind::kSilence) {
            voice_event.kind = VoiceEventKind::kSilence;
        } else {
            const float level = note_level(controls.level, controls.velocity_sensitivity, event.velocity);
            if (!plan_note(self->strikes, controls.mode, event.note, level, controls.tension, voice_event.plan)) {
                continue;
            }
            voice_event.kind = VoiceEventKind::kStrike;
            StrikePlan& plan = voice_event.plan;
            const int contact = plan_contact(plan, touch_softness(event.velocity, controls.velocity_sensitivity));
            // A longer contact filters more of the strike away: made up, so that
            // the hit is as loud as the velocity curve says.
            plan.level *= touch_gain(self->strikes, controls.mode, event.note, plan, contact);
            voice_event.touch.contact = contact;
            voice_event.touch.offset = hit_offset(self->hit++, controls.variation);
        }
        if (self->pending < kMaxPendingEvents) self->events[self->pending++] = voice_event;
    }
    convert_until(self->conversion, sample_count, render_pool, self, self->output);
}

// Audio thread: controls once per block, then the mode's synthesis. A change
// of mode starts from silence.
void run(LV2_Handle instance, uint32_t sample_count) {
    auto* self = static_cast<WaveguideMeshDrum*>(instance);
    if (sample_count == 0) {
        return;
    }
    // An unconnected variation plays every hit alike.
    const DrumControls controls{*self->tension,
                                *self->excite_row,
                                *self->excite_column,
                                *self->level,
                                *self->velocity_sensitivity,
                                note_mode(*self->note_mode),
                                self->variation != nullptr ? *self->variation : 0.0f};
    if (controls.mode != self->playing) {
        silence_played_mesh(self->mesh);
        silence_voices(self->voices);
        restart_rate_conversion(self->conversion);
        self->pending = 0;
        self->playing = controls.mode;
    }
    MidiSequenceReader events = start_reading(self->midi_in, sample_count, self->urids);
    std::uint32_t latency = 0;
    if (controls.mode == WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES) {
        run_one_mesh(self, controls, events, sample_count);
    } else {
        run_voices(self, controls, events, sample_count);
        latency = self->conversion.latency;
    }
    if (self->latency != nullptr) *self->latency = static_cast<float>(latency);
}

// Instantiation thread: the host is done with the instance.
void cleanup(LV2_Handle instance) {
    release_rate_conversion(static_cast<WaveguideMeshDrum*>(instance)->conversion);
    std::free(instance);
}

const LV2_Descriptor descriptor = {
    WAVEGUIDE_MESH_DRUM_URI, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr,
};

}  // namespace

// Discovery, from any thread: the library's only plugin is index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : nullptr; }
