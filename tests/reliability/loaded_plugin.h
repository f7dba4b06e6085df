// The built shared object as the reliability tests drive it: opened with
// dlopen, reached through lv2_descriptor(0), one Instance per plugin
// instance. Plus bit-for-bit comparison of sample buffers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports.h"
#include "reference_run.h"
#include "sample_compare.h"

#ifndef WAVEGUIDE_MESH_PLUGIN_FILE
#error "WAVEGUIDE_MESH_PLUGIN_FILE (the built shared object) must be defined by the build"
#endif

namespace reliability {

// A finite, non-zero sample somewhere: guards comparisons against passing
// on silence or on a signal gone to NaN.
inline bool rings(const std::vector<float>& output) {
    for (float sample : output) {
        if (sample != 0.0f && std::isfinite(sample)) {
            return true;
        }
    }
    return false;
}

// The plugin's descriptor, from the shared object opened once for the run.
inline const LV2_Descriptor* loaded_descriptor() {
    static const LV2_Descriptor* const descriptor = []() -> const LV2_Descriptor* {
        void* library = dlopen(WAVEGUIDE_MESH_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = dlerror();
            std::fprintf(stderr, "cannot load %s: %s\n", WAVEGUIDE_MESH_PLUGIN_FILE, error ? error : "?");
            return nullptr;
        }
        void* symbol = dlsym(library, "lv2_descriptor");
        return symbol ? reinterpret_cast<LV2_Descriptor_Function>(symbol)(0) : nullptr;
    }();
    if (!descriptor) {
        throw std::runtime_error("no plugin descriptor from " WAVEGUIDE_MESH_PLUGIN_FILE);
    }
    return descriptor;
}

// One instance: instantiated, its control ports connected to its own
// Controls, activated.
class Instance {
public:
    explicit Instance(const LV2_Descriptor* descriptor = loaded_descriptor()) : descriptor_(descriptor) {
        static const LV2_Feature* const features[] = {nullptr};
        handle_ = descriptor_->instantiate(descriptor_, 48000.0, "/nonexistent/bundle/", features);
        if (!handle_) {
            throw std::runtime_error("instantiate returned null");
        }
        connect(WAVEGUIDE_MESH_TENSION, &controls_.tension);
        connect(WAVEGUIDE_MESH_EXCITE_ROW, &controls_.row);
        connect(WAVEGUIDE_MESH_EXCITE_COLUMN, &controls_.column);
        activate();
    }
    ~Instance() { descriptor_->cleanup(handle_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void connect(std::uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
    void activate() { descriptor_->activate(handle_); }

    // One block of `frames` samples from the given buffers.
    void run(const Controls& controls, float* trigger, float* level, float* output, std::uint32_t frames) {
        controls_ = controls;
        connect(WAVEGUIDE_MESH_TRIGGER, trigger);
        connect(WAVEGUIDE_MESH_EXCITE_LEVEL, level);
        connect(WAVEGUIDE_MESH_OUTPUT, output);
        descriptor_->run(handle_, frames);
    }

    // One block; returns its output.
    std::vector<float> run(const Controls& controls, std::vector<float> trigger, std::vector<float> level) {
        std::vector<float> output(trigger.size(), 1234.5f);
        run(controls, trigger.data(), level.data(), output.data(), static_cast<std::uint32_t>(trigger.size()));
        return output;
    }

private:
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_ = nullptr;
    Controls controls_;
};

}  // namespace reliability
