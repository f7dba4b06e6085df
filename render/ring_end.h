// Where a render without --length ends: once the ring after the last strike
// has stayed kQuietDecibels below the loudest sample for a whole window.
#pragma once

#include <cmath>
#include <cstdint>

// How far the ring must have fallen below its peak: below the noise floor of
// a 16-bit file for any strike loud enough to hear.
constexpr double kQuietDecibels = 90.0;

// Frames the ring must stay quiet for. Counted in frames, not seconds, since
// the mesh moves one step per frame at any rate; several periods of its
// lowest mode (about 1500 frames at the lowest tension), so that a zero
// crossing is never taken for silence.
constexpr std::uint64_t kQuietWindow = 8192;

class RingEnd {
public:
    explicit RingEnd(std::uint64_t last_strike) : next_check_(last_strike + kQuietWindow) {}

    // Takes the output one frame at a time, in order; true once the render
    // may end with this frame.
    bool ends_with(std::uint64_t frame, float sample) {
        const float size = std::fabs(sample);
        peak_ = size > peak_ ? size : peak_;
        window_peak_ = size > window_peak_ ? size : window_peak_;
        if (frame + 1 < next_check_) {
            return false;
        }
        const bool quiet = window_peak_ <= peak_ * quiet_ratio_;
        window_peak_ = 0.0f;
        next_check_ += kQuietWindow;
        return quiet;
    }

private:
    const float quiet_ratio_ = static_cast<float>(std::pow(10.0, -kQuietDecibels / 20.0));
    std::uint64_t next_check_;
    float peak_ = 0.0f;
    float window_peak_ = 0.0f;
};
