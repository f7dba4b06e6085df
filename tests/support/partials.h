// Partials of a ring, from its spectrum: an FFT of the ring from its strike,
// faded out over its second half, whose peaks are placed between bins by a
// parabola through the log magnitudes. A ring starts at its strike and dies
// away, so it needs no fade-in; a window that faded in would weigh a short
// ring by almost nothing. Used by the
// drum's tuning tool to calibrate, and by the tests to check what a listener
// hears. Frequencies are in cycles per sample.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace spectrum {

struct Partial {
    double frequency;  // cycles per sample
    double level_db;   // relative to the strongest partial, 0 for that one
};

// Magnitudes of bins 0 .. n/2 of the first n samples (n a power of two,
// zero-padded when the signal is shorter), the second half faded out by a
// half Hann window.
inline std::vector<double> magnitudes(const std::vector<float>& signal, std::size_t n) {
    const double pi = std::acos(-1.0);
    std::vector<std::complex<double>> x(n);
    const std::size_t half = n / 2;  // exact: n is a power of two
    for (std::size_t i = 0; i < n && i < signal.size(); ++i) {
        const double past_half = static_cast<double>(i) - static_cast<double>(half);
        const double window = past_half < 0.0 ? 1.0 : 0.5 + 0.5 * std::cos(pi * past_half / static_cast<double>(half));
        x[i] = window * static_cast<double>(signal[i]);
    }
    // Iterative radix-2 FFT: bit-reversed order, then butterflies.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2.0 * pi / static_cast<double>(length));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = x[start + k];
                const std::complex<double> b = x[start + k + length / 2] * w;
                x[start + k] = a + b;
                x[start + k + length / 2] = a - b;
                w *= turn;
            }
        }
    }
    std::vector<double> magnitude(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) magnitude[k] = std::abs(x[k]);
    return magnitude;
}

// Every spectral peak within `floor_db` of the strongest, lowest first.
// A peak is a bin above both neighbours; a parabola through the three log
// magnitudes places it between bins.
inline std::vector<Partial> partials(const std::vector<float>& signal, std::size_t n, double floor_db) {
    const std::vector<double> magnitude = magnitudes(signal, n);
    double strongest = 0.0;
    for (double m : magnitude) strongest = std::fmax(strongest, m);
    std::vector<Partial> found;
    if (!(strongest > 0.0)) return found;
    for (std::size_t k = 2; k + 1 < magnitude.size(); ++k) {
        if (!(magnitude[k] > magnitude[k - 1] && magnitude[k] >= magnitude[k + 1])) continue;
        const double level_db = 20.0 * std::log10(magnitude[k] / strongest);
        if (level_db < floor_db) continue;
        const double a = std::log(magnitude[k - 1]), b = std::log(magnitude[k]), c = std::log(magnitude[k + 1]);
        const double denominator = a - 2.0 * b + c;
        const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        found.push_back(Partial{(static_cast<double>(k) + offset) / static_cast<double>(n), level_db});
    }
    return found;
}

// The strongest partial: the pitch a listener hears. 0 for silence.
inline double strongest_partial(const std::vector<float>& signal, std::size_t n) {
    for (const Partial& p : partials(signal, n, -1e-9)) {
        if (p.level_db >= -1e-9) return p.frequency;
    }
    return 0.0;
}

// The strongest partial of only the first `count` samples, as a listener
// hears the start of a note: those samples under a Hann window, zero-padded
// to n. Cut off square, a low note of a few periods would show the leakage
// of its own mirror image at minus its frequency, which pulls the peak down
// by tens of cents at 40 Hz in 200 ms; the window keeps that out.
inline double strongest_partial_of_start(const std::vector<float>& signal, std::size_t count, std::size_t n) {
    const double pi = std::acos(-1.0);
    std::vector<float> start(count < signal.size() ? count : signal.size());
    for (std::size_t i = 0; i < start.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(count));
        start[i] = static_cast<float>(window * static_cast<double>(signal[i]));
    }
    return strongest_partial(start, n);
}

// Cents from `reference` to `frequency`.
inline double cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

}  // namespace spectrum
