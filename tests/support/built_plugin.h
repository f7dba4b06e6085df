// The shared objects of this build tree, waveguide_mesh and the drum, and
// one instance of waveguide_mesh driven the way a host drives it. The build
// names the files and the URIs (see tests/support/CMakeLists.txt).
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <vector>

#include "bit_compare.h"
#include "loaded_plugin.h"
#include "ports.h"
#include "reference_run.h"

// The path of the shared object.
const char* built_plugin_file();

// Loaded once for the process.
const LoadedPlugin& built_plugin();

// The plugin's descriptor; throws std::runtime_error saying why it cannot be had.
const LV2_Descriptor* built_descriptor();

// The same for the drum.
const char* built_drum_file();
const LoadedPlugin& built_drum();
const LV2_Descriptor* built_drum_descriptor();

// One instance: instantiated with the build-tree bundle's path, its control
// ports connected to its own Controls, activated. Throws std::runtime_error
// if instantiate returns null.
class MeshInstance {
public:
    explicit MeshInstance(const LV2_Descriptor* descriptor = built_descriptor(), double sample_rate = 48000.0);

    void connect(std::uint32_t port, void* data) { instance_.connect(port, data); }
    void connect_audio(float* trigger, float* level, float* output);
    void set(const Controls& controls) { controls_ = controls; }
    void activate() { instance_.activate(); }
    void run(std::uint32_t frames) { instance_.run(frames); }

    // One block. An empty block gets null audio buffers: touching any of
    // its samples crashes the test.
    void block(const Controls& controls, float* trigger, float* level, float* output, std::uint32_t frames);

    // One block of trigger.size() samples; returns its output.
    std::vector<float> play(const Controls& controls, std::vector<float> trigger, std::vector<float> level);

private:
    LoadedInstance instance_;
    Controls controls_;
};

// A fresh instance at `sample_rate`, playing the signal in blocks of `block`
// frames (the last one shorter); returns the output.
std::vector<float> play_directly(double sample_rate, std::uint32_t block, const Controls& controls,
                                 const std::vector<float>& trigger, const std::vector<float>& level);
