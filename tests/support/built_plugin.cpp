/*
 * Loads each of the two shared objects on its first request, keeps it for the process, and drives
 * the plugin through its LV2 entry points. built_plugin() and built_drum() hold the load results,
 * and descriptor_of turns a failed one into an exception. MeshInstance takes a descriptor and
 * wires its ports; play sends one block, while play_directly splits a longer signal into blocks on
 * one instance, so state carries over from block to block.
 */
#include "built_plugin.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#ifndef WAVEGUIDE_MESH_PLUGIN_FILE
#error "WAVEGUIDE_MESH_PLUGIN_FILE (the built shared object) is set by tests/support/CMakeLists.txt"
#endif

const char* built_plugin_file() { return WAVEGUIDE_MESH_PLUGIN_FILE; }

const LoadedPlugin& built_plugin() {
    // A result without a descriptor is kept as well, so later calls see the same error and do not
    // load again.
    static const LoadedPlugin plugin = load_plugin(WAVEGUIDE_MESH_PLUGIN_FILE, WAVEGUIDE_MESH_URI);
    return plugin;
}

namespace {

const LV2_Descriptor* descriptor_of(const LoadedPlugin& plugin) {
    if (plugin.descriptor == nullptr) {
        throw std::runtime_error(plugin.error);
    }
    return plugin.descriptor;
}

}  // namespace

const LV2_Descriptor* built_descriptor() { return descriptor_of(built_plugin()); }

const char* built_drum_file() { return WAVEGUIDE_MESH_DRUM_PLUGIN_FILE; }

const LoadedPlugin& built_drum() {
    static const LoadedPlugin drum = load_plugin(WAVEGUIDE_MESH_DRUM_PLUGIN_FILE, WAVEGUIDE_MESH_DRUM_URI);
    return drum;
}

const LV2_Descriptor* built_drum_descriptor() { return descriptor_of(built_drum()); }

MeshInstance::MeshInstance(const LV2_Descriptor* descriptor, double sample_rate)
    : instance_(descriptor, sample_rate, bundle_of(WAVEGUIDE_MESH_PLUGIN_FILE)) {
    if (!instance_.ok()) {
        throw std::runtime_error("instantiate returned null");
    }
    // The ports keep pointing at the fields of controls_, so set() changes the values without
    // reconnecting, and an instance must stay where it was built.
    connect(WAVEGUIDE_MESH_TENSION, &controls_.tension);
    connect(WAVEGUIDE_MESH_EXCITE_ROW, &controls_.row);
    connect(WAVEGUIDE_MESH_EXCITE_COLUMN, &controls_.column);
    activate();
}

void MeshInstance::connect_audio(float* trigger, float* level, float* output) {
    connect(WAVEGUIDE_MESH_TRIGGER, trigger);
    connect(WAVEGUIDE_MESH_EXCITE_LEVEL, level);
    connect(WAVEGUIDE_MESH_OUTPUT, output);
}

void MeshInstance::block(const Controls& controls, float* trigger, float* level, float* output, std::uint32_t frames) {
    set(controls);
    if (frames == 0) {
        connect_audio(nullptr, nullptr, nullptr);
    } else {
        connect_audio(trigger, level, output);
    }
    run(frames);
}

std::vector<float> MeshInstance::play(const Controls& controls, std::vector<float> trigger, std::vector<float> level) {
    std::vector<float> output(trigger.size(), kUnwritten);
    block(controls, trigger.data(), level.data(), output.data(), static_cast<std::uint32_t>(trigger.size()));
    return output;
}

std::vector<float> play_directly(double sample_rate, std::uint32_t block, const Controls& controls,
                                 const std::vector<float>& trigger, const std::vector<float>& level) {
    MeshInstance instance(built_descriptor(), sample_rate);
    // The ports take mutable pointers, hence copies of the const signals; level needs at least as
    // many samples as trigger.
    std::vector<float> in_trigger = trigger, in_level = level;
    std::vector<float> output(trigger.size(), kUnwritten);
    // `block` must not be 0, or start would never advance. 100 samples in blocks of 64 run as 64
    // and then 36.
    for (std::size_t start = 0; start < trigger.size(); start += block) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, trigger.size() - start));
        instance.block(controls, in_trigger.data() + start, in_level.data() + start, output.data() + start, frames);
    }
    return output;
}
