// lilv's objects owned the C++ way, each freed with its own lilv call, and a
// world that knows only the bundles it is given.
#pragma once

#include <lilv/lilv.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace owned {

struct NodeFree {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
struct NodesFree {
    void operator()(LilvNodes* n) const { lilv_nodes_free(n); }
};
struct InstanceFree {
    void operator()(LilvInstance* i) const { lilv_instance_free(i); }
};
struct WorldFree {
    void operator()(LilvWorld* w) const { lilv_world_free(w); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;
using Nodes = std::unique_ptr<LilvNodes, NodesFree>;
using Instance = std::unique_ptr<LilvInstance, InstanceFree>;
using World = std::unique_ptr<LilvWorld, WorldFree>;

// A world holding the given bundle folders (each ending in a slash) and
// nothing from LV2_PATH: a copy of the plugin installed on this machine has
// the same URI and would shadow the one under test.
inline World world_of(std::initializer_list<std::string> bundle_dirs) {
    World world(lilv_world_new());
    for (const std::string& dir : bundle_dirs) {
        const Node bundle(lilv_new_file_uri(world.get(), nullptr, dir.c_str()));
        lilv_world_load_bundle(world.get(), bundle.get());
    }
    lilv_world_load_specifications(world.get());
    lilv_world_load_plugin_classes(world.get());
    return world;
}

}  // namespace owned
