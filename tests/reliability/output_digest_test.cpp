// The plugin's output over long, varied signals, reduced to a 64-bit digest
// per scenario and held against the digests recorded when the output was
// known to match the mesh's reference vectors. The same digests must come
// out of every build: GCC and clang, -O0 to -O3 -march=native, sanitizers,
// x86-64 and aarch64. NaN samples are hashed as one canonical NaN, since the
// sign and payload of a NaN are the platform's affair.
//
// Set WAVEGUIDE_MESH_PRINT_DIGESTS=1 to print every scenario's digest.

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "built_plugin.h"
#include "sample_compare.h"

namespace reliability {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Collects what a scenario plays and the statistics that show it played
// what it claims to.
struct Recording {
    std::vector<float> samples;
    std::size_t subnormal = 0;
    std::size_t nan = 0;
    std::size_t infinite = 0;
    std::size_t ringing = 0;  // finite and not zero

    void add(const std::vector<float>& block) {
        for (float x : block) {
            samples.push_back(x);
            subnormal += std::fpclassify(x) == FP_SUBNORMAL;
            nan += std::isnan(x);
            infinite += std::isinf(x);
            ringing += std::isfinite(x) && x != 0.0f;
        }
    }

    std::uint64_t digest() const {
        std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
        for (float x : samples) {
            const std::uint32_t pattern = std::isnan(x) ? 0x7FC00000u : bits(x);
            for (int shift = 0; shift < 32; shift += 8) {
                hash = (hash ^ ((pattern >> shift) & 0xFFu)) * 0x100000001B3u;
            }
        }
        return hash;
    }
};

// Deterministic pseudo-random choices (a 64-bit LCG), the same everywhere.
class Choices {
public:
    explicit Choices(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    template <std::size_t N>
    float pick(const float (&values)[N]) {
        return values[below(static_cast<std::uint32_t>(N))];
    }
    float uniform(float low, float high) {
        return low + (high - low) * (static_cast<float>(next() & 0xFFFFFF) / 16777216.0f);
    }

private:
    std::uint64_t state_;
};

std::vector<float> pulse(std::size_t length, std::size_t at = 0) {
    std::vector<float> trigger(length, 0.0f);
    trigger[at] = 1.0f;
    return trigger;
}

// A strike of level 1 at every junction in turn, from activate, each played
// in blocks of 1, 127 and 256 samples.
Recording every_junction(float tension) {
    Recording recording;
    MeshInstance plugin;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            plugin.activate();
            const Controls controls{tension, static_cast<float>(row), static_cast<float>(column)};
            recording.add(plugin.play(controls, pulse(1), std::vector<float>(1, 1.0f)));
            recording.add(plugin.play(controls, std::vector<float>(127, 0.0f), std::vector<float>(127, 1.0f)));
            recording.add(plugin.play(controls, std::vector<float>(256, 0.0f), std::vector<float>(256, 1.0f)));
        }
    }
    return recording;
}

// One strike, then a long ring in blocks of 512. With a level of 1 the ring
// settles into rounding residue around 1e-9; with a tiny level it passes
// through subnormal values.
Recording long_ring(float tension, float level, std::size_t samples) {
    Recording recording;
    MeshInstance plugin;
    const Controls controls{tension, 3.0f, 3.0f};
    for (std::size_t at = 0; at < samples; at += 512) {
        recording.add(plugin.play(controls, at == 0 ? pulse(512) : std::vector<float>(512, 0.0f),
                                  std::vector<float>(512, level)));
    }
    return recording;
}

Recording runaway() {
    Recording recording;
    MeshInstance plugin;
    recording.add(plugin.play(Controls{0.5f, 3.0f, 4.0f}, pulse(1300), std::vector<float>(1300, 1.0f)));
    return recording;
}

// Strikes of extreme levels at several junctions and tensions: subnormal
// waves, and sums beyond 2^127 whose doubling must not overflow.
Recording extreme_levels() {
    const float levels[] = {FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, 1e-30f, 1e38f, -1e38f, 9.6e37f, FLT_MAX / 4.0f};
    const float tensions[] = {0.75f, 0.375f, 0.3f};
    const Controls placements[] = {{0, 2.0f, 1.0f}, {0, 1.0f, 1.0f}, {0, 3.0f, 3.0f}, {0, 6.0f, 6.0f}};
    Recording recording;
    MeshInstance plugin;
    for (float tension : tensions) {
        for (Controls controls : placements) {
            controls.tension = tension;
            for (float level : levels) {
                plugin.activate();
                std::vector<float> trigger = pulse(96);
                trigger[40] = 1.0f;
                recording.add(plugin.play(controls, trigger, std::vector<float>(96, level)));
            }
        }
    }
    return recording;
}

// Blocks of 0 to 700 samples with controls drawn from good and bad values,
// triggers and levels from ordinary and special values, and an activate()
// every few blocks so that the signal recovers from NaN.
Recording irregular() {
    const float good_tensions[] = {0.1f, 0.3f, 0.375f, 0.43f, 0.005f, 0.0f, -0.0f, -0.2f};
    const float bad_tensions[] = {0.44f, 0.75f, 2.0f, kNaN, 1e-20f};
    const float coordinates[] = {0.0f, 1.0f, 2.0f, 2.9f, 3.5f, 6.0f, 7.0f, 7.9999995f, -0.5f, -1.0f, 8.0f, kNaN, kInf};
    const float triggers[] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, -1.0f, 0.5f, -0.0f, kNaN, FLT_TRUE_MIN};
    Choices choose(20240611);
    Recording recording;
    MeshInstance plugin;
    for (int block = 0; block < 160; ++block) {
        if (choose.below(4) == 0) {
            plugin.activate();
        }
        const float tension = choose.below(20) == 0 ? choose.pick(bad_tensions) : choose.pick(good_tensions);
        const Controls controls{tension, choose.pick(coordinates), choose.pick(coordinates)};
        const std::size_t frames = choose.below(8) == 0 ? 0 : choose.below(701);
        std::vector<float> trigger(frames), level(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            trigger[i] = choose.below(4) == 0 ? choose.pick(triggers) : 0.0f;
            level[i] = choose.below(64) == 0 ? choose.pick(triggers) * 1e30f : choose.uniform(-2.0f, 2.0f);
        }
        recording.add(plugin.play(controls, trigger, level));
    }
    return recording;
}

// Whether a scenario's output must contain a kind of value.
enum Presence { kAbsent, kPresent, kEither };

struct Scenario {
    const char* name;
    std::function<Recording()> play;
    std::uint64_t digest;
    std::size_t samples;
    // What the output must visibly contain, so that the scenario tests what
    // it says it does.
    Presence subnormal, nan, infinite;
};

::testing::AssertionResult contains(Presence expected, std::size_t count, const char* what) {
    if (expected == kEither || (expected == kPresent) == (count > 0)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the output should " << (expected == kPresent ? "" : "not ") << "contain "
                                         << what << " values; it has " << count;
}

TEST(OutputDigest, MatchesTheRecordedOutput) {
    const Scenario scenarios[] = {
        {"every junction struck, tension 0.005", [] { return every_junction(0.005f); }, 0x74DAD2570BA8205Bu, 24576,
         kEither, kAbsent, kAbsent},
        {"every junction struck, tension 0.1", [] { return every_junction(0.1f); }, 0x3BEE8F922E66BB36u, 24576, kEither,
         kAbsent, kAbsent},
        {"every junction struck, tension 0.3", [] { return every_junction(0.3f); }, 0xD77DEEE00C92BFBFu, 24576, kEither,
         kAbsent, kAbsent},
        {"every junction struck, tension 0.375", [] { return every_junction(0.375f); }, 0x57C06261CA522599u, 24576,
         kEither, kAbsent, kAbsent},
        {"every junction struck, tension 0.43", [] { return every_junction(0.43f); }, 0xDA2C21DB4D044432u, 24576,
         kEither, kAbsent, kAbsent},
        {"long ring into rounding residue, tension 0.1", [] { return long_ring(0.1f, 1.0f, 40960); },
         0x3E8BF738E70560F9u, 40960, kEither, kAbsent, kAbsent},
        {"ring of level 1e-36 into subnormals, tension 0.3", [] { return long_ring(0.3f, 1e-36f, 8192); },
         0xDB915665479ECD70u, 8192, kPresent, kAbsent, kAbsent},
        {"runaway at tension 0.5", runaway, 0xD551018202B6434Au, 1300, kAbsent, kPresent, kPresent},
        {"strikes of extreme levels", extreme_levels, 0x40397DA732AB4DE1u, 9216, kPresent, kPresent, kPresent},
        {"irregular blocks, controls and triggers", irregular, 0xABB1062EE9E97B49u, 49688, kEither, kPresent, kEither},
    };
    const bool print = std::getenv("WAVEGUIDE_MESH_PRINT_DIGESTS") != nullptr;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        const Recording r = s.play();
        if (print) {
            std::printf("%-50s digest 0x%016" PRIX64
                        ", %zu samples: %zu ringing, %zu subnormal, %zu NaN, %zu infinite\n",
                        s.name, r.digest(), r.samples.size(), r.ringing, r.subnormal, r.nan, r.infinite);
        }
        EXPECT_EQ(s.samples, r.samples.size()) << "samples played";
        EXPECT_GT(r.ringing, r.samples.size() / 10) << "the output should ring (finite and not zero) for at least "
                                                       "a tenth of the scenario";
        EXPECT_TRUE(contains(s.subnormal, r.subnormal, "subnormal"));
        EXPECT_TRUE(contains(s.nan, r.nan, "NaN"));
        EXPECT_TRUE(contains(s.infinite, r.infinite, "infinite"));
        char recorded[32], actual[32];
        std::snprintf(recorded, sizeof recorded, "0x%016" PRIX64, s.digest);
        std::snprintf(actual, sizeof actual, "0x%016" PRIX64, r.digest());
        EXPECT_STREQ(recorded, actual) << "the output of " << r.samples.size()
                                       << " samples differs from the recorded output";
    }
}

}  // namespace
}  // namespace reliability
