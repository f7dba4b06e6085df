// An LV2 plugin as a host meets it: its shared object opened with dlopen,
// its descriptor found by URI among those lv2_descriptor offers, and
// instances driven only through that descriptor. Knows no particular
// plugin; built_plugin.h names the one this project builds.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <string>

struct LoadedPlugin {
    LV2_Descriptor_Function lv2_descriptor = nullptr;
    const LV2_Descriptor* descriptor = nullptr;  // null when `error` says why
    std::string error;
};

// Opens `file` and looks for the descriptor of `uri`. The library stays
// open for the rest of the process, as a host keeps it open while its
// instances live.
LoadedPlugin load_plugin(const std::string& file, const std::string& uri);

// The folder holding `file`, with a trailing slash: the bundle path a host
// hands to instantiate.
std::string bundle_of(const std::string& file);

// One instance, freed with cleanup when the object goes.
class LoadedInstance {
public:
    LoadedInstance(const LV2_Descriptor* descriptor, double sample_rate, const std::string& bundle_path,
                   const LV2_Feature* const* features = no_features());
    ~LoadedInstance();
    LoadedInstance(const LoadedInstance&) = delete;
    LoadedInstance& operator=(const LoadedInstance&) = delete;

    // False when instantiate returned null; nothing else may be called then.
    bool ok() const { return handle_ != nullptr; }
    LV2_Handle handle() const { return handle_; }
    const LV2_Descriptor* descriptor() const { return descriptor_; }

    void connect(std::uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
    void activate();
    void deactivate();
    void run(std::uint32_t frames) { descriptor_->run(handle_, frames); }

    static const LV2_Feature* const* no_features();

private:
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_;
};
