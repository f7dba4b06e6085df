// The built shared object, loaded as a host loads it (built_plugin.h).
//
// Built with WAVEGUIDE_MESH_PERTURB_OUTPUT, the descriptor handed to the
// harness wraps the plugin's run() and moves the last output sample of every
// block by one unit in the last place: replaying the corpus through it must
// fail, which shows that the harness sees a one-ulp difference.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "built_plugin.h"
#include "plugin_under_test.h"

namespace {

const LV2_Descriptor* load() {
    const LoadedPlugin& plugin = built_plugin();
    if (plugin.descriptor == nullptr) {
        std::fprintf(stderr, "%s\n", plugin.error.c_str());
        std::abort();
    }
    return plugin.descriptor;
}

#ifdef WAVEGUIDE_MESH_PERTURB_OUTPUT
// Each handle's output buffer, remembered from connect_port.
struct Perturbed {
    const LV2_Descriptor* real;
    LV2_Handle handles[8] = {};
    float* outputs[8] = {};
};
Perturbed& perturbed() {
    static Perturbed state{load()};
    return state;
}

float** output_of(LV2_Handle instance) {
    Perturbed& p = perturbed();
    for (int i = 0; i < 8; ++i) {
        if (p.handles[i] == instance) {
            return &p.outputs[i];
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (!p.handles[i]) {
            p.handles[i] = instance;
            p.outputs[i] = nullptr;
            return &p.outputs[i];
        }
    }
    std::fprintf(stderr, "more live instances than the perturbed plugin can follow\n");
    std::abort();
}

void connect_and_remember(LV2_Handle instance, uint32_t port, void* data) {
    if (port == WAVEGUIDE_MESH_OUTPUT) {
        *output_of(instance) = static_cast<float*>(data);
    }
    perturbed().real->connect_port(instance, port, data);
}

void run_and_perturb(LV2_Handle instance, uint32_t sample_count) {
    perturbed().real->run(instance, sample_count);
    float* output = *output_of(instance);
    if (sample_count > 0 && output) {
        output[sample_count - 1] = std::nextafter(output[sample_count - 1], INFINITY);
    }
}

// A freed handle's address may come back from the next instantiate.
void cleanup_and_forget(LV2_Handle instance) {
    Perturbed& p = perturbed();
    for (int i = 0; i < 8; ++i) {
        if (p.handles[i] == instance) {
            p.handles[i] = nullptr;
        }
    }
    p.real->cleanup(instance);
}
#endif

}  // namespace

const LV2_Descriptor* plugin_under_test() {
#ifdef WAVEGUIDE_MESH_PERTURB_OUTPUT
    static const LV2_Descriptor wrapped = [] {
        LV2_Descriptor d = *perturbed().real;
        d.connect_port = connect_and_remember;
        d.run = run_and_perturb;
        d.cleanup = cleanup_and_forget;
        return d;
    }();
    return &wrapped;
#else
    static const LV2_Descriptor* const descriptor = load();
    return descriptor;
#endif
}
