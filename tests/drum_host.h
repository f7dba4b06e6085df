// The drum as an LV2 host plays it: both build-tree bundles discovered
// through lilv, a real urid:map, MIDI sequences written with the LV2 atom
// forge, and the shared objects instantiated and run through lilv. The
// audio-triggered plugin is played beside it, through its own shared object,
// as the drum's reference.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drum_ports.h"
#include "ports.h"

#ifndef WAVEGUIDE_MESH_LV2_VOCABULARY_DIR
#error "WAVEGUIDE_MESH_LV2_VOCABULARY_DIR (the installed LV2 vocabularies) is set by tests/data/CMakeLists.txt"
#endif

namespace drum {

// A urid:map as a host keeps one: every URI gets the next number, once.
class UridMap {
public:
    // feature_ points at map_, and map_ holds this object's address as its handle. A copy would
    // still point into the original, which is why copying is deleted.
    UridMap() : feature_{LV2_URID__map, &map_} {}
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    // Numbers start at 1, since LV2 reserves 0 for "no URID": the first URI finds an empty table
    // and gets 0 + 1. Asking again for a known URI returns its earlier number.
    LV2_URID map(const char* uri) {
        auto found = ids_.find(uri);
        if (found != ids_.end()) return found->second;
        const LV2_URID id = static_cast<LV2_URID>(ids_.size() + 1);
        ids_.emplace(uri, id);
        return id;
    }
    const LV2_Feature* feature() const { return &feature_; }
    LV2_URID_Map* lv2_map() { return &map_; }

private:
    // The C callback that plugins and the forge call; the handle brings them back to this object's
    // table.
    static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
        return static_cast<UridMap*>(handle)->map(uri);
    }
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{this, map_uri};
    LV2_Feature feature_;
};

// One block's MIDI input: an atom sequence in a buffer of exactly its size,
// so that under AddressSanitizer a read past it is caught.
struct Sequence {
    std::vector<std::uint8_t> bytes;
    // Points into `bytes`, so it holds only while the vector lives and is not resized.
    const LV2_Atom_Sequence* atom() const { return reinterpret_cast<const LV2_Atom_Sequence*>(bytes.data()); }
};

// Writes sequences with the atom forge.
class SequenceWriter {
public:
    // The forge looks up its own atom types in this map, so the drum that reads the sequence must
    // be given the same map, or the type numbers would not agree. The head opened here stays open
    // until done(), and its unit of 0 means that event times count frames.
    explicit SequenceWriter(UridMap& map) : map_(map) {
        lv2_atom_forge_init(&forge_, map.lv2_map());
        midi_event_ = map.map(LV2_MIDI__MidiEvent);
        buffer_.resize(1 << 16);
        lv2_atom_forge_set_buffer(&forge_, buffer_.data(), buffer_.size());
        lv2_atom_forge_sequence_head(&forge_, &frame_, 0);
    }
    // Any bytes as one event of the given type (MIDI by default).
    SequenceWriter& event(std::int64_t frame, std::vector<std::uint8_t> body, LV2_URID type = 0) {
        // Events are stored in call order and not sorted, so callers give frames in ascending
        // order. The forge pads each body to 8 bytes: a three-byte note takes 8 for the time, 8
        // for the atom header, 3 for the body and 5 of padding, 24 in all. An empty body leaves
        // just the 16 bytes of time and header.
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_atom(&forge_, static_cast<std::uint32_t>(body.size()), type ? type : midi_event_);
        if (!body.empty()) lv2_atom_forge_write(&forge_, body.data(), static_cast<std::uint32_t>(body.size()));
        return *this;
    }
    SequenceWriter& note_on(std::int64_t frame, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel = 0) {
        // The channel fills the low four bits of the status byte, so it must be 0 to 15: note-on
        // is 0x90, and channel 9 makes it 0x99.
        return event(frame, {static_cast<std::uint8_t>(LV2_MIDI_MSG_NOTE_ON | channel), note, velocity});
    }
    SequenceWriter& note_off(std::int64_t frame, std::uint8_t note, std::uint8_t channel = 0) {
        // The release velocity is fixed at 64, the middle of the MIDI range.
        return event(frame, {static_cast<std::uint8_t>(LV2_MIDI_MSG_NOTE_OFF | channel), note, 64});
    }
    SequenceWriter& controller(std::int64_t frame, std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0) {
        return event(frame, {static_cast<std::uint8_t>(LV2_MIDI_MSG_CONTROLLER | channel), number, value});
    }
    // Closes the sequence, so it is called once, after the last event. The atom's size leaves out
    // its own 8-byte header, which is added back here: with no events the result is 8 + 8 = 16
    // bytes, and with one three-byte note 8 + 32 = 40. The bytes are copied out, so the result
    // does not depend on the writer.
    Sequence done() {
        lv2_atom_forge_pop(&forge_, &frame_);
        const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer_.data());
        return Sequence{std::vector<std::uint8_t>(buffer_.begin(), buffer_.begin() + sizeof(LV2_Atom) + atom->size)};
    }
    // Numbers from the shared map, for passing another type to event().
    LV2_URID urid(const char* uri) { return map_.map(uri); }

private:
    UridMap& map_;
    LV2_Atom_Forge forge_;
    LV2_Atom_Forge_Frame frame_;
    LV2_URID midi_event_;
    std::vector<std::uint8_t> buffer_;
};

// One deleter for three lilv types; the pointer's type picks the overload.
struct LilvDeleter {
    void operator()(LilvWorld* w) const { lilv_world_free(w); }
    void operator()(LilvNode* n) const { lilv_node_free(n); }
    void operator()(LilvInstance* i) const { lilv_instance_free(i); }
};
using World = std::unique_ptr<LilvWorld, LilvDeleter>;
using Node = std::unique_ptr<LilvNode, LilvDeleter>;
using LilvInstancePtr = std::unique_ptr<LilvInstance, LilvDeleter>;

// Both build-tree bundles and the LV2 core vocabulary, loaded once.
struct Bundles {
    // Owns everything the two plugin pointers refer to, so they are never freed on their own. They
    // stay null when lilv does not find the plugin, which the constructors below check.
    World world;
    const LilvPlugin* drum = nullptr;
    const LilvPlugin* plugin = nullptr;
};

// Loaded on the first call and kept until the program exits. Returning the local struct moves only
// the world's pointer, so the plugin pointers stay valid.
inline const Bundles& bundles() {
    static const Bundles loaded = [] {
        Bundles b;
        b.world.reset(lilv_world_new());
        // Each directory ends in a slash, as lilv requires of a bundle's URI.
        for (const char* dir : {WAVEGUIDE_MESH_LV2_VOCABULARY_DIR "/core.lv2/", WAVEGUIDE_MESH_LV2_VOCABULARY_DIR "/atom.lv2/",
                                WAVEGUIDE_MESH_LV2_VOCABULARY_DIR "/midi.lv2/", WAVEGUIDE_MESH_DRUM_BUNDLE_DIR "/",
                                WAVEGUIDE_MESH_BUNDLE_DIR "/"}) {
            Node bundle(lilv_new_file_uri(b.world.get(), nullptr, dir));
            lilv_world_load_bundle(b.world.get(), bundle.get());
        }
        // Must follow the bundles, since it reads the specifications they declared.
        lilv_world_load_specifications(b.world.get());
        lilv_world_load_plugin_classes(b.world.get());
        const LilvPlugins* plugins = lilv_world_get_all_plugins(b.world.get());
        Node drum_uri(lilv_new_uri(b.world.get(), WAVEGUIDE_MESH_DRUM_URI));
        Node plugin_uri(lilv_new_uri(b.world.get(), WAVEGUIDE_MESH_URI));
        b.drum = lilv_plugins_get_by_uri(plugins, drum_uri.get());
        b.plugin = lilv_plugins_get_by_uri(plugins, plugin_uri.get());
        return b;
    }();
    return loaded;
}

// The drum reads these fields directly through its connected ports.
struct DrumControls {
    float tension = 0.1f;
    float row = 3.0f;
    float column = 3.0f;
    float level = 1.0f;
    float velocity_sensitivity = 1.0f;
    float note_mode = 0.0f;
};

// One drum instance, instantiated through lilv with the map, activated.
class Drum {
public:
    // The ports are connected to the fields of controls_, so the plugin keeps addresses inside
    // this object; it can be neither copied nor moved. Each control is paired with its port by
    // position, so the two arrays must keep the same order and length. The MIDI and output ports
    // are connected later, in run().
    explicit Drum(UridMap& map, double rate = 48000.0) {
        const LV2_Feature* features[] = {map.feature(), nullptr};
        if (!bundles().drum) throw std::runtime_error("lilv does not find " WAVEGUIDE_MESH_DRUM_URI);
        instance_.reset(lilv_plugin_instantiate(bundles().drum, rate, features));
        if (!instance_) throw std::runtime_error("lilv cannot instantiate " WAVEGUIDE_MESH_DRUM_URI);
        float* controls[] = {&controls_.tension, &controls_.row,   &controls_.column,
                             &controls_.level,   &controls_.velocity_sensitivity, &controls_.note_mode};
        const std::uint32_t ports[] = {WAVEGUIDE_MESH_DRUM_TENSION,   WAVEGUIDE_MESH_DRUM_EXCITE_ROW,
                                       WAVEGUIDE_MESH_DRUM_EXCITE_COLUMN, WAVEGUIDE_MESH_DRUM_LEVEL,
                                       WAVEGUIDE_MESH_DRUM_VELOCITY_SENSITIVITY, WAVEGUIDE_MESH_DRUM_NOTE_MODE};
        for (int i = 0; i < 6; ++i) lilv_instance_connect_port(instance_.get(), ports[i], controls[i]);
        lilv_instance_activate(instance_.get());
    }
    ~Drum() {
        // Deactivation has to come before the instance is freed, which happens when instance_ is
        // destroyed after this body.
        if (instance_) lilv_instance_deactivate(instance_.get());
    }
    void activate() { lilv_instance_activate(instance_.get()); }

    // One block of `frames` with the given input; returns the output.
    std::vector<float> run(const DrumControls& controls, const Sequence& midi, std::uint32_t frames) {
        // Copied into the connected fields, so the new values apply from the first frame of this
        // block.
        controls_ = controls;
        // Filled with a value far outside normal audio, so that a sample the plugin failed to
        // write stands out instead of passing for silence.
        std::vector<float> output(frames, 1234.5f);
        // Both buffers belong to this call alone, so the ports are connected anew for every block.
        // The cast is needed because LV2 ports take a non-const pointer, even for input.
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_DRUM_MIDI_IN, const_cast<LV2_Atom_Sequence*>(midi.atom()));
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_DRUM_OUTPUT, output.data());
        lilv_instance_run(instance_.get(), frames);
        return output;
    }

private:
    LilvInstancePtr instance_;
    DrumControls controls_;
};

// The audio-triggered plugin through its own shared object.
class TriggeredPlugin {
public:
    // Runs at a fixed 48 kHz, the drum's default rate, so that the two outputs can be compared
    // frame by frame. It is offered no host features, and its controls stay as given here for the
    // whole life of the instance.
    explicit TriggeredPlugin(float tension, float row, float column) : tension_(tension), row_(row), column_(column) {
        static const LV2_Feature* const kNoFeatures[] = {nullptr};
        if (!bundles().plugin) throw std::runtime_error("lilv does not find " WAVEGUIDE_MESH_URI);
        instance_.reset(lilv_plugin_instantiate(bundles().plugin, 48000.0, kNoFeatures));
        if (!instance_) throw std::runtime_error("lilv cannot instantiate " WAVEGUIDE_MESH_URI);
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_TENSION, &tension_);
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_EXCITE_ROW, &row_);
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_EXCITE_COLUMN, &column_);
        lilv_instance_activate(instance_.get());
    }
    ~TriggeredPlugin() { lilv_instance_deactivate(instance_.get()); }

    // The trigger's length sets the number of frames, so `level` must hold at least as many
    // values. State carries over between calls, so consecutive calls play on as consecutive
    // blocks.
    std::vector<float> run(std::vector<float> trigger, std::vector<float> level) {
        std::vector<float> output(trigger.size(), 1234.5f);
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_TRIGGER, trigger.data());
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_EXCITE_LEVEL, level.data());
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_OUTPUT, output.data());
        lilv_instance_run(instance_.get(), static_cast<std::uint32_t>(trigger.size()));
        return output;
    }

private:
    LilvInstancePtr instance_;
    float tension_, row_, column_;
};

}  // namespace drum
