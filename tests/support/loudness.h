// How loud a note sounds: the A-weighted RMS of its first 200 ms, taken
// from the spectrum of those samples (each bin weighted by the A curve of
// IEC 61672, then Parseval's sum), and its peak. Used by the drum's loudness
// tool to derive per-note gains and by the tests to check them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "partials.h"

namespace loudness {

// What a listener hears of a note's level: the start of its ring.
constexpr double kHeardSeconds = 0.2;

// The A-weighting curve's gain (not in dB) at `hz`, 1 at 1 kHz.
inline double a_weight(double hz) {
    const double f2 = hz * hz;
    const double c1 = 20.598997 * 20.598997, c2 = 107.65265 * 107.65265, c3 = 737.86223 * 737.86223,
                 c4 = 12194.217 * 12194.217;
    const double r = c4 * f2 * f2 / ((f2 + c1) * std::sqrt((f2 + c2) * (f2 + c3)) * (f2 + c4));
    return r * std::pow(10.0, 2.0 / 20.0);
}

// The A-weighted RMS of the first `n` samples of `signal` at `rate`, the
// last `fade` of them faded out by a half cosine.
inline double weighted_rms(const std::vector<float>& signal, double rate, std::size_t n, std::size_t fade) {
    std::size_t padded = 1;
    while (padded < 2 * n) padded <<= 1;  // the samples stay in the unfaded first half
    std::vector<float> head(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(std::min(n, signal.size())));
    const std::size_t faded = std::min(fade, head.size());
    for (std::size_t i = 0; i < faded; ++i) {
        const double along = (static_cast<double>(i) + 0.5) / static_cast<double>(faded);
        head[head.size() - 1 - i] *= static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979323846 * along));
    }
    const std::vector<double> magnitude = spectrum::magnitudes(head, padded);
    double energy = 0.0;
    for (std::size_t k = 0; k < magnitude.size(); ++k) {
        const double weighted = magnitude[k] * a_weight(static_cast<double>(k) * rate / static_cast<double>(padded));
        const double both_sides = k == 0 || k == padded / 2 ? 1.0 : 2.0;
        energy += both_sides * weighted * weighted;
    }
    return std::sqrt(energy / static_cast<double>(padded) / static_cast<double>(n));
}

// A-weighted RMS of the first kHeardSeconds of `signal` at `rate`.
inline double heard_rms(const std::vector<float>& signal, double rate) {
    return weighted_rms(signal, rate, static_cast<std::size_t>(std::lround(kHeardSeconds * rate)), 0);
}

// The window's cut ends a slow ring mid-swing, and a sharp end is heard in
// the spectrum as highs, which A-weighting favours over the slack skins' low
// modes by 40 dB: there the heard RMS swings by +-1.5 dB with where the
// cut falls (2 ms later, or a tension 2 % higher). Faded over its last
// 10 ms, the window hears the ring and not its cut.
constexpr double kFadeSeconds = 0.01;

// heard_rms with the window's last kFadeSeconds faded out: how loud a hit
// sounds against another of the same note when a slow ring dominates it
// (soft hits on a slack skin).
inline double faded_rms(const std::vector<float>& signal, double rate) {
    return weighted_rms(signal, rate, static_cast<std::size_t>(std::lround(kHeardSeconds * rate)),
                        static_cast<std::size_t>(std::lround(kFadeSeconds * rate)));
}

// The largest magnitude; NaN samples are passed over. (Written as a plain
// comparison: GCC 12 for aarch64 fails on the vectorised fmax reduction.)
inline double peak(const std::vector<float>& signal) {
    double p = 0.0;
    for (float s : signal) {
        const double magnitude = std::fabs(static_cast<double>(s));
        if (magnitude > p) p = magnitude;
    }
    return p;
}

inline double db(double value) { return 20.0 * std::log10(value); }

}  // namespace loudness
