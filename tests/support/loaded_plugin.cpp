/*
 * Opens a plugin's shared object, walks its descriptors until one has the wanted URI, and wraps an
 * instance made from it. Loading failures come back as text in `error` with a null descriptor, so
 * callers check that before building a LoadedInstance, whose constructor dereferences the
 * descriptor at once.
 */
#include "loaded_plugin.h"

#include <dlfcn.h>

namespace {

// More plugins than any library holds: a list that never ends is a fault.
constexpr std::uint32_t kMostPlugins = 1024;

}  // namespace

LoadedPlugin load_plugin(const std::string& file, const std::string& uri) {
    LoadedPlugin plugin;
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not midway through a
    // later call.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        plugin.error = "cannot load " + file + ": " + (error != nullptr ? error : "?");
        return plugin;
    }
    void* entry = dlsym(library, "lv2_descriptor");
    if (entry == nullptr) {
        plugin.error = file + " exports no lv2_descriptor";
        return plugin;
    }
    // Set before the search, so it stays callable even when no URI matches.
    plugin.lv2_descriptor = reinterpret_cast<LV2_Descriptor_Function>(entry);
    // A library may hold several plugins; the list ends at the first null.
    for (std::uint32_t index = 0; index < kMostPlugins; ++index) {
        const LV2_Descriptor* descriptor = plugin.lv2_descriptor(index);
        if (descriptor == nullptr) {
            break;
        }
        // The null check comes first because comparing a std::string with a null pointer is
        // undefined.
        if (descriptor->URI != nullptr && uri == descriptor->URI) {
            plugin.descriptor = descriptor;
            return plugin;
        }
    }
    plugin.error = file + " offers no plugin " + uri;
    return plugin;
}

// "/a/b.so" gives "/a/"; with no slash, npos + 1 wraps to 0 and the result is empty.
std::string bundle_of(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

LoadedInstance::LoadedInstance(const LV2_Descriptor* descriptor, double sample_rate, const std::string& bundle_path,
                               const LV2_Feature* const* features)
    : descriptor_(descriptor),
      handle_(descriptor->instantiate(descriptor, sample_rate, bundle_path.c_str(), features)) {}

// Does not deactivate first: ending an activate is left to the caller.
LoadedInstance::~LoadedInstance() {
    if (handle_ != nullptr) {
        descriptor_->cleanup(handle_);
    }
}

// LV2 lets a plugin leave this callback null, as with deactivate.
void LoadedInstance::activate() {
    if (descriptor_->activate != nullptr) {
        descriptor_->activate(handle_);
    }
}

void LoadedInstance::deactivate() {
    if (descriptor_->deactivate != nullptr) {
        descriptor_->deactivate(handle_);
    }
}

// An empty list is an array holding just the null terminator; static, so the pointer outlives the
// call.
const LV2_Feature* const* LoadedInstance::no_features() {
    static const LV2_Feature* const none[] = {nullptr};
    return none;
}
