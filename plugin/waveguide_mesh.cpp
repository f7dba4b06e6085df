// LV2 entry points of the struck waveguide mesh: a rising edge on the trigger
// input strikes one junction of the grid, and one junction is the output.

#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "played_mesh.h"
#include "ports.h"

#ifndef WAVEGUIDE_MESH_URI
#error "WAVEGUIDE_MESH_URI must be defined by the build"
#endif

namespace {

// The port pointers come first, in port order; the board after them wants its
// vectors' alignment, which costs some padding.
struct WaveguideMesh {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const float* trigger;
    float* output;
    const float* tension;
    const float* excite_level;
    const float* excite_row;
    const float* excite_column;
    PlayedMesh mesh;  // the junction grid, as the fast path keeps it from block to block
    float last_trigger;
    // Scratch for run: the strikes of one stretch, read before any output is written.
    bool struck[kMaxRingSamples];
    float level[kMaxRingSamples];
};

constexpr std::size_t kInstanceSize = aligned_record_size(sizeof(WaveguideMesh));

// Instantiation thread: one heap record per instance, set up by activate().
// The CPU is asked here which lane width it runs, not when the library loads.
LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    void* memory = std::aligned_alloc(kPlayedMeshAlignment, kInstanceSize);
    if (memory == nullptr) {
        return nullptr;
    }
    std::memset(memory, 0, kInstanceSize);
    WaveguideMesh* self = static_cast<WaveguideMesh*>(memory);
    make_played_mesh(self->mesh);
    return self;
}

// Audio thread (or whichever thread the host connects ports from).
void connect_port(LV2_Handle instance, uint32_t port, void* data) {
    WaveguideMesh* self = static_cast<WaveguideMesh*>(instance);
    switch (static_cast<PortIndex>(port)) {
        case WAVEGUIDE_MESH_TRIGGER: self->trigger = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_OUTPUT: self->output = static_cast<float*>(data); break;
        case WAVEGUIDE_MESH_TENSION: self->tension = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_EXCITE_LEVEL: self->excite_level = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_EXCITE_ROW: self->excite_row = static_cast<const float*>(data); break;
        case WAVEGUIDE_MESH_EXCITE_COLUMN: self->excite_column = static_cast<const float*>(data); break;
        default: break;
    }
}

// Instantiation thread: back to silence, with no strike pending.
void activate(LV2_Handle instance) {
    WaveguideMesh* self = static_cast<WaveguideMesh*>(instance);
    silence_played_mesh(self->mesh);
    self->last_trigger = 0.0f;
}

// 1 for a strike: the trigger goes above zero from zero or below (or from
// NaN). An int without a branch, so that a long block's look for one runs
// in vectors.
inline int rising_edge(float previous, float trigger) {
    return static_cast<int>(trigger > 0.0f) & static_cast<int>(!(previous > 0.0f));
}

// 1 if a sample of trigger[0 .. count - 1] rises, `previous` before them:
// the first sample with a branch (it is mostly not above zero), the rest
// in vectors.
inline int any_rising_edge(float previous, const float* trigger, uint32_t count) {
    int rises = trigger[0] > 0.0f ? rising_edge(previous, trigger[0]) : 0;
    for (uint32_t i = 1; i < count; ++i) rises |= rising_edge(trigger[i - 1], trigger[i]);
    return rises;
}

// A block with a rising edge, in stretches as ring_mesh takes them: a
// stretch with one has its strikes marked, then its samples rung; the
// others ring with no schedule. Out of line, so that the usual block keeps
// a small frame.
__attribute__((noinline)) void ring_struck_block(WaveguideMesh* self, float tension, float previous,
                                                 uint32_t sample_count) {
    const float row = *self->excite_row;
    const float column = *self->excite_column;
    const float* const trigger = self->trigger;
    const float* const excite_level = self->excite_level;
    float* const output = self->output;

    bool* const struck = self->struck;
    float* const level = self->level;
    const StrikeSchedule strikes{struck, level, row, column};

    int count = 0;
    for (uint32_t start = 0; start < sample_count; start += static_cast<uint32_t>(count)) {
        const uint32_t remaining = sample_count - start;
        count = static_cast<int>(remaining < kMaxRingSamples ? remaining : kMaxRingSamples);
        const float* const stretch_trigger = trigger + start;
        const float* const stretch_level = excite_level + start;
        if (any_rising_edge(previous, stretch_trigger, static_cast<uint32_t>(count)) == 0) {
            previous = stretch_trigger[count - 1];
            ring_played_mesh(self->mesh, tension, output + start, static_cast<uint32_t>(count));
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const float t = stretch_trigger[i];
            struck[i] = rising_edge(previous, t) != 0;
            level[i] = struck[i] ? stretch_level[i] : 0.0f;
            previous = t;
        }
        ring_played_mesh(self->mesh, tension, strikes, output + start, static_cast<uint32_t>(count));
    }
}

// Audio thread: controls once per block, then one mesh step per sample.
// The trigger is all read before any output is written, and the inputs of
// a stretch before its outputs, so the output may share a buffer with the
// trigger or the excitation level.
void run(LV2_Handle instance, uint32_t sample_count) {
    WaveguideMesh* self = static_cast<WaveguideMesh*>(instance);
    if (sample_count == 0) {
        return;
    }

    const float tension = *self->tension;
    const float* const trigger = self->trigger;
    const float previous = self->last_trigger;
    const int strikes = any_rising_edge(previous, trigger, sample_count);
    self->last_trigger = trigger[sample_count - 1];

    if (strikes != 0) {
        ring_struck_block(self, tension, previous, sample_count);
        return;
    }
    // The usual block, with no rising edge, rings with no strike schedule.
    ring_played_mesh(self->mesh, tension, self->output, sample_count);
}

// Instantiation thread: the host is done with the instance.
void cleanup(LV2_Handle instance) { std::free(instance); }

const LV2_Descriptor descriptor = {
    WAVEGUIDE_MESH_URI, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr,
};

}  // namespace

// Discovery, from any thread: the library's only plugin is index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : nullptr; }
