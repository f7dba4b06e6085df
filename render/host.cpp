/*
 * Loads LV2 descriptions through lilv, finds one plugin in them and plays it in blocks. PluginHost
 * owns the lilv world, the list of input controls and the URID map; ConnectedInstance instantiates
 * the plugin, connects its ports and activates it; Player and DrumPlayer add the buffers a caller
 * fills or reads. The host must outlive its players, because the plugin is handed a pointer to the
 * host's URID map. Buffers are connected by address, so they must keep their place while the
 * plugin can run.
 */
#include "host.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kRdfsLabel[] = "http://www.w3.org/2000/01/rdf-schema#label";

// These deleters let unique_ptr release what lilv hands over, also when an exception leaves a
// function early. unique_ptr does not call them for null.
struct NodeFree {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
// Frees the nodes in the collection too, so a node taken from it must not be used afterwards or
// freed separately.
struct NodesFree {
    void operator()(LilvNodes* n) const { lilv_nodes_free(n); }
};
struct StateFree {
    void operator()(LilvState* s) const { lilv_state_free(s); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;
using Nodes = std::unique_ptr<LilvNodes, NodesFree>;
using State = std::unique_ptr<LilvState, StateFree>;

// A missing node or one that is not a number gives the fallback. Integers are accepted because a
// description may write a limit as 1 rather than 1.0.
float as_float(const LilvNode* node, float fallback) {
    return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node) : fallback;
}

// An empty LV2_PATH counts as not set, the same test PluginHost makes before it searches, so the
// message names the path really used.
std::string where_searched() {
    const char* path = std::getenv("LV2_PATH");
    if (path && *path) {
        return std::string("on LV2_PATH=") + path;
    }
    return "on the default LV2 path (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2; set LV2_PATH to search elsewhere)";
}

std::string working_folder() {
    char buffer[PATH_MAX];
    // If the working folder cannot be read, the path stays relative, starting with "./".
    return getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// lilv takes every path as the start of a file URI, and a relative one
// (LV2_PATH=build/lv2) makes a URI it cannot map: it finds nothing, or
// crashes. Relative paths are taken from the working folder instead, as a
// shell user means them; "~" and "$VARIABLE" are left for lilv to expand.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/' || path[0] == '~' || path[0] == '$') {
        return path;
    }
    return working_folder() + "/" + path;
}

// Makes each entry absolute and drops empty ones. From /work, "build/lv2::/usr/lib/lv2" becomes
// "/work/build/lv2:/usr/lib/lv2".
std::string absolute_search_path(const std::string& path) {
    std::string result;
    std::size_t start = 0;
    // Start may equal the size, after a trailing colon or for an empty path; substr then gives an
    // empty entry. The last entry moves start to size + 1, which ends the loop.
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) {
            colon = path.size();
        }
        const std::string entry = path.substr(start, colon - start);
        if (!entry.empty()) {
            result += (result.empty() ? "" : ":") + absolute(entry);
        }
        start = colon + 1;
    }
    return result;
}

// What a preset's port values arrive as from lilv's state loader.
struct PresetValues {
    // Must be the map the state was loaded with, since the value types are numbers from it.
    UridMap* urids;
    std::map<std::string, float>* values;
};

// lilv calls this once for each port value of a preset. The size is checked before the bytes are
// copied, and memcpy is used because `value` need not be aligned for its type. A second value for
// the same symbol replaces the first.
void collect_value(const char* symbol, void* user_data, const void* value, std::uint32_t size, std::uint32_t type) {
    auto* target = static_cast<PresetValues*>(user_data);
    UridMap& u = *target->urids;
    float v = 0.0f;
    if (type == u.map(LV2_ATOM__Float) && size == sizeof(float)) {
        std::memcpy(&v, value, sizeof v);
    } else if (type == u.map(LV2_ATOM__Double) && size == sizeof(double)) {
        double d = 0.0;
        std::memcpy(&d, value, sizeof d);
        v = static_cast<float>(d);
    } else if ((type == u.map(LV2_ATOM__Int) || type == u.map(LV2_ATOM__Bool)) && size == sizeof(std::int32_t)) {
        std::int32_t i = 0;
        std::memcpy(&i, value, sizeof i);
        v = static_cast<float>(i);
    } else if (type == u.map(LV2_ATOM__Long) && size == sizeof(std::int64_t)) {
        std::int64_t i = 0;
        std::memcpy(&i, value, sizeof i);
        v = static_cast<float>(i);
    } else {
        return;  // not a number: no control port could take it
    }
    (*target->values)[symbol] = v;
}

// A forge writing atoms with the host's URIDs.
LV2_Atom_Forge forge_for(UridMap& urids) {
    // The forge has no buffer yet; one must be set before it writes, as DrumPlayer::run does for
    // each block.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, urids.feature_data());
    return forge;
}

}  // namespace

UridMap::UridMap() {
    // The handle is this object's address, so the map must not be moved or copied while a plugin
    // uses it.
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*>(handle)->map(uri); };
}

// A URI's number is its position plus one, because LV2 keeps 0 for "not mapped": the first URI
// gets 1, the second 2. Entries are only appended, so a number once given stays valid.
LV2_URID UridMap::map(const char* uri) {
    const auto found = std::find(uris_.begin(), uris_.end(), uri);
    if (found != uris_.end()) {
        return static_cast<LV2_URID>(found - uris_.begin()) + 1;
    }
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
}

PluginHost::PluginHost(const std::optional<std::string>& bundle_dir, const std::string& uri) {
    world_.reset(lilv_world_new());
    if (!world_) {
        throw HostError("cannot start lilv");
    }
    LilvWorld* const world = world_.get();
    std::string where;
    if (bundle_dir) {
        std::string dir = absolute(*bundle_dir);
        // LV2 bundle URIs end in a slash; without it, the names inside the bundle would resolve
        // against its parent folder.
        if (dir.back() != '/') {
            dir += '/';
        }
        Node bundle(lilv_new_file_uri(world, nullptr, dir.c_str()));
        lilv_world_load_bundle(world, bundle.get());
        where = "in --bundle " + *bundle_dir;
    } else {
        const char* path = std::getenv("LV2_PATH");
        if (path && *path) {
            Node search(lilv_new_string(world, absolute_search_path(path).c_str()));
            // Must come before lilv_world_load_all, which does the searching.
            lilv_world_set_option(world, LILV_OPTION_LV2_PATH, search.get());
        }
        lilv_world_load_all(world);
        where = where_searched();
    }

    Node plugin_uri(lilv_new_uri(world, uri.c_str()));
    // The plugin belongs to the world and is not freed here; it is valid as long as world_ is.
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), plugin_uri.get());
    if (!plugin_) {
        throw HostError("plugin " + uri + " not found " + where);
    }

    Node input(lilv_new_uri(world, LV2_CORE__InputPort));
    Node control(lilv_new_uri(world, LV2_CORE__ControlPort));
    Node integer(lilv_new_uri(world, LV2_CORE__integer));
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin_); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        if (!lilv_port_is_a(plugin_, port, input.get()) || !lilv_port_is_a(plugin_, port, control.get())) {
            continue;
        }
        // lilv fills these with nodes the caller must free, or null where the description gives no
        // value. The Node wrappers below take them over.
        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        lilv_port_get_range(plugin_, port, &def, &min, &max);
        Node d(def), lo(min), hi(max);
        ControlPort c;
        c.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        c.index = i;
        // A missing limit becomes nearly the largest float, so a range check in practice lets any
        // ordinary value through.
        c.minimum = as_float(lo.get(), -3.4e38f);
        c.maximum = as_float(hi.get(), 3.4e38f);
        // Without a declared default the minimum is used, if there is one, and otherwise 0.
        c.default_value = as_float(d.get(), lo ? c.minimum : 0.0f);
        c.integer = lilv_port_has_property(plugin_, port, integer.get());
        controls_.push_back(c);
    }
}

// Returns null for an unknown symbol. The pointer stays valid for the host's life, since controls_
// is filled only in the constructor.
const ControlPort* PluginHost::control(const std::string& symbol) const {
    for (const ControlPort& c : controls_) {
        if (c.symbol == symbol) {
            return &c;
        }
    }
    return nullptr;
}

std::vector<Preset> PluginHost::presets() {
    LilvWorld* const world = world_.get();
    std::vector<Preset> result;
    Node preset_class(lilv_new_uri(world, LV2_PRESETS__Preset));
    Node label_property(lilv_new_uri(world, kRdfsLabel));
    Nodes related(lilv_plugin_get_related(plugin_, preset_class.get()));
    LILV_FOREACH(nodes, i, related.get()) {
        const LilvNode* node = lilv_nodes_get(related.get(), i);
        // A preset's data may be in a file the bundle's manifest only refers to, so it is loaded
        // before the state and the label are read.
        lilv_world_load_resource(world, node);
        Preset preset;
        preset.uri = lilv_node_as_string(node);
        State state(lilv_state_new_from_world(world, urids_.feature_data(), node));
        if (!state) {
            throw HostError("preset " + preset.uri + " cannot be read");
        }
        PresetValues target{&urids_, &preset.values};
        lilv_state_emit_port_values(state.get(), collect_value, &target);
        Node label(lilv_world_get(world, node, label_property.get(), nullptr));
        // A preset without a label goes by its URI.
        preset.label = label ? lilv_node_as_string(label.get()) : preset.uri;
        result.push_back(std::move(preset));
    }
    // Compares bytes, so capitals come before small letters.
    std::sort(result.begin(), result.end(), [](const Preset& a, const Preset& b) { return a.label < b.label; });
    return result;
}

// Follows the order LV2 asks for: instantiate, connect the ports, activate. Values in `controls`
// for symbols that are not input controls are ignored.
ConnectedInstance::ConnectedInstance(PluginHost& host, double sample_rate, std::uint32_t max_block,
                                     const std::map<std::string, float>& controls, const std::vector<OwnPort>& own,
                                     const char* plugin) {
    const LilvPlugin* const described = host.plugin();
    LV2_Feature map_feature{LV2_URID__map, host.urids().feature_data()};
    // The null entry ends the list. The list itself lasts only for this constructor, but the map
    // it leads to is the host's.
    const LV2_Feature* const features[] = {&map_feature, nullptr};
    instance_.reset(lilv_plugin_instantiate(described, sample_rate, features));
    if (!instance_) {
        throw HostError(std::string("cannot instantiate ") + lilv_node_as_uri(lilv_plugin_get_uri(described)));
    }

    const std::uint32_t ports = lilv_plugin_get_num_ports(described);
    // Sized once, before any port is connected: growing it later would move the floats the plugin
    // points to. Slots of other ports stay unused.
    control_values_.assign(ports, 0.0f);
    for (const ControlPort& c : host.controls()) {
        const auto value = controls.find(c.symbol);
        control_values_[c.index] = value != controls.end() ? value->second : c.default_value;
    }

    for (std::uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(described, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(described, port));
        const auto named = std::find_if(own.begin(), own.end(), [&](const OwnPort& p) { return symbol == p.symbol; });
        // Comparing the index makes sure this very port is the input control of that name.
        if (host.control(symbol) && host.control(symbol)->index == i) {
            connect(i, &control_values_[i]);
        } else if (named != own.end()) {
            // Recorded even when there is no buffer yet, so that the player can look up the index
            // and connect the port itself.
            own_indices_[symbol] = i;
            if (named->data) {
                connect(i, named->data);
            }
        } else {
            // Growing spare_ moves the inner vectors but not their samples, so addresses connected
            // earlier stay good.
            spare_.emplace_back(max_block, 0.0f);
            connect(i, spare_.back().data());
        }
    }
    // Each own port found adds one entry, so a smaller count means one is absent. Finding two of
    // three gives 2 against 3 and throws.
    if (own_indices_.size() != own.size()) {
        std::string names;
        for (std::size_t n = 0; n < own.size(); ++n) {
            // Three names read "trigger, excite_level and output", two "midi_in and output".
            names += (n == 0 ? "" : n + 1 == own.size() ? " and " : ", ") + std::string(own[n].symbol);
        }
        throw HostError(std::string(plugin) + "'s description lacks one of the ports " + names);
    }
    // Last, after everything that can throw: when a constructor throws, the destructor does not
    // run, so the instance is freed without being deactivated.
    lilv_instance_activate(instance_.get());
}

// Runs while the buffers still exist; the members are destroyed after it, and instance_ then frees
// the plugin.
ConnectedInstance::~ConnectedInstance() { lilv_instance_deactivate(instance_.get()); }

// Throws std::out_of_range for a symbol that is not an own port.
std::uint32_t ConnectedInstance::index(const char* symbol) const { return own_indices_.at(symbol); }

// The buffers are members declared before instance_, so they exist when their addresses are handed
// over. They hold max_block samples, the most a run may ask for.
Player::Player(PluginHost& host, double sample_rate, std::uint32_t max_block,
               const std::map<std::string, float>& controls)
    : trigger_(max_block, 0.0f),
      level_(max_block, 0.0f),
      output_(max_block, 0.0f),
      instance_(host, sample_rate, max_block, controls,
                {{"trigger", trigger_.data()}, {"excite_level", level_.data()}, {"output", output_.data()}},
                "the plugin") {}

// midi_in starts without a buffer because run builds a new sequence for each block. The port index
// is read last, once instance_ has found it.
DrumPlayer::DrumPlayer(PluginHost& host, double sample_rate, std::uint32_t max_block,
                       const std::map<std::string, float>& controls)
    : output_(max_block, 0.0f),
      forge_(forge_for(host.urids())),
      midi_event_(host.urids().map(LV2_MIDI__MidiEvent)),
      instance_(host, sample_rate, max_block, controls, {{"midi_in", nullptr}, {"output", output_.data()}}, "the drum"),
      midi_port_(instance_.index("midi_in")) {}

// Events must be in frame order and `first` must not lie before `start`; passing each call's
// result to the next keeps that so. With start 512 and 256 frames, an event at 600 is played at
// offset 88, and one at 768 waits for the next block.
const MidiEvent* DrumPlayer::run(std::uint64_t start, std::uint32_t frames, const MidiEvent* first,
                                 const MidiEvent* last) {
    const MidiEvent* end = first;
    while (end != last && end->frame < start + frames) {
        ++end;
    }
    // Each event: its header and three bytes padded to eight.
    const std::size_t bytes =
        sizeof(LV2_Atom_Sequence) + static_cast<std::size_t>(end - first) * (sizeof(LV2_Atom_Event) + 8);
    // Dividing and adding one rounds up to whole words. Two events need 16 + 2 * 24 = 64 bytes,
    // and get 9 words, or 72.
    sequence_.assign(bytes / sizeof(std::uint64_t) + 1, 0);
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(sequence_.data()),
                              sequence_.size() * sizeof(std::uint64_t));
    LV2_Atom_Forge_Frame frame;
    // Unit 0 means the time stamps count frames.
    lv2_atom_forge_sequence_head(&forge_, &frame, 0);
    for (const MidiEvent* e = first; e != end; ++e) {
        lv2_atom_forge_frame_time(&forge_, static_cast<std::int64_t>(e->frame - start));
        lv2_atom_forge_atom(&forge_, 3, midi_event_);
        // Writes the three bytes and pads them to eight, so the next event starts aligned.
        lv2_atom_forge_write(&forge_, e->bytes, 3);
    }
    // The forge keeps a pointer to `frame` until this pop, so it must come before the function
    // returns.
    lv2_atom_forge_pop(&forge_, &frame);
    // Connected anew each time, since assign may have moved the storage. A block without events
    // gets an empty sequence, so the last block's notes do not sound again.
    instance_.connect(midi_port_, sequence_.data());
    instance_.run(frames);
    return end;
}
