// How long a note rings: its T60 from its energy envelope (the energy of
// 10 ms windows, in dB), the slope of a straight line fitted by least
// squares through the windows from where the envelope first falls 5 dB
// under its loudest window to where it first falls 35 dB under it,
// extended to 60 dB. Used by the drum's loudness tool to report the kit's
// decays and by the tests to check them.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace decay {

constexpr double kWindowSeconds = 0.01;
constexpr double kFitFromDb = 5.0, kFitToDb = 35.0;

// Seconds to fall 60 dB; 0 when the sound never falls kFitToDb within
// `signal` (too short a recording to tell).
inline double t60(const std::vector<float>& signal, double rate) {
    const auto window = static_cast<std::size_t>(std::lround(kWindowSeconds * rate));
    std::vector<double> db;
    for (std::size_t start = 0; start + window <= signal.size(); start += window) {
        double energy = 1e-300;
        for (std::size_t i = start; i < start + window; ++i) energy += double{signal[i]} * signal[i];
        db.push_back(10.0 * std::log10(energy));
    }
    std::size_t loudest = 0;
    for (std::size_t w = 0; w < db.size(); ++w) {
        if (db[w] > db[loudest]) loudest = w;
    }
    std::size_t from = loudest;
    while (from < db.size() && db[from] > db[loudest] - kFitFromDb) ++from;
    std::size_t to = from;
    while (to < db.size() && db[to] > db[loudest] - kFitToDb) ++to;
    if (to >= db.size() || to <= from + 1) return 0.0;
    double n = 0.0, st = 0.0, sd = 0.0, stt = 0.0, sdt = 0.0;
    for (std::size_t w = from; w <= to; ++w) {
        const double t = static_cast<double>(w) * kWindowSeconds;
        n += 1.0;
        st += t;
        sd += db[w];
        stt += t * t;
        sdt += t * db[w];
    }
    const double slope = (n * sdt - st * sd) / (n * stt - st * st);  // dB per second, negative
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

}  // namespace decay
