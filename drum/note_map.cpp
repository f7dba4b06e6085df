#include "note_map.h"

#include "junction_grid.h"

namespace {

constexpr float kFullVelocity = 127.0f;
constexpr int kJunctions = kMeshSize * kMeshSize;

float clamp_unit(float value) {
    if (!(value > 0.0f)) {
        return 0.0f;
    }
    return value < 1.0f ? value : 1.0f;
}

}  // namespace

float note_level(float level, float sensitivity, std::uint8_t velocity) {
    // At velocity 127 the fraction is exactly 1, the shortfall exactly 0 and
    // the gain exactly 1, so the level passes unchanged, bit for bit.
    const float fraction = static_cast<float>(velocity) / kFullVelocity;
    const float shortfall = 1.0f - fraction * fraction;
    const float gain = 1.0f - clamp_unit(sensitivity) * shortfall;
    return level * gain;
}

NoteJunction note_junction(std::uint8_t note) {
    const int index = ((static_cast<int>(note) - kFirstJunctionNote) % kJunctions + kJunctions) % kJunctions;
    const int row = index / kMeshSize;
    const int column = index % kMeshSize;
    return NoteJunction{static_cast<float>(row), static_cast<float>(column)};
}
