// Once the output has turned NaN it stays NaN, and activate() brings the
// plugin back: silence first, then the same ringing a fresh instance gives.
// Driven through the built shared object's entry points only.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "built_plugin.h"
#include "reference_vectors.h"
#include "sample_compare.h"

namespace reliability {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The strike of the first reference vector, so that its response is known.
const Controls kHealthy{kPickupStrike.tension, static_cast<float>(kPickupStrike.row),
                        static_cast<float>(kPickupStrike.column)};

std::vector<float> constant(std::size_t length, float value) { return std::vector<float>(length, value); }

std::vector<float> pulse_at_start(std::size_t length) {
    std::vector<float> trigger(length, 0.0f);
    trigger[0] = 1.0f;
    return trigger;
}

long first_nan(const std::vector<float>& output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (std::isnan(output[i])) return static_cast<long>(i);
    }
    return -1;
}

long first_infinity(const std::vector<float>& output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (std::isinf(output[i])) return static_cast<long>(i);
    }
    return -1;
}

::testing::AssertionResult all_nan(const std::vector<float>& output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (!std::isnan(output[i])) {
            return ::testing::AssertionFailure() << "sample " << i << " is " << describe(output[i]) << ", not NaN";
        }
    }
    return ::testing::AssertionSuccess();
}

struct Poisoning {
    const char* name;
    Controls controls;
    float level;          // on every sample, so also at the strike
    std::size_t samples;  // long enough for the output to end NaN
    long first_infinity;  // -1: not checked
    long first_nan;       // -1: not checked
};

const Poisoning kPoisonings[] = {
    {"tension 0.5, strike at (3, 4): runs away", {0.5f, 3.0f, 4.0f}, 1.0f, 1300, 1209, 1210},
    {"tension NaN", {kNaN, 2.0f, 1.0f}, 1.0f, 16, -1, 0},
    {"tension infinite", {kInf, 2.0f, 1.0f}, 1.0f, 16, -1, 0},
    {"tension 1e-20: infinite loading", {1e-20f, 2.0f, 1.0f}, 1.0f, 16, -1, 0},
    {"tension 3e18: zero loading", {3e18f, 2.0f, 1.0f}, 1.0f, 16, -1, 0},
    {"strike of level NaN", kHealthy, kNaN, 16, -1, 0},
    {"strike of infinite level", kHealthy, kInf, 64, 0, -1},
    {"strike of level -FLT_MAX: the strike wave overflows", kHealthy, -FLT_MAX, 64, 0, -1},
};

TEST(Recovery, ActivateAfterNaNRestoresSilenceAndRinging) {
    // The trigger either pulses once at the start of each stretch or stays
    // high throughout: held high across activate() it must strike again at
    // once, since activate() forgets the last trigger value.
    for (const bool held_high : {false, true}) {
        for (const Poisoning& p : kPoisonings) {
            SCOPED_TRACE(std::string(p.name) + (held_high ? ", trigger held high" : ", one trigger pulse"));
            const auto trigger = [&](std::size_t length) {
                return held_high ? constant(length, 1.0f) : pulse_at_start(length);
            };
            MeshInstance plugin;

            const std::vector<float> poisoned =
                plugin.play(p.controls, trigger(p.samples), constant(p.samples, p.level));
            ASSERT_TRUE(std::isnan(poisoned.back()))
                << "this input should have turned the output NaN; it ends at " << describe(poisoned.back());
            if (p.first_infinity >= 0) {
                EXPECT_EQ(p.first_infinity, first_infinity(poisoned)) << "first infinite output sample";
            }
            if (p.first_nan >= 0) {
                EXPECT_EQ(p.first_nan, first_nan(poisoned)) << "first NaN output sample";
            }

            // Healthy controls and a strike do not help: NaN stays until activate().
            EXPECT_TRUE(all_nan(plugin.play(kHealthy, pulse_at_start(64), constant(64, 1.0f))))
                << "after NaN, without activate()";

            plugin.activate();
            const std::vector<float> first_trigger = held_high ? constant(200, 1.0f) : constant(200, 0.0f);
            const std::vector<float> first = plugin.play(kHealthy, first_trigger, constant(200, 1.0f));
            const std::vector<float> second = plugin.play(kHealthy, pulse_at_start(300), constant(300, 1.0f));

            MeshInstance fresh;
            EXPECT_TRUE(same_samples(fresh.play(kHealthy, first_trigger, constant(200, 1.0f)), first))
                << "first block after activate(), against a fresh instance";
            EXPECT_TRUE(same_samples(fresh.play(kHealthy, pulse_at_start(300), constant(300, 1.0f)), second))
                << "second block after activate(), against a fresh instance";

            // The struck block starts with the known strike response.
            const std::vector<float>& struck = held_high ? first : second;
            const std::vector<float> known(std::begin(kPickupStrike.samples), std::end(kPickupStrike.samples));
            EXPECT_TRUE(same_samples(known, std::vector<float>(struck.begin(), struck.begin() + kReferenceLength)))
                << "strike response after activate()";
            EXPECT_TRUE(rings(struck));
            if (!held_high) {
                EXPECT_TRUE(all_positive_zero(first)) << "silence after activate(), before any strike";
            }
        }
    }
}

}  // namespace
}  // namespace reliability
