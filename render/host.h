// A minimal LV2 host on lilv: finds the plugin, reads its control ports and
// presets from the bundle description, and plays an instance block by block.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi_part.h"

// The plugin cannot be found, loaded or played.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ControlPort {
    std::string symbol;
    std::uint32_t index;
    float default_value;
    float minimum;
    float maximum;
    bool integer;  // lv2:integer: whole numbers only
};

struct Preset {
    std::string uri;
    std::string label;
    std::map<std::string, float> values;  // by port symbol
};

// URIs to integers, for the few host features that need them.
class UridMap {
public:
    UridMap();
    LV2_URID map(const char* uri);
    LV2_URID_Map* feature_data() { return &map_; }

private:
    std::vector<std::string> uris_;
    LV2_URID_Map map_;
};

class PluginHost {
public:
    // With a bundle folder, loads only that bundle; otherwise everything on
    // LV2_PATH, or on lilv's default path when LV2_PATH is not set.
    PluginHost(const std::optional<std::string>& bundle_dir, const std::string& uri);
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Input control ports, in index order.
    const std::vector<ControlPort>& controls() const { return controls_; }
    const ControlPort* control(const std::string& symbol) const;

    // Every preset lilv relates to the plugin, sorted by label.
    std::vector<Preset> presets();

    const LilvPlugin* plugin() const { return plugin_; }
    UridMap& urids() { return urids_; }

private:
    struct WorldFree {
        void operator()(LilvWorld* w) const { lilv_world_free(w); }
    };
    std::unique_ptr<LilvWorld, WorldFree> world_;
    const LilvPlugin* plugin_ = nullptr;
    std::vector<ControlPort> controls_;
    UridMap urids_;
};

// An activated instance of the host's plugin, deactivated and freed with
// this object. Its control ports hold the values given (the port defaults
// for the rest), the ports a player names hold the player's buffers, and
// every other port a spare buffer of a block.
class ConnectedInstance {
public:
    struct OwnPort {
        const char* symbol;
        void* data;  // nullptr: the player connects it before each run
    };
    // Throws HostError, naming `plugin` ("the plugin", "the drum"), when the
    // description lacks one of `own`.
    ConnectedInstance(PluginHost& host, double sample_rate, std::uint32_t max_block,
                      const std::map<std::string, float>& controls, const std::vector<OwnPort>& own,
                      const char* plugin);
    ~ConnectedInstance();
    ConnectedInstance(const ConnectedInstance&) = delete;
    ConnectedInstance& operator=(const ConnectedInstance&) = delete;

    // The index of one of the own ports.
    std::uint32_t index(const char* symbol) const;
    void connect(std::uint32_t index, void* data) { lilv_instance_connect_port(instance_.get(), index, data); }
    void run(std::uint32_t frames) { lilv_instance_run(instance_.get(), frames); }

private:
    struct InstanceFree {
        void operator()(LilvInstance* i) const { lilv_instance_free(i); }
    };
    std::unique_ptr<LilvInstance, InstanceFree> instance_;
    std::vector<float> control_values_;      // one per port index
    std::vector<std::vector<float>> spare_;  // buffers for any other audio port
    std::map<std::string, std::uint32_t> own_indices_;
};

// One activated instance. Controls are set once; the caller fills the
// trigger and level buffers, runs a block and reads the output buffer.
class Player {
public:
    Player(PluginHost& host, double sample_rate, std::uint32_t max_block, const std::map<std::string, float>& controls);

    float* trigger() { return trigger_.data(); }
    float* level() { return level_.data(); }
    const float* output() const { return output_.data(); }
    void run(std::uint32_t frames) { instance_.run(frames); }

private:
    std::vector<float> trigger_;
    std::vector<float> level_;
    std::vector<float> output_;
    ConnectedInstance instance_;
};

// One activated instance of the drum: its MIDI input gets each block's
// events as an atom sequence stamped in frames, as a host writes it.
class DrumPlayer {
public:
    DrumPlayer(PluginHost& host, double sample_rate, std::uint32_t max_block,
               const std::map<std::string, float>& controls);

    // Plays `frames` from `start` with the events among [first, last) that
    // fall in them; returns the first event after the block.
    const MidiEvent* run(std::uint64_t start, std::uint32_t frames, const MidiEvent* first, const MidiEvent* last);
    const float* output() const { return output_.data(); }

private:
    std::vector<float> output_;
    std::vector<std::uint64_t> sequence_;  // 64-bit words: atoms are aligned to 8 bytes
    LV2_Atom_Forge forge_;
    LV2_URID midi_event_;
    ConnectedInstance instance_;  // made after the forge and midi_event_ have mapped their URIDs
    std::uint32_t midi_port_;
};
