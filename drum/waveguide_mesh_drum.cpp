// LV2 entry points of the waveguide mesh drum: MIDI notes strike the same
// 8 by 8 mesh the audio-triggered plugin plays, at their exact frames, and
// one junction is the output. In every note mode but the first the skin
// rings at one internal rate, converted to the host's, and velocity and
// repetition shape each hit (touch.h).

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drum_ports.h"
#include "midi_sequence.h"
#include "note_map.h"
#include "played_mesh.h"
#include "rate_conversion.h"
#include "touch.h"
#include "tuned_notes.h"

#ifndef WAVEGUIDE_MESH_DRUM_URI
#error "WAVEGUIDE_MESH_DRUM_URI must be defined by the build"
#endif

namespace {

// Before the first tuned note the mesh is silent, so any stable tension does.
constexpr float kUntunedTension = 0.1f;

// A hit still pressing into the skin: the shares of its level struck so
// far are behind it, the rest come one before each internal sample.
struct Contact {
    StrikeShares shares;                        // where it lands
    std::uint8_t point[kMeshSize * kMeshSize];  // row x 8 + column of each junction it reaches, in row order
    int points;
    float level;  // the note's level
    int samples;  // how long the contact lasts
    int next;     // the part struck before the next internal sample
};

// Hits that overlap in time, as fast rolls of soft notes do; one more
// presses the oldest's remainder in at once.
constexpr int kMostContacts = 8;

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
    const float* variation;
    float* latency;
    MidiUrids urids;
    TunedNotes tuned;
    float tuned_tension;  // the last tuned note's tension
    RateConversion conversion;
    bool converting;    // the last block played through the conversion
    std::uint32_t hit;  // strikes since activation, which the variation hashes
    Contact contact[kMostContacts];
    int contacts;  // contact[0 .. contacts - 1] are pressing, oldest first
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
    self->urids = map_midi_urids(*map);
    // The tuned skin rings at the internal rate whatever the host's.
    tune_notes(self->tuned, kInternalRate);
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
    self->tuned_tension = kUntunedTension;
    restart_rate_conversion(self->conversion);
    self->converting = false;
    self->hit = 0;
    self->contacts = 0;
}

// Each junction's share of a strike, in row order; a share of exactly 1
// strikes at the level itself.
void strike_shares(PlayedMesh& mesh, float level, const StrikeShares& shares) {
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            if (shares[r][c] != 0.0f) {
                strike_played_mesh(mesh, level * shares[r][c], static_cast<float>(r), static_cast<float>(c));
            }
        }
    }
}

// The next part of every pressing contact, before the next internal
// sample, summed per junction so that each junction is struck once however
// many contacts overlap there; a contact is done after its last part.
void press_contacts(WaveguideMeshDrum* self) {
    StrikeShares pressed{};
    int kept = 0;
    for (int k = 0; k < self->contacts; ++k) {
        Contact& contact = self->contact[k];
        const float part = contact.level * contact_share(contact.next, contact.samples);
        for (int p = 0; p < contact.points; ++p) {
            const int r = contact.point[p] / kMeshSize, c = contact.point[p] % kMeshSize;
            pressed[r][c] += part * contact.shares[r][c];
        }
        if (++contact.next < contact.samples) self->contact[kept++] = contact;
    }
    self->contacts = kept;
    strike_shares(self->mesh, 1.0f, pressed);
}

// The oldest contact's remaining parts, all at once, to make room.
void press_oldest_home(WaveguideMeshDrum* self) {
    Contact& oldest = self->contact[0];
    float rest = 0.0f;
    for (int k = oldest.next; k < oldest.samples; ++k) rest += contact_share(k, oldest.samples);
    strike_shares(self->mesh, oldest.level * rest, oldest.shares);
    for (int k = 1; k < self->contacts; ++k) self->contact[k - 1] = self->contact[k];
    --self->contacts;
}

// A note's hit aimed at (row, column): moved by the variation, and pressed
// in over a contact as long as its velocity's touch says, the first part
// before the next internal sample.
void touched_strike(WaveguideMeshDrum* self, const DrumControls& controls, const DrumEvent& event, float level,
                    float row, float column, float tension) {
    Contact contact{};
    add_moved_strike(contact.shares, row, column, 1.0f, hit_offset(self->hit++, controls.variation));
    contact.level = level;
    contact.samples = contact_samples(touch_softness(event.velocity, controls.velocity_sensitivity), tension);
    strike_shares(self->mesh, level * contact_share(0, contact.samples), contact.shares);
    if (contact.samples == 1) return;
    contact.next = 1;
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            if (contact.shares[r][c] != 0.0f)
                contact.point[contact.points++] = static_cast<std::uint8_t>(r * kMeshSize + c);
        }
    }
    if (self->contacts == kMostContacts) press_oldest_home(self);
    self->contact[self->contacts++] = contact;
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
            touched_strike(self, controls, event, level, at.row, at.column, controls.tension);
            break;
        }
        case WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH:
            if (self->tuned.playable[event.note]) {
                self->tuned_tension = self->tuned.tension[event.note];
                const TunedJunction at = tuned_junction(self->tuned_tension);
                touched_strike(self, controls, event, level, at.row, at.column, self->tuned_tension);
            }
            break;
    }
}

// What the skins ring at while the conversion renders them.
struct Voices {
    WaveguideMeshDrum* self;
    float tension;  // the tension control; a tuned note sets its own
    bool tuned;
};

// While a contact presses, the skin rings a sample at a time, each
// contact's next part struck between.
void render_voices(void* voices, float* output, std::uint32_t count) {
    const auto* v = static_cast<const Voices*>(voices);
    WaveguideMeshDrum* self = v->self;
    const float tension = v->tuned ? self->tuned_tension : v->tension;
    for (; count > 0 && self->contacts > 0; --count, ++output) {
        ring_played_mesh(self->mesh, tension, output, 1);
        press_contacts(self);
    }
    if (count > 0) ring_played_mesh(self->mesh, tension, output, count);
}

// Every note strikes: the mesh at the host's rate, from event to event,
// each event acting before the step of its frame.
void run_at_host_rate(WaveguideMeshDrum* self, const DrumControls& controls, uint32_t sample_count) {
    float* const output = self->output;
    MidiSequenceReader events = start_reading(self->midi_in, sample_count, self->urids);
    DrumEvent event{};
    uint32_t done = 0;
    while (read_drum_event(events, event)) {
        ring_played_mesh(self->mesh, controls.tension, output + done, event.frame - done);
        done = event.frame;
        if (event.kind == DrumEventKind::kSilence) {
            silence_played_mesh(self->mesh);
        } else {
            strike(self, controls, event);
        }
    }
    ring_played_mesh(self->mesh, controls.tension, output + done, sample_count - done);
}

// The other modes: the skins at the internal rate, each event acting before
// the first internal sample at or after its frame's time.
void run_converted(WaveguideMeshDrum* self, const DrumControls& controls, uint32_t sample_count) {
    if (!self->converting) restart_rate_conversion(self->conversion);
    self->converting = true;
    begin_block(self->conversion);
    Voices voices{self, controls.tension, controls.mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_PITCH};
    MidiSequenceReader events = start_reading(self->midi_in, sample_count, self->urids);
    DrumEvent event{};
    while (read_drum_event(events, event)) {
        convert_until(self->conversion, event.frame, render_voices, &voices, self->output);
        if (event.kind == DrumEventKind::kSilence) {
            silence_played_mesh(self->mesh);
            self->contacts = 0;
        } else {
            strike(self, controls, event);
        }
    }
    convert_until(self->conversion, sample_count, render_voices, &voices, self->output);
}

// Audio thread: controls once per block, then the block in the mode's way;
// the latency the output has in that mode.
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
    std::uint32_t latency = 0;
    if (controls.mode == WAVEGUIDE_MESH_DRUM_EVERY_NOTE_STRIKES) {
        // Leaving the other modes: a contact still pressing is let go.
        self->converting = false;
        self->contacts = 0;
        run_at_host_rate(self, controls, sample_count);
    } else {
        run_converted(self, controls, sample_count);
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
