// The checkerboard path against the plain in-order step: the same output and
// the same grid, bit for bit, over millions of random samples and over the
// awkward cases the pipeline and the quiet mesh's raised arithmetic could get
// wrong, in four lanes and, where the CPU has them, eight.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "junction_grid.h"
#include "ring.h"
#include "sample_compare.h"
#include "scattering.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();


// First difference between two grids, or "" when they agree bit for bit.
std::string grid_difference(const Mesh& expected, const Mesh& actual) {
    static const char* const kFieldNames[] = {"value",      "from_east", "from_west", "from_north",
                                              "from_south", "from_loop", "held_west", "held_north"};
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            for (int f = 0; f < 8; ++f) {
                const float e = (&expected[r][c].value)[f], a = (&actual[r][c].value)[f];
                if (!same_sample(e, a)) {
                    std::ostringstream out;
                    out << "junction (" << r << ", " << c << ") " << kFieldNames[f] << ": in order " << e << ", got " << a;
                    return out.str();
                }
            }
        }
    }
    return "";
}

struct Stretch {
    float tension;
    float row, column;
    std::vector<char> struck;  // not vector<bool>: StrikeSchedule takes bool*
    std::vector<float> level;
};

// Runs one stretch through both paths from the same grid; returns what
// differs, or "".
std::string compare_stretch(Mesh& in_order, Mesh& fast, const Stretch& s,
                            void (*path)(Mesh&, float, const StrikeSchedule&, float*, int)) {
    const int count = static_cast<int>(s.struck.size());
    bool struck[kMaxRingSamples];
    for (int i = 0; i < count; ++i) struck[i] = s.struck[static_cast<std::size_t>(i)] != 0;
    const StrikeSchedule strikes{struck, s.level.data(), s.row, s.column};
    float expected[kMaxRingSamples], actual[kMaxRingSamples];
    ring_mesh_in_order(in_order, s.tension, strikes, expected, count);
    path(fast, s.tension, strikes, actual, count);
    for (int i = 0; i < count; ++i) {
        if (!same_sample(expected[i], actual[i])) {
            std::ostringstream out;
            out << "sample " << i << " of " << count << ": in order " << expected[i] << " (0x" << std::hex
                << bits(expected[i]) << "), got " << std::dec << actual[i] << " (0x" << std::hex << bits(actual[i])
                << ")";
            return out.str();
        }
    }
    return grid_difference(in_order, fast);
}

std::string describe(const Stretch& s) {
    std::ostringstream out;
    out << "tension " << s.tension << " (0x" << std::hex << bits(s.tension) << std::dec << "), strike at (" << s.row
        << ", " << s.column << "), " << s.struck.size() << " samples";
    return out.str();
}

// Tensions that matter: the usual range, both stability limits, the
// replacement value, magnitudes where y becomes infinite (below about
// 5.75e-20) or zero (from 2^61), and values that are not numbers at all.
const float kTensions[] = {
    0.0f,      -0.0f,    0.0001f,   0.001f,    0.01f,      0.1f,        0.3f,     -0.3f,   0.375f,  0.42f,
    0.43f,     0.435f,   0.44f,     0.5f,      0.5303f,    0.75f,       1.0f,     3.0f,    1000.0f, 5.7e-20f,
    5.75e-20f, 5.8e-20f, -5.8e-20f, 1e-19f,    2.3e18f,    2.306e18f,   0x1p61f,  -0x1p61f, 1e30f,   1e-21f,
    kInf,      -kInf,    kNaN,      1e-39f,    -0.1f,      0.29999998f,
};

float random_tension(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 3);
    switch (pick(rng)) {
        case 0:
        case 1: return kTensions[std::uniform_int_distribution<std::size_t>(0, std::size(kTensions) - 1)(rng)];
        case 2: return std::uniform_real_distribution<float>(-0.6f, 0.6f)(rng);
        default: return std::ldexp(1.0f, std::uniform_int_distribution<int>(-70, 70)(rng)) *
                        std::uniform_real_distribution<float>(1.0f, 2.0f)(rng);
    }
}

float random_level(std::mt19937& rng) {
    static const float kLevels[] = {1.0f, -1.0f, 0.0f, -0.0f, 1e-39f, -1e-39f, 1e-45f, 1e-30f, 1e38f, 3e38f, kInf, kNaN};
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
        return kLevels[std::uniform_int_distribution<std::size_t>(0, std::size(kLevels) - 1)(rng)];
    return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
}

float random_coordinate(std::mt19937& rng) {
    const int pick = std::uniform_int_distribution<int>(0, 19)(rng);
    if (pick == 0) return kNaN;
    if (pick == 1) return std::uniform_real_distribution<float>(-3.0f, 11.0f)(rng);
    if (pick == 2) return -0.5f;
    return static_cast<float>(std::uniform_int_distribution<int>(0, kMeshSize - 1)(rng));
}

Stretch random_stretch(std::mt19937& rng, float tension, float row, float column, double strike_chance) {
    Stretch s{tension, row, column, {}, {}};
    const int count = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                          ? std::uniform_int_distribution<int>(1, 12)(rng)
                          : std::uniform_int_distribution<int>(1, kMaxRingSamples)(rng);
    std::bernoulli_distribution strikes(strike_chance);
    for (int i = 0; i < count; ++i) {
        s.struck.push_back(strikes(rng) ? 1 : 0);
        s.level.push_back(random_level(rng));
    }
    return s;
}

long differential_samples() {
    const char* setting = std::getenv("WAVEGUIDE_MESH_DIFFERENTIAL_SAMPLES");
    return setting != nullptr ? std::atol(setting) : 4'000'000;
}

// The checkerboard path runs in eight lanes where the CPU has AVX2 and in
// four elsewhere; each test runs in both that this machine has.
using RingPath = void (*)(Mesh&, float, const StrikeSchedule&, float*, int);

void checkerboard_in_eight_lanes(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    ring_mesh_checkerboard(mesh, tension, strikes, output, count, LaneWidth::kEight);
}
void checkerboard_in_four_lanes(Mesh& mesh, float tension, const StrikeSchedule& strikes, float* output, int count) {
    ring_mesh_checkerboard(mesh, tension, strikes, output, count, LaneWidth::kFour);
}

struct LaneWidthCase {
    const char* name;
    RingPath checkerboard;
};

std::vector<LaneWidthCase> lane_widths() {
    std::vector<LaneWidthCase> widths;
    if (widest_lanes() == LaneWidth::kEight) widths.push_back({"eight lanes", checkerboard_in_eight_lanes});
    widths.push_back({"four lanes", checkerboard_in_four_lanes});
    return widths;
}

// Random songs: each keeps a tension and a struck junction for a while, then
// changes them between stretches, as a host changes controls between blocks.
void check_random_songs(RingPath checkerboard, unsigned seed, long target) {
    std::mt19937 rng(seed);
    long samples = 0;
    int song = 0;
    while (samples < target) {
        ++song;
        Mesh in_order, fast;
        reset_mesh(in_order);
        std::memcpy(&fast, &in_order, sizeof fast);
        float tension = random_tension(rng);
        float row = random_coordinate(rng), column = random_coordinate(rng);
        const double strike_chance = std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? 0.3 : 0.004;
        const int stretches = std::uniform_int_distribution<int>(1, 60)(rng);
        for (int k = 0; k < stretches; ++k) {
            if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) tension = random_tension(rng);
            if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
                row = random_coordinate(rng);
                column = random_coordinate(rng);
            }
            Stretch s = random_stretch(rng, tension, row, column, strike_chance);
            if (k == 0) s.struck[0] = 1;
            const std::string difference = compare_stretch(in_order, fast, s, checkerboard);
            ASSERT_EQ("", difference) << "song " << song << ", stretch " << k << ": " << describe(s);
            samples += static_cast<long>(s.struck.size());
        }
    }
}

TEST(Checkerboard, MatchesInOrderOnRandomSongs) {
    unsigned seed = 20261220;
    for (const LaneWidthCase& lanes : lane_widths()) {
        SCOPED_TRACE(lanes.name);
        check_random_songs(lanes.checkerboard, seed++, differential_samples());
        if (HasFatalFailure()) return;
    }
}

// Every length a call can have, and every junction struck on every sample
// offset the pipeline treats differently (its first samples and its last).
TEST(Checkerboard, MatchesInOrderForEveryLengthAndStrikePosition) {
    for (const LaneWidthCase& lanes : lane_widths()) {
        for (int row = 0; row < kMeshSize; ++row) {
            for (int column = 0; column < kMeshSize; ++column) {
                for (const int count : {1, 2, 3, 6, 7, 8, 13, 31, 255, 256}) {
                    for (const int strike_at : {0, 1, 5, count - 1}) {
                        if (strike_at < 0 || strike_at >= count) continue;
                        Mesh in_order, fast;
                        reset_mesh(in_order);
                        excite_mesh(in_order, 0.5f, 3.0f, 4.0f);
                        step_mesh(in_order, 0.3f);  // something already ringing
                        std::memcpy(&fast, &in_order, sizeof fast);
                        Stretch s{0.3f, static_cast<float>(row), static_cast<float>(column),
                                  std::vector<char>(static_cast<std::size_t>(count), 0),
                                  std::vector<float>(static_cast<std::size_t>(count), 1.0f)};
                        s.struck[static_cast<std::size_t>(strike_at)] = 1;
                        for (int round = 0; round < 2; ++round) {
                            ASSERT_EQ("", compare_stretch(in_order, fast, s, lanes.checkerboard))
                                << lanes.name << ", " << describe(s) << ", strike on sample " << strike_at
                                << ", call " << round;
                        }
                    }
                }
            }
        }
    }
}

TEST(Checkerboard, RingMeshMatchesInOrderForShortAndLongCalls) {
    std::mt19937 rng(7);
    Mesh in_order, fast;
    reset_mesh(in_order);
    std::memcpy(&fast, &in_order, sizeof fast);
    for (int count = 1; count <= kMaxRingSamples; ++count) {
        Stretch s = random_stretch(rng, 0.2f, 2.0f, 3.0f, 0.02);
        s.struck.resize(static_cast<std::size_t>(count), 0);
        s.level.resize(static_cast<std::size_t>(count), 1.0f);
        ASSERT_EQ("", compare_stretch(in_order, fast, s, ring_mesh)) << describe(s);
    }
}

// A mesh that has died away into subnormals runs raised (in eight lanes where
// the CPU has AVX2, in four otherwise): struck with tiny levels and left to
// ring without strikes, in stretches of every size, it must stay the in-order
// mesh bit for bit. The unstable and extreme tensions grow out of the
// subnormal range, or never allow the raised branch, and must hand over
// exactly.
TEST(Checkerboard, MatchesInOrderWhenDiedAwayIntoSubnormals) {
    // 0.375 and 0.75 make every product and quotient exact (y = 8 and 2).
    const float tensions[] = {0.1f, 0.3f, 0.375f, 0.0001f, 0.02f, 0.43f, 0.44f, 0.5f, 0.53f, 0.5303f,
                              0.6f, 0.75f, 1.0f, 1.5f, 3.0f, 6.0f, 24.0f, 0x1p20f, 1e-19f, -0.2f};
    const float levels[] = {1e-39f, -3e-39f, 1e-45f, 6e-39f, 1.1e-38f};
    std::mt19937 rng(1209);
    for (const LaneWidthCase& lanes : lane_widths()) {
        for (const float tension : tensions) {
            for (const float level : levels) {
                Mesh in_order, fast;
                reset_mesh(in_order);
                const float row = static_cast<float>(std::uniform_int_distribution<int>(0, kMeshSize - 1)(rng));
                const float column = static_cast<float>(std::uniform_int_distribution<int>(0, kMeshSize - 1)(rng));
                excite_mesh(in_order, level, row, column);
                std::memcpy(&fast, &in_order, sizeof fast);
                for (int played = 0; played < 12000;) {
                    Stretch s = random_stretch(rng, tension, kNaN, kNaN, 0.0);
                    const std::string difference = compare_stretch(in_order, fast, s, lanes.checkerboard);
                    ASSERT_EQ("", difference) << lanes.name << ", struck with " << level << " at ("
                                              << row << ", " << column << "), after " << played << " samples: " << describe(s);
                    played += static_cast<int>(s.struck.size());
                }
            }
        }
    }
}

// A quotient 2s / y exactly halfway between two subnormal floats rounds to
// even. A path that gets there in two roundings (the raised quiet mesh
// divides, then rounds onto the subnormal grid) or through the reciprocal of
// y may land a hair to one side and round the other way. A junction receiving
// m * y * 2^-151 has the value m * 2^-150, halfway for odd m; that wave is a
// float when y * m has few significant bits, which low tensions (y above
// 2^25) make easy to find. Find a tension and an m where a multiplication by
// the reciprocal does round the wrong way: a case that is truly on the edge.
struct Halfway {
    float tension;
    float unit;  // y * 2^-151
    int m;
};

int significant_bits(float y) {
    int exponent = 0;
    double fraction = std::frexp(static_cast<double>(y), &exponent);
    int n = 0;
    while (fraction != 0.0) {
        fraction = fraction * 2.0 - std::floor(fraction * 2.0);
        ++n;
    }
    return n;
}

Halfway halfway_case_a_reciprocal_gets_wrong() {
    for (float t = 1e-5f; t < 1.8e-4f; t = std::nextafter(t, 1.0f)) {
        const float y = junction_loading(t).y;
        const int y_bits = significant_bits(y);
        if (y_bits < 2 || y_bits > 12) continue;  // 1 / y exact, or m * y not a float
        const float unit = std::ldexp(y, -151);
        for (int m = 1; m < (1 << 11); m += 2) {
            const float s = static_cast<float>(m) * unit;
            const double twice = static_cast<double>(s) + static_cast<double>(s);
            const float divided = static_cast<float>(twice / static_cast<double>(y));
            const float multiplied = static_cast<float>(static_cast<double>(s) * (2.0 * (1.0 / static_cast<double>(y))));
            if (bits(divided) != bits(multiplied)) return Halfway{t, unit, m};
        }
    }
    return Halfway{kNaN, 0.0f, 0};
}

TEST(Checkerboard, QuotientsExactlyBetweenSubnormalsRoundToEven) {
    const Halfway halfway = halfway_case_a_reciprocal_gets_wrong();
    ASSERT_FALSE(std::isnan(halfway.tension)) << "found no halfway quotient that the reciprocal rounds wrongly";

    struct Case {
        int m;
        float value;  // NaN: only compared between the paths
    };
    const Case cases[] = {
        {1, 0.0f},           // 2^-150: halfway between 0 and 2^-149, to even 0
        {3, 0x1p-148f},      // 3 * 2^-150: halfway between 2^-149 and 2^-148, to even
        {5, 0x1p-148f},      // 5 * 2^-150: halfway between 2^-148 and 3 * 2^-149, to even
        {-1, -0.0f},         // the same below zero
        {2, 0x1p-149f},      // exactly the smallest subnormal
        {halfway.m, kNaN},   // where the plain reciprocal would be wrong
        {-halfway.m, kNaN},
    };
    for (const LaneWidthCase& lanes : lane_widths()) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(lanes.name) + ", tension " + std::to_string(halfway.tension) +
                         ", m = " + std::to_string(k.m));
            Mesh in_order, fast;
            reset_mesh(in_order);
            in_order[3][3].from_east = static_cast<float>(k.m) * halfway.unit;
            std::memcpy(&fast, &in_order, sizeof fast);
            Mesh first_step;
            std::memcpy(&first_step, &in_order, sizeof first_step);
            step_mesh(first_step, halfway.tension);
            if (!std::isnan(k.value)) {
                EXPECT_EQ(bits(k.value), bits(first_step[3][3].value)) << "the in-order step itself";
            }
            const Stretch s{halfway.tension, kNaN, kNaN, std::vector<char>(20, 0), std::vector<float>(20, 0.0f)};
            EXPECT_EQ("", compare_stretch(in_order, fast, s, lanes.checkerboard));
        }
    }
}

}  // namespace
