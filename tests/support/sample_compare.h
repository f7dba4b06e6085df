// GoogleTest assertions on samples, bit for bit (bit_compare.h), that say
// where and how the plugin's output departs from what was expected.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "bit_compare.h"

inline ::testing::AssertionResult same_float(float expected, float actual) {
    if (same_sample(expected, actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << describe(expected) << ", got " << describe(actual);
}

inline ::testing::AssertionResult same_samples(const std::vector<float>& expected, const std::vector<float>& actual) {
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "expected " << expected.size() << " samples, got " << actual.size();
    }
    const std::size_t i = first_difference(expected.data(), actual.data(), expected.size());
    if (i < expected.size()) {
        return ::testing::AssertionFailure() << "first difference at sample " << i << ": expected "
                                             << describe(expected[i]) << ", got " << describe(actual[i]);
    }
    return ::testing::AssertionSuccess();
}

// Silence as the plugin makes it: every sample +0.0, not -0.0 or a tiny value.
inline ::testing::AssertionResult all_positive_zero(const std::vector<float>& output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (bits(output[i]) != 0u) {
            return ::testing::AssertionFailure() << "sample " << i << " is " << describe(output[i]) << ", not +0.0";
        }
    }
    return ::testing::AssertionSuccess();
}
