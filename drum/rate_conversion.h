// One sound at every sample rate: the skins ring at one internal rate, and
// a resampler (speexdsp's) converts what they play to the host's rate. The
// internal samples are a fixed function of the host's frame count from the
// start, so the output does not depend on how the host splits its blocks.
//
// Where the host runs at the internal rate there is no resampler: the
// skins' samples are the output, bit for bit, without delay.
#pragma once

#include <cstdint>

struct SpeexResamplerState_;

// The skins' own rate: the one the presets were voiced and the tuned notes
// measured at.
constexpr std::uint32_t kInternalRate = 48000;

// The host rates the drum plays, in hertz: a rate outside them is refused.
// Each is taken to the nearest hertz.
constexpr double kLowestHostRate = 22050.0;
constexpr double kHighestHostRate = 384000.0;

// speexdsp's quality 5 of 0..10: its default for music on a desktop. The
// passband reaches 92 % of the lower of the two Nyquist frequencies (above
// 20 kHz at 44.1 kHz), and it costs a fixed number of multiply-adds per
// output sample.
constexpr int kResamplerQuality = 5;

// The skins render at most this many internal samples per call.
constexpr std::uint32_t kInternalChunk = 64;
// What one chunk can become at the highest host rate, and a little more.
constexpr std::uint32_t kConvertedChunk = kInternalChunk * 8 + 16;
// Converted samples waiting for the next host frames: at most one internal
// sample's worth past the frame asked for.
constexpr std::uint32_t kMostHeld = 16;

// Renders `count` (1 .. any) internal samples of everything the drum plays.
using RenderInternal = void (*)(void* voices, float* output, std::uint32_t count);

struct RateConversion {
    SpeexResamplerState_* resampler;  // null where the host runs at the internal rate
    std::uint32_t host_rate;          // hertz
    std::uint32_t latency;            // host frames from a strike's time to its sound
    std::uint64_t host_frames;        // host frames written since the last restart
    std::uint64_t internal_samples;   // internal samples rendered since the last restart
    std::uint64_t block_start;        // host_frames when the block began
    std::uint32_t held_count;
    float held[kMostHeld];  // converted, due at the next host frames
    float internal[kInternalChunk];
    float converted[kConvertedChunk];
};

// Instantiation thread: false (and nothing to release) for a rate outside
// kLowestHostRate .. kHighestHostRate, NaN included, or when the resampler
// cannot be made.
bool prepare_rate_conversion(RateConversion& conversion, double host_rate);
void release_rate_conversion(RateConversion& conversion);

// Back to the first frame: nothing held, the resampler's memory silent.
void restart_rate_conversion(RateConversion& conversion);

// The host frames of the next block count from here.
void begin_block(RateConversion& conversion);

// Renders the internal samples that lie before frame `frame` of the block
// (the internal sample at or after a frame's time is the one a strike there
// comes before) and writes the output up to that frame: output[0 .. frame)
// is complete afterwards. Frames only go forward within a block.
void convert_until(RateConversion& conversion, std::uint32_t frame, RenderInternal render, void* voices, float* output);

// The number of internal samples that lie before the absolute host frame
// `host_frame`: ceil(host_frame * internal / host).
std::uint64_t internal_samples_before(std::uint64_t host_frame, std::uint32_t host_rate);
