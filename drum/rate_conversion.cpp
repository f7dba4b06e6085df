#include "rate_conversion.h"

#include <speex/speex_resampler.h>

#include <cstring>

namespace {

constexpr std::uint32_t kMono = 1;
constexpr std::uint32_t kChannel = 0;

// Moves up to `count` of `from` into output[done ..], keeping the rest
// held; returns how many were written.
std::uint32_t deliver(RateConversion& c, const float* from, std::uint32_t count, float* output, std::uint32_t wanted) {
    const std::uint32_t written = count < wanted ? count : wanted;
    std::memcpy(output, from, written * sizeof(float));
    const std::uint32_t rest = count - written;
    // By the choice of internal samples, at most one internal sample's worth
    // is left over; anything beyond the store would be a fault, and is dropped.
    const std::uint32_t kept = rest < kMostHeld - c.held_count ? rest : kMostHeld - c.held_count;
    std::memcpy(c.held + c.held_count, from + written, kept * sizeof(float));
    c.held_count += kept;
    return written;
}

// Writes held samples first, shifting what stays to the front.
std::uint32_t deliver_held(RateConversion& c, float* output, std::uint32_t wanted) {
    const std::uint32_t written = c.held_count < wanted ? c.held_count : wanted;
    std::memcpy(output, c.held, written * sizeof(float));
    c.held_count -= written;
    std::memmove(c.held, c.held + written, c.held_count * sizeof(float));
    return written;
}

}  // namespace

std::uint64_t internal_samples_before(std::uint64_t host_frame, std::uint32_t host_rate) {
    // The integer parts first, so that the product stays in range for
    // centuries of frames at any rate.
    const std::uint64_t seconds = host_frame / host_rate;
    const std::uint64_t within = host_frame % host_rate;
    return seconds * kInternalRate + (within * kInternalRate + host_rate - 1) / host_rate;
}

bool prepare_rate_conversion(RateConversion& c, double host_rate) {
    // NaN fails both comparisons and is refused.
    if (!(host_rate >= kLowestHostRate - 0.5 && host_rate < kHighestHostRate + 0.5)) return false;
    // To the nearest hertz, halves up; the rate is positive here.
    c.host_rate = static_cast<std::uint32_t>(host_rate);
    if (host_rate - static_cast<double>(c.host_rate) >= 0.5) ++c.host_rate;
    c.resampler = nullptr;
    c.latency = 0;
    if (c.host_rate != kInternalRate) {
        int error = RESAMPLER_ERR_SUCCESS;
        c.resampler = speex_resampler_init(kMono, kInternalRate, c.host_rate, kResamplerQuality, &error);
        if (c.resampler == nullptr || error != RESAMPLER_ERR_SUCCESS) {
            if (c.resampler != nullptr) speex_resampler_destroy(c.resampler);
            c.resampler = nullptr;
            return false;
        }
        c.latency = static_cast<std::uint32_t>(speex_resampler_get_output_latency(c.resampler));
    }
    restart_rate_conversion(c);
    return true;
}

void release_rate_conversion(RateConversion& c) {
    if (c.resampler != nullptr) speex_resampler_destroy(c.resampler);
    c.resampler = nullptr;
}

void restart_rate_conversion(RateConversion& c) {
    if (c.resampler != nullptr) speex_resampler_reset_mem(c.resampler);
    c.host_frames = 0;
    c.internal_samples = 0;
    c.block_start = 0;
    c.held_count = 0;
}

void begin_block(RateConversion& c) { c.block_start = c.host_frames; }

void convert_until(RateConversion& c, std::uint32_t frame, RenderInternal render, void* voices, float* output) {
    const std::uint64_t until = c.block_start + frame;
    if (until <= c.host_frames) return;
    auto done = static_cast<std::uint32_t>(c.host_frames - c.block_start);
    const std::uint64_t needed = internal_samples_before(until, c.host_rate);
    if (c.resampler == nullptr) {
        // The internal rate is the host's: the skins write the output.
        render(voices, output + done, frame - done);
        c.internal_samples = needed;
        c.host_frames = until;
        return;
    }
    done += deliver_held(c, output + done, frame - done);
    while (c.internal_samples < needed) {
        const std::uint64_t left = needed - c.internal_samples;
        const auto count = static_cast<std::uint32_t>(left < kInternalChunk ? left : kInternalChunk);
        render(voices, c.internal, count);
        c.internal_samples += count;
        std::uint32_t fed = 0;
        while (fed < count) {
            spx_uint32_t in_length = count - fed;
            spx_uint32_t out_length = kConvertedChunk;
            speex_resampler_process_float(c.resampler, kChannel, c.internal + fed, &in_length, c.converted,
                                          &out_length);
            if (in_length == 0) break;  // cannot happen with room for a whole chunk; never spin
            fed += in_length;
            done += deliver(c, c.converted, out_length, output + done, frame - done);
        }
    }
    // Each internal sample rendered gives the converted samples up to its
    // time, so the frames asked for are all there; should they not be, the
    // gap is silence rather than whatever the buffer held.
    if (done < frame) std::memset(output + done, 0, (frame - done) * sizeof(float));
    c.host_frames = until;
}
