// The plugin's per-block driver written out plainly on top of the mesh
// library: the oracle the plugin tests hold the built shared object against
// for everything run() does with the trigger, the excitation level and the
// controls. The mesh numbers themselves are the mesh tests' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "junction_grid.h"
#include "scattering.h"

// The three control ports, read once per block.
struct Controls {
    float tension = 0.375f;
    float row = 2.0f;
    float column = 1.0f;
};

// What the plugin plays in place of a tension of zero: the float nearest to
// 0.0001, given by its bit pattern so that no literal can drift.
inline float zero_tension_stand_in() {
    const std::uint32_t pattern = 0x38D1B717u;
    float value = 0.0f;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

class ReferenceRun {
public:
    ReferenceRun() { activate(); }

    void activate() {
        reset_mesh(mesh_);
        last_trigger_ = 0.0f;
    }

    // One sample, with the caller deciding whether it strikes.
    float sample(const Controls& controls, bool strike, float level) {
        if (strike) {
            excite_mesh(mesh_, level, controls.row, controls.column);
        }
        const float tension = controls.tension == 0.0f ? zero_tension_stand_in() : controls.tension;
        step_mesh(mesh_, tension);
        return mesh_[kPickupRow][kPickupColumn].value;
    }

    // One block: a strike on each rising edge (above 0 now, not above 0 on
    // the sample before), the edge memory carried over from block to block.
    void run(const Controls& controls, const float* trigger, const float* level, float* output, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float t = trigger[i];
            const bool rising = t > 0.0f && !(last_trigger_ > 0.0f);
            output[i] = sample(controls, rising, rising ? level[i] : 0.0f);
            last_trigger_ = t;
        }
    }

private:
    Mesh mesh_;
    float last_trigger_ = 0.0f;
};
