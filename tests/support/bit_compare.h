// Samples compared as the bit patterns they are: the plugin's output is
// defined to the last bit, so its tests compare it that way, with any NaN
// matching any NaN (a NaN's sign and payload are the platform's affair).
// Plain C++, for the fuzzer and the benchmarks as well as the tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

inline std::uint32_t bits(float value) {
    std::uint32_t pattern = 0;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

inline float from_bits(std::uint32_t pattern) {
    float value = 0.0f;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

inline bool same_sample(float expected, float actual) {
    return (std::isnan(expected) && std::isnan(actual)) || bits(expected) == bits(actual);
}

// The index of the first of `count` samples that differ, or `count` if none does.
inline std::size_t first_difference(const float* expected, const float* actual, std::size_t count) {
    std::size_t i = 0;
    while (i < count && same_sample(expected[i], actual[i])) {
        ++i;
    }
    return i;
}

// "value (0xpattern)", for failure messages.
inline std::string describe(float value) {
    std::ostringstream text;
    text.precision(9);
    text << value << " (0x" << std::hex << bits(value) << ")";
    return text.str();
}

// Left in output buffers beforehand, so that a sample the plugin never wrote shows.
constexpr float kUnwritten = 1234.5f;

// A finite sample other than zero somewhere: guards comparisons against
// passing on silence or on a signal gone to NaN.
inline bool rings(const std::vector<float>& samples) {
    for (const float sample : samples) {
        if (sample != 0.0f && std::isfinite(sample)) {
            return true;
        }
    }
    return false;
}
