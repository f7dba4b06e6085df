#include "touch.h"

namespace {

constexpr float kFullVelocity = 127.0f;
// A moved strike reaches the aimed junction's neighbours and no further.
constexpr int kReach = 1;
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

// The weights at aim - 1, aim, aim + 1 of a spot `offset` (-1 .. 1) from the aim.
void axis_weights(float offset, float (&weight)[kTaps]) {
    for (int k = 0; k < kTaps; ++k) {
        const float distance = static_cast<float>(k - kReach) - offset;
        const float along = distance < 0.0f ? -distance : distance;
        weight[k] = along < 1.0f ? 1.0f - along : 0.0f;
    }
}

bool on_rim(int index) { return index == 0 || index == kMeshSize - 1; }

}  // namespace

float touch_softness(std::uint8_t velocity, float sensitivity) {
    return clamp_unit(sensitivity) * (1.0f - static_cast<float>(velocity) / kFullVelocity);
}

int contact_samples(float softness, float tension) {
    const float cycles = tension > 0.0f ? tension * kLowestModePerTension : 0.0f;
    const float longest = static_cast<float>(kLongestContact - 1);
    const float contact = clamp_unit(softness) * kSoftestContactPeriods;
    if (!(contact > 0.0f)) return 1;
    // contact / cycles, without dividing by zero or going past the longest.
    const float samples = contact < longest * cycles ? contact / cycles : longest;
    // To the nearest sample, halves up; samples is not negative.
    const int whole = static_cast<int>(samples);
    return 1 + whole + (samples - static_cast<float>(whole) >= 0.5f ? 1 : 0);
}

float contact_share(int i, int samples) {
    // x (1 - x) at x = (i + 1) / (n + 1) is (i + 1) (n - i) / (n + 1)^2; over
    // the contact those sum to n (n + 1) (n + 2) / 6 / (n + 1)^2. In whole
    // numbers, so that every part costs the same, the contact is exactly
    // symmetric, and one sample is 1 / 1.
    const std::int64_t n = samples;
    const std::int64_t force = (i + 1) * (n - i);
    const std::int64_t sum = n * (n + 1) * (n + 2) / 6;
    return static_cast<float>(force) / static_cast<float>(sum);
}

int hit_contact(float softness, float tension, std::uint32_t second_touch) {
    const int contact = contact_samples(softness, tension);
    // second_touch is at most a few thousand samples (half a period of a skin's partial).
    const auto before_second = static_cast<int>(second_touch);
    return second_touch > 0 && contact > before_second ? before_second : contact;
}

float touch_grid_softness(int k) { return static_cast<float>(k) / static_cast<float>(kTouchSoftnesses - 1); }

float contact_softness(int contact, float tension) {
    const float cycles = tension > 0.0f ? tension * kLowestModePerTension : 0.0f;
    return static_cast<float>(contact - 1) * cycles / kSoftestContactPeriods;
}

float touch_gain_at(const float (&gains)[kTouchSoftnesses], float softness, float tension, std::uint32_t second_touch) {
    float below_at = 0.0f;
    float below_gain = gains[0];
    for (int k = 1; k < kTouchSoftnesses; ++k) {
        const float grid_at = contact_softness(hit_contact(touch_grid_softness(k), tension, second_touch), tension);
        if (!(grid_at > below_at)) continue;  // the same contact as the grid point before
        if (!(softness > grid_at)) {
            const float along = softness > below_at ? (softness - below_at) / (grid_at - below_at) : 0.0f;
            return below_gain + along * (gains[k] - below_gain);
        }
        below_at = grid_at;
        below_gain = gains[k];
    }
    return below_gain;
}

float contact_gain(const float (&gains)[kTouchSoftnesses], int contact, float tension, std::uint32_t second_touch) {
    if (contact <= 1) return 1.0f;
    return touch_gain_at(gains, contact_softness(contact, tension), tension, second_touch);
}

HitOffset hit_offset(std::uint32_t hit, float variation) {
    const float reach = clamp_unit(variation) * kWidestMove;
    const std::uint64_t bits = mixed(hit);
    return HitOffset{reach * signed_unit(bits), reach * signed_unit(bits << 24)};
}

void add_moved_strike(StrikeShares& shares, float row, float column, float weight, HitOffset offset) {
    const StruckJunction at = struck_junction(row, column);
    if (!at.inside || (on_rim(at.row) && on_rim(at.column))) return;
    float across_rows[kTaps];
    float across_columns[kTaps];
    axis_weights(offset.rows, across_rows);
    axis_weights(offset.columns, across_columns);
    for (int i = 0; i < kTaps; ++i) {
        const int r = at.row + i - kReach;
        if (r < 0 || r >= kMeshSize || across_rows[i] == 0.0f || (r != at.row && on_rim(r))) continue;
        for (int j = 0; j < kTaps; ++j) {
            const int c = at.column + j - kReach;
            if (c < 0 || c >= kMeshSize || across_columns[j] == 0.0f || (c != at.column && on_rim(c))) continue;
            shares[r][c] += weight * (across_rows[i] * across_columns[j]);
        }
    }
}
