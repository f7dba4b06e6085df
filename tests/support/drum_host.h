// The drum as an LV2 host plays it: both build-tree bundles discovered
// through lilv, a real urid:map, MIDI sequences written with the LV2 atom
// forge, and the shared objects instantiated and run through lilv. The
// audio-triggered plugin is played beside it, through its own shared object,
// as the drum's reference.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bit_compare.h"
#include "drum_ports.h"
#include "lilv_world.h"
#include "midi_forge.h"
#include "ports.h"

#ifndef WAVEGUIDE_MESH_LV2_VOCABULARY_DIR
#error "WAVEGUIDE_MESH_LV2_VOCABULARY_DIR (the installed LV2 vocabularies) is set by tests/data/CMakeLists.txt"
#endif

namespace drum {

using owned::Node;
using owned::World;
using LilvInstancePtr = owned::Instance;

// Both build-tree bundles and the LV2 core vocabulary, loaded once.
struct Bundles {
    // Owns everything the two plugin pointers refer to, so they are valid only while this world
    // lives. Returning Bundles by value moves the unique_ptr and leaves the lilv world at its
    // address, which keeps the pointers good.
    World world;
    const LilvPlugin* drum = nullptr;
    const LilvPlugin* plugin = nullptr;
};

inline const Bundles& bundles() {
    static const Bundles loaded = [] {
        Bundles b;
        const std::string vocabularies = WAVEGUIDE_MESH_LV2_VOCABULARY_DIR;
        b.world = owned::world_of({vocabularies + "/core.lv2/", vocabularies + "/atom.lv2/",
                                   vocabularies + "/midi.lv2/", std::string(WAVEGUIDE_MESH_DRUM_BUNDLE_DIR) + "/",
                                   std::string(WAVEGUIDE_MESH_BUNDLE_DIR) + "/"});
        const LilvPlugins* plugins = lilv_world_get_all_plugins(b.world.get());
        Node drum_uri(lilv_new_uri(b.world.get(), WAVEGUIDE_MESH_DRUM_URI));
        Node plugin_uri(lilv_new_uri(b.world.get(), WAVEGUIDE_MESH_URI));
        // A plugin that lilv does not find leaves a null pointer here; the constructors of Drum
        // and TriggeredPlugin test for it and throw.
        b.drum = lilv_plugins_get_by_uri(plugins, drum_uri.get());
        b.plugin = lilv_plugins_get_by_uri(plugins, plugin_uri.get());
        return b;
    }();
    return loaded;
}

// Values behind the drum's control ports. The defaults are written out here, not read from the
// bundle, so a test that passes DrumControls{} does not follow a change in the bundle's own
// defaults.
struct DrumControls {
    float tension = 0.1f;
    float row = 3.0f;
    float column = 3.0f;
    float level = 1.0f;
    float velocity_sensitivity = 1.0f;
    float note_mode = 0.0f;
    float variation = 0.0f;  // every hit alike unless a test asks otherwise
};

// One drum instance, instantiated through lilv with the map, activated.
class Drum {
public:
    // The map must outlive the Drum, since an LV2 plugin may keep the urid:map feature it is given
    // at instantiation and call it later.
    explicit Drum(UridMap& map, double rate = 48000.0) {
        const LV2_Feature* features[] = {map.feature(), nullptr};
        if (!bundles().drum) throw std::runtime_error("lilv does not find " WAVEGUIDE_MESH_DRUM_URI);
        instance_.reset(lilv_plugin_instantiate(bundles().drum, rate, features));
        if (!instance_) throw std::runtime_error("lilv cannot instantiate " WAVEGUIDE_MESH_DRUM_URI);
        // controls[i] is connected to ports[i], so both arrays must list the controls in the same
        // order; a new control needs an entry in each and a higher loop bound.
        float* controls[] = {&controls_.tension,
                             &controls_.row,
                             &controls_.column,
                             &controls_.level,
                             &controls_.velocity_sensitivity,
                             &controls_.note_mode,
                             &controls_.variation};
        const std::uint32_t ports[] = {
            WAVEGUIDE_MESH_DRUM_TENSION,  WAVEGUIDE_MESH_DRUM_EXCITE_ROW,           WAVEGUIDE_MESH_DRUM_EXCITE_COLUMN,
            WAVEGUIDE_MESH_DRUM_LEVEL,    WAVEGUIDE_MESH_DRUM_VELOCITY_SENSITIVITY, WAVEGUIDE_MESH_DRUM_NOTE_MODE,
            WAVEGUIDE_MESH_DRUM_VARIATION};
        for (int i = 0; i < 7; ++i) lilv_instance_connect_port(instance_.get(), ports[i], controls[i]);
        // latency_ starts at -1, so latency() returns -1 until the plugin writes the port.
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_DRUM_LATENCY, &latency_);
        lilv_instance_activate(instance_.get());
    }
    ~Drum() {
        // LV2 wants deactivate before cleanup. The body runs before the members are destroyed, so
        // this call comes ahead of the lilv_instance_free in instance_'s deleter.
        if (instance_) lilv_instance_deactivate(instance_.get());
    }
    void activate() { lilv_instance_activate(instance_.get()); }
    // The latency port's value after the last run.
    float latency() const { return latency_; }

    // One block of `frames` with the given input; returns the output.
    std::vector<float> run(const DrumControls& controls, const Sequence& midi, std::uint32_t frames) {
        // Copied into the member, not connected afresh: the ports hold the addresses of controls_'
        // fields from the constructor on.
        controls_ = controls;
        // Prefilled with kUnwritten, so a sample the plugin fails to write can be told from one it
        // wrote.
        std::vector<float> output(frames, kUnwritten);
        // The MIDI and output buffers belong to this call alone, so both ports are reconnected
        // before each run; afterwards they may point at freed memory until the next call. The cast
        // is needed because lilv takes a mutable pointer for input ports too.
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_DRUM_MIDI_IN,
                                   const_cast<LV2_Atom_Sequence*>(midi.atom()));
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_DRUM_OUTPUT, output.data());
        lilv_instance_run(instance_.get(), frames);
        return output;
    }

private:
    LilvInstancePtr instance_;
    DrumControls controls_;
    float latency_ = -1.0f;
};

// The audio-triggered plugin through its own shared object.
class TriggeredPlugin {
public:
    explicit TriggeredPlugin(float tension, float row, float column) : tension_(tension), row_(row), column_(column) {
        static const LV2_Feature* const kNoFeatures[] = {nullptr};
        if (!bundles().plugin) throw std::runtime_error("lilv does not find " WAVEGUIDE_MESH_URI);
        // The rate is fixed at 48000, which is also Drum's default; a Drum made at another rate
        // has no matching reference here.
        instance_.reset(lilv_plugin_instantiate(bundles().plugin, 48000.0, kNoFeatures));
        if (!instance_) throw std::runtime_error("lilv cannot instantiate " WAVEGUIDE_MESH_URI);
        // The three controls are set once through the constructor and have no setter, so another
        // strike position or tension needs another instance.
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_TENSION, &tension_);
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_EXCITE_ROW, &row_);
        lilv_instance_connect_port(instance_.get(), WAVEGUIDE_MESH_EXCITE_COLUMN, &column_);
        lilv_instance_activate(instance_.get());
    }
    // No null test is needed: the constructor throws when there is no instance, and then the
    // destructor does not run.
    ~TriggeredPlugin() { lilv_instance_deactivate(instance_.get()); }

    // The whole signal goes through as one block of trigger.size() frames, so level must be at
    // least as long. State carries over from one call to the next, because nothing here
    // reactivates the instance.
    std::vector<float> run(std::vector<float> trigger, std::vector<float> level) {
        std::vector<float> output(trigger.size(), kUnwritten);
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
