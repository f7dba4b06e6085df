#include "touch.h"

namespace {

constexpr float kFullVelocity = 127.0f;
// A footprint reaches at most this many junctions either side of its aim:
// half-width 1 + kSoftestWidening plus the widest move, rounded up.
constexpr int kReach = 3;
constexpr int kTaps = 2 * kReach + 1;

float clamp_unit(float value) {
    if (!(value > 0.0f)) return 0.0f;
    return value < 1.0f ? value : 1.0f;
}

// splitmix64's finaliser: consecutive counts give unrelated bits.
std::uint64_t mixed(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// -1 .. 1 from the top 24 bits, exactly representable.
float signed_unit(std::uint64_t bits) {
    constexpr float kScale = 1.0f / 8388608.0f;  // 2^-23
    return static_cast<float>(static_cast<std::int32_t>(bits >> 40)) * kScale - 1.0f;
}

// The triangle's weights at aim - kReach .. aim + kReach, summing to 1.
void axis_weights(float offset, float half_width, float (&weight)[kTaps]) {
    float sum = 0.0f;
    for (int k = 0; k < kTaps; ++k) {
        const float distance = static_cast<float>(k - kReach) - offset;
        const float along = (distance < 0.0f ? -distance : distance) / half_width;
        weight[k] = along < 1.0f ? 1.0f - along : 0.0f;
        sum += weight[k];
    }
    for (float& w : weight) w /= sum;
}

bool is_corner(int row, int column) {
    return (row == 0 || row == kMeshSize - 1) && (column == 0 || column == kMeshSize - 1);
}

}  // namespace

float touch_softness(std::uint8_t velocity, float sensitivity) {
    return clamp_unit(sensitivity) * (1.0f - static_cast<float>(velocity) / kFullVelocity);
}

HitOffset hit_offset(std::uint32_t hit, float variation) {
    const float reach = clamp_unit(variation) * kWidestMove;
    const std::uint64_t bits = mixed(hit);
    return HitOffset{reach * signed_unit(bits), reach * signed_unit(bits << 24)};
}

void add_touched_strike(StrikeShares& shares, float row, float column, float weight, float softness,
                        HitOffset offset) {
    const StruckJunction at = struck_junction(row, column);
    if (!at.inside || is_corner(at.row, at.column)) return;
    const float half_width = 1.0f + kSoftestWidening * clamp_unit(softness);
    float across_rows[kTaps];
    float across_columns[kTaps];
    axis_weights(offset.rows, half_width, across_rows);
    axis_weights(offset.columns, half_width, across_columns);
    for (int i = 0; i < kTaps; ++i) {
        const int r = at.row + i - kReach;
        if (r < 0 || r >= kMeshSize || across_rows[i] == 0.0f) continue;
        if (r != at.row && (r == 0 || r == kMeshSize - 1)) continue;
        for (int j = 0; j < kTaps; ++j) {
            const int c = at.column + j - kReach;
            if (c < 0 || c >= kMeshSize || across_columns[j] == 0.0f) continue;
            if (c != at.column && (c == 0 || c == kMeshSize - 1)) continue;
            shares[r][c] += weight * (across_rows[i] * across_columns[j]);
        }
    }
}
