// Samples compared as the bit patterns they are: the plugin's output is
// defined to the last bit, so the tests compare it that way, with any NaN
// matching any NaN (a NaN's sign and payload are the platform's affair).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

inline std::uint32_t bits(float value) {
    std::uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

// "value (0xpattern)", for failure messages.
inline std::string describe(float value) {
    std::ostringstream text;
    text.precision(9);
    text << value << " (0x" << std::hex << bits(value) << ")";
    return text.str();
}

inline bool same_sample(float expected, float actual) {
    return (std::isnan(expected) && std::isnan(actual)) || bits(expected) == bits(actual);
}

inline ::testing::AssertionResult same_samples(const std::vector<float>& expected, const std::vector<float>& actual) {
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "expected " << expected.size() << " samples, got " << actual.size();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!same_sample(expected[i], actual[i])) {
            return ::testing::AssertionFailure() << "first difference at sample " << i << ": expected "
                                                 << describe(expected[i]) << ", got " << describe(actual[i]);
        }
    }
    return ::testing::AssertionSuccess();
}
