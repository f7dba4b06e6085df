// The checkerboard path against the plain in-order step: the same output and
// the same grid, bit for bit, over millions of random samples and over the
// awkward cases the pipeline and the quiet mesh's raised arithmetic could get
// wrong. The board stays skewed from call to call, so every comparison runs
// through a sequence of calls and drains a copy of the board to compare
// whole grids. Each test runs once per lane width, four and eight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checkerboard/raised.h"
#include "junction_grid.h"
#include "ring.h"
#include "ringing_mesh.h"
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
                    out << "junction (" << r << ", " << c << ") " << kFieldNames[f] << ": in order " << e << ", got "
                        << a;
                    return out.str();
                }
            }
        }
    }
    return "";
}

// A strike given to the mesh between calls, as a drum plugin gives it.
struct LooseStrike {
    float level;
    float row, column;
};

struct Stretch {
    float tension;
    float row, column;
    std::vector<char> struck;  // not vector<bool>: StrikeSchedule takes bool*
    std::vector<float> level;
    std::vector<LooseStrike> before;  // strike_next_sample, in this order, before the stretch
};

// The in-order grid and the ringing mesh side by side, from the same grid.
class Pair {
public:
    Pair(LaneWidth lanes, const Mesh& start) : fast_(new RingingMesh) {
        std::memcpy(&in_order_, &start, sizeof in_order_);
        set_lane_width(*fast_, lanes);
        load_grid(*fast_, start);
    }
    explicit Pair(LaneWidth lanes) : fast_(new RingingMesh) {
        reset_mesh(in_order_);
        set_lane_width(*fast_, lanes);
        reset_ringing_mesh(*fast_);
    }

    void strike(const LooseStrike& k) {
        excite_mesh(in_order_, k.level, k.row, k.column);
        strike_next_sample(*fast_, k.level, k.row, k.column);
    }

    // Runs one stretch on both; returns what differs (output or grid), or "".
    std::string play(const Stretch& s) {
        for (const LooseStrike& k : s.before) strike(k);
        const int count = static_cast<int>(s.struck.size());
        bool struck[kMaxRingSamples];
        for (int i = 0; i < count; ++i) struck[i] = s.struck[static_cast<std::size_t>(i)] != 0;
        const StrikeSchedule strikes{struck, s.level.data(), s.row, s.column};
        float expected[kMaxRingSamples], actual[kMaxRingSamples];
        ring_mesh_in_order(in_order_, s.tension, strikes, expected, count);
        // A stretch with no strike goes, in turn, through the call told so.
        const bool unstruck = std::find(s.struck.begin(), s.struck.end(), 1) == s.struck.end();
        if (unstruck && (unstruck_calls_++ % 2) == 1) {
            ring_mesh_unstruck(*fast_, s.tension, actual, count);
        } else {
            ring_mesh(*fast_, s.tension, strikes, actual, count);
        }
        for (int i = 0; i < count; ++i) {
            if (!same_sample(expected[i], actual[i])) {
                std::ostringstream out;
                out << "sample " << i << " of " << count << ": in order " << describe(expected[i]) << ", got "
                    << describe(actual[i]);
                return out.str();
            }
        }
        return grid_difference();
    }

    std::string grid_difference() const {
        Mesh drained;
        drain_to_grid(*fast_, drained);
        return ::grid_difference(in_order_, drained);
    }

    RingingMesh& fast() { return *fast_; }

private:
    Mesh in_order_;
    std::unique_ptr<RingingMesh> fast_;
    int unstruck_calls_ = 0;
};

std::string describe_stretch(const Stretch& s) {
    std::ostringstream out;
    out << "tension " << s.tension << " (0x" << std::hex << bits(s.tension) << std::dec << "), strike at (" << s.row
        << ", " << s.column << "), " << s.struck.size() << " samples, " << s.before.size() << " strikes before";
    return out.str();
}

Stretch quiet_stretch(float tension, int count) {
    return Stretch{tension,
                   kNaN,
                   kNaN,
                   std::vector<char>(static_cast<std::size_t>(count), 0),
                   std::vector<float>(static_cast<std::size_t>(count), 0.0f),
                   {}};
}

// Tensions that matter: the usual range, both stability limits, the
// replacement value, magnitudes where y becomes infinite (below about
// 5.75e-20) or zero (from 2^61), and values that are not numbers at all.
const float kTensions[] = {
    0.0f,     -0.0f,    0.0001f,   0.001f,   0.01f,     0.1f,    0.3f,    -0.3f,     0.375f,
    0.42f,    0.43f,    0.435f,    0.44f,    0.5f,      0.5303f, 0.75f,   1.0f,      3.0f,
    1000.0f,  5.7e-20f, 5.75e-20f, 5.8e-20f, -5.8e-20f, 1e-19f,  2.3e18f, 2.306e18f, 0x1p61f,
    -0x1p61f, 1e30f,    1e-21f,    kInf,     -kInf,     kNaN,    1e-39f,  -0.1f,     0.29999998f,
};

float random_tension(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 3);
    switch (pick(rng)) {
        case 0:
        case 1: return kTensions[std::uniform_int_distribution<std::size_t>(0, std::size(kTensions) - 1)(rng)];
        case 2: return std::uniform_real_distribution<float>(-0.6f, 0.6f)(rng);
        default:
            return std::ldexp(1.0f, std::uniform_int_distribution<int>(-70, 70)(rng)) *
                   std::uniform_real_distribution<float>(1.0f, 2.0f)(rng);
    }
}

float random_level(std::mt19937& rng) {
    static const float kLevels[] = {1.0f,   -1.0f,  0.0f,  -0.0f, 1e-39f, -1e-39f,
                                    1e-45f, 1e-30f, 1e38f, 3e38f, kInf,   kNaN};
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
    Stretch s{tension, row, column, {}, {}, {}};
    const int shape = std::uniform_int_distribution<int>(0, 5)(rng);
    const int count = shape == 0   ? 1
                      : shape <= 2 ? std::uniform_int_distribution<int>(1, 12)(rng)
                      : shape == 3 ? std::uniform_int_distribution<int>(13, 80)(rng)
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

// Whether this CPU runs the lanes of `lanes`.
bool cpu_runs(LaneWidth lanes) { return static_cast<int>(lanes) <= static_cast<int>(widest_lanes()); }

// Every test runs in every lane width: four, four rounding with SSE4.1 (on
// aarch64 the same as four), the same in AVX's encoding, and eight, each
// only where the CPU has it.
class Checkerboard : public ::testing::TestWithParam<LaneWidth> {
protected:
    void SetUp() override {
        if (!cpu_runs(GetParam())) GTEST_SKIP() << "this CPU has no " << name(GetParam());
    }
    LaneWidth lanes() const { return GetParam(); }

public:
    static const char* name(LaneWidth lanes) {
        switch (lanes) {
            case LaneWidth::kFour: return "Four";
            case LaneWidth::kFourRounding: return "FourRounding";
            case LaneWidth::kFourAvx: return "FourAvx";
            case LaneWidth::kEight: return "Eight";
        }
        return "";
    }
};

INSTANTIATE_TEST_SUITE_P(Lanes, Checkerboard,
                         ::testing::Values(LaneWidth::kFour, LaneWidth::kFourRounding, LaneWidth::kFourAvx,
                                           LaneWidth::kEight),
                         [](const ::testing::TestParamInfo<LaneWidth>& tested) {
                             return Checkerboard::name(tested.param);
                         });

// Random songs: each keeps a tension and a struck junction for a while, then
// changes them between stretches, as a host changes controls between blocks;
// now and then strikes come between calls, several in one sample, as a drum
// plugin gives them.
TEST_P(Checkerboard, MatchesInOrderOnRandomSongs) {
    std::mt19937 rng(lanes() == LaneWidth::kEight ? 20261220 : 20261221);
    const long target = differential_samples();
    long samples = 0;
    int song = 0;
    while (samples < target) {
        ++song;
        Pair pair(lanes());
        float tension = random_tension(rng);
        float row = random_coordinate(rng), column = random_coordinate(rng);
        const double strike_chance = std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? 0.3 : 0.004;
        const int tension_changes = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? 10 : 2;
        const int stretches = std::uniform_int_distribution<int>(1, 60)(rng);
        for (int k = 0; k < stretches; ++k) {
            if (std::uniform_int_distribution<int>(0, 9)(rng) < tension_changes) tension = random_tension(rng);
            if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
                row = random_coordinate(rng);
                column = random_coordinate(rng);
            }
            Stretch s = random_stretch(rng, tension, row, column, strike_chance);
            if (k == 0) s.struck[0] = 1;
            if (std::uniform_int_distribution<int>(0, 7)(rng) == 0) {
                const int loose = std::uniform_int_distribution<int>(1, 3)(rng);
                for (int n = 0; n < loose; ++n)
                    s.before.push_back({random_level(rng), random_coordinate(rng), random_coordinate(rng)});
            }
            const std::string difference = pair.play(s);
            ASSERT_EQ("", difference) << "song " << song << ", stretch " << k << ": " << describe_stretch(s);
            samples += static_cast<long>(s.struck.size());
        }
    }
}

// Every junction struck on every sample the pipeline treats differently: the
// first samples of a call, which finish earlier calls' steps, and the last,
// whose strikes are read only in the next call; then calls of one sample at
// other tensions, so that every lane is still finishing another tension's
// step when the next call starts. Before, calls at the same tension fill
// the board and make the look for a quiet mesh, so that the call of one
// sample after the first strikes runs as the usual call does, and must
// take the strikes left for it.
TEST_P(Checkerboard, MatchesInOrderForEveryLengthAndStrikePosition) {
    Mesh ringing;
    reset_mesh(ringing);
    excite_mesh(ringing, 0.5f, 3.0f, 4.0f);
    step_mesh(ringing, 0.3f);
    for (int row = 0; row < kMeshSize; ++row) {
        for (int column = 0; column < kMeshSize; ++column) {
            for (const int count : {1, 2, 3, 5, 6, 7, 13, 31, 256}) {
                for (const int strike_at : {0, 1, 4, 5, count - 6, count - 5, count - 2, count - 1}) {
                    if (strike_at < 0 || strike_at >= count) continue;
                    Pair pair(lanes(), ringing);
                    Stretch s{0.3f,
                              static_cast<float>(row),
                              static_cast<float>(column),
                              std::vector<char>(static_cast<std::size_t>(count), 0),
                              std::vector<float>(static_cast<std::size_t>(count), 1.0f),
                              {}};
                    s.struck[static_cast<std::size_t>(strike_at)] = 1;
                    const Stretch calls[] = {quiet_stretch(0.3f, 5),
                                             quiet_stretch(0.3f, 1),
                                             s,
                                             quiet_stretch(0.3f, 1),
                                             quiet_stretch(0.2f, 1),
                                             quiet_stretch(0.25f, 1),
                                             s,
                                             quiet_stretch(0.3f, 1),
                                             s};
                    int call = 0;
                    for (const Stretch& next : calls) {
                        ASSERT_EQ("", pair.play(next)) << describe_stretch(s) << ", strike on sample " << strike_at
                                                       << ", call " << call << ": " << describe_stretch(next);
                        ++call;
                    }
                }
            }
        }
    }
}

// Calls of one to a few samples, each at its own tension, struck now and
// then: every lane finishes steps of up to five different tensions.
TEST_P(Checkerboard, MatchesInOrderWhenTensionChangesEverySample) {
    std::mt19937 rng(99);
    const float tensions[] = {0.1f, 0.3f, 0.375f, 0.2f, 0.43f, 0.05f, 0.75f};
    for (int song = 0; song < 40; ++song) {
        Pair pair(lanes());
        const float row = static_cast<float>(song % kMeshSize), column = static_cast<float>((song * 3) % kMeshSize);
        for (int k = 0; k < 400; ++k) {
            const int count = std::uniform_int_distribution<int>(1, 3)(rng);
            Stretch s = quiet_stretch(tensions[std::uniform_int_distribution<int>(0, 6)(rng)], count);
            s.row = row;
            s.column = column;
            if (k % 50 == 0) s.struck[0] = 1;
            std::fill(s.level.begin(), s.level.end(), 1.0f);
            ASSERT_EQ("", pair.play(s)) << "song " << song << ", call " << k << ": " << describe_stretch(s);
        }
    }
}

// Strikes between calls act as excite_mesh before the next sample, each its
// own addition, also several on one junction and in any order with the
// schedule's strike of that sample.
TEST_P(Checkerboard, StrikesBetweenCallsAreSeparateExciteMeshCalls) {
    const LooseStrike loose[] = {{1.0f, 3.0f, 3.0f},   {0.7f, 3.0f, 3.0f}, {-0.3f, 2.0f, 1.0f},
                                 {1e-30f, 6.0f, 6.0f}, {2.0f, 0.0f, 4.0f}, {0.5f, 7.0f, 0.0f}};
    for (int row = 0; row < kMeshSize; ++row) {
        for (int column = 0; column < kMeshSize; ++column) {
            Pair pair(lanes());
            Stretch first = quiet_stretch(0.3f, 40);
            first.row = static_cast<float>(row);
            first.column = static_cast<float>(column);
            first.struck[0] = first.struck[39] = 1;
            std::fill(first.level.begin(), first.level.end(), 0.25f);
            Stretch second = first;
            second.before.assign(std::begin(loose), std::end(loose));
            second.before.push_back({1.5f, static_cast<float>(row), static_cast<float>(column)});
            Stretch crowded = first;  // more strikes in one sample than wait for the next call
            for (int n = 0; n < 12; ++n)
                crowded.before.push_back({0.1f * static_cast<float>(n), static_cast<float>(n % 3 + 1), 1.0f});
            Stretch unstruck = second;  // strikes between calls, none in the call
            std::fill(unstruck.struck.begin(), unstruck.struck.end(), 0);
            for (const Stretch* s : {&first, &second, &second, &crowded, &first, &crowded, &unstruck, &unstruck}) {
                ASSERT_EQ("", pair.play(*s)) << "junction (" << row << ", " << column << "): " << describe_stretch(*s);
            }
            // The grid right after a strike, before any step reads it.
            pair.strike({0.75f, static_cast<float>(row), static_cast<float>(column)});
            ASSERT_EQ("", pair.grid_difference()) << "struck at (" << row << ", " << column << "), no step since";
        }
    }
}

// A grid holding anything (every field of edges and corners too) is taken
// up and given back as it is, and rings from there as the in-order steps do.
TEST_P(Checkerboard, LoadsAndDrainsAnyGrid) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> wave(-1.0f, 1.0f);
    for (int round = 0; round < 20; ++round) {
        Mesh grid;
        for (auto& row : grid)
            for (Junction& j : row)
                for (float* f = &j.value; f < &j.value + 8; ++f) *f = round == 0 ? kNaN : wave(rng);
        Pair pair(lanes(), grid);
        ASSERT_EQ("", pair.grid_difference()) << "loaded, round " << round;
        for (const int count : {1, 7, 300}) {
            Stretch s = random_stretch(rng, 0.2f, 2.0f, 5.0f, 0.05);
            s.struck.resize(static_cast<std::size_t>(count), 0);
            s.level.resize(static_cast<std::size_t>(count), 1.0f);
            ASSERT_EQ("", pair.play(s)) << "round " << round << ": " << describe_stretch(s);
        }
    }
}

// A mesh that has died away into subnormals runs raised: struck with tiny
// levels and left to ring without strikes, in stretches of every size, it
// must stay the in-order mesh bit for bit. The unstable and extreme
// tensions grow out of the subnormal range, or never allow the raised
// branch, and must hand over exactly.
TEST_P(Checkerboard, MatchesInOrderWhenDiedAwayIntoSubnormals) {
    // 0.375 and 0.75 make every product and quotient exact (y = 8 and 2).
    const float tensions[] = {0.1f, 0.3f,  0.375f, 0.0001f, 0.02f, 0.43f, 0.44f, 0.5f,    0.53f,  0.5303f,
                              0.6f, 0.75f, 1.0f,   1.5f,    3.0f,  6.0f,  24.0f, 0x1p20f, 1e-19f, -0.2f};
    const float levels[] = {1e-39f, -3e-39f, 1e-45f, 6e-39f, 1.1e-38f, 1e-41f};
    std::mt19937 rng(1209);
    for (const float tension : tensions) {
        for (const float level : levels) {
            Mesh grid;
            reset_mesh(grid);
            const float row = static_cast<float>(std::uniform_int_distribution<int>(0, kMeshSize - 1)(rng));
            const float column = static_cast<float>(std::uniform_int_distribution<int>(0, kMeshSize - 1)(rng));
            excite_mesh(grid, level, row, column);
            Pair pair(lanes(), grid);
            for (int played = 0; played < 12000;) {
                // Calls of one sample first: the board is raised as soon as it
                // can be, and an unstable tension grows a mesh struck tiny out
                // of the subnormals while raised (at 0.75, where nothing
                // rounds, until the raised range ends).
                Stretch s = played < 12 ? quiet_stretch(tension, 1) : random_stretch(rng, tension, kNaN, kNaN, 0.0);
                const std::string difference = pair.play(s);
                ASSERT_EQ("", difference) << "struck with " << level << " at (" << row << ", " << column << "), after "
                                          << played << " samples: " << describe_stretch(s);
                played += static_cast<int>(s.struck.size());
            }
        }
    }
}

// A mesh dying away while played one sample a call, as in a host's blocks
// of one frame, is still looked at every 1024 samples (here the first look
// finds it not yet quiet, the second does) and then runs raised, the same
// bits as in order. Not raised, it would run subnormal arithmetic forever.
TEST_P(Checkerboard, DiesAwayIntoTheRaisedStateInCallsOfOneSample) {
    constexpr int kLongEnough = 3 * 1024;
    Pair pair(lanes());
    Stretch strike = quiet_stretch(0.1f, 1);
    strike.row = 3.0f;
    strike.column = 3.0f;
    strike.struck[0] = 1;
    strike.level[0] = 1e-39f;
    ASSERT_EQ("", pair.play(strike));
    int played = 1;
    for (; played < kLongEnough && !pair.fast().raised; ++played) {
        ASSERT_EQ("", pair.play(quiet_stretch(0.1f, 1))) << "after " << played << " samples";
    }
    ASSERT_TRUE(pair.fast().raised) << "a quiet mesh in calls of one sample still not raised after " << played
                                    << " samples";
    for (int i = 0; i < 100; ++i) ASSERT_EQ("", pair.play(quiet_stretch(0.1f, 1))) << "raised, sample " << i;
}

// Raising a subnormal and lowering it again, on the bits, for every one of
// them: the raised float is the subnormal times 2^149 exactly.
TEST(QuietMesh, RaisesAndLowersEverySubnormalExactly) {
    for (std::uint32_t magnitude = 0; magnitude < 0x00800000u; magnitude += 4) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            std::uint32_t patterns[4];
            for (int lane = 0; lane < 4; ++lane) patterns[lane] = sign | (magnitude + static_cast<std::uint32_t>(lane));
            lanes::Lanes x;
            std::memcpy(&x, patterns, sizeof x);
            const lanes::Lanes raised = checkerboard::raise_lanes(x);
            const lanes::Lanes lowered = checkerboard::lower_lanes(raised);
            for (int lane = 0; lane < 4; ++lane) {
                const float expected = static_cast<float>(static_cast<double>(x[lane]) * 0x1p149);
                ASSERT_EQ(bits(expected), bits(raised[lane])) << describe(x[lane]) << " raised";
                ASSERT_EQ(bits(x[lane]), bits(lowered[lane])) << describe(x[lane]) << " raised and lowered";
                ASSERT_EQ(bits(x[lane]), bits(checkerboard::lower_float(raised[lane])))
                    << describe(x[lane]) << " raised and lowered alone";
            }
        }
    }
    // A quiet mesh's call may leave the subnormals for normal floats up to
    // about 2^-34 before the board is lowered.
    for (std::uint32_t pattern = 0x00800000u; pattern < 0x2E800000u; pattern += 4093) {
        const float x = from_bits(pattern);
        const float raised = checkerboard::raise_float(x);
        ASSERT_EQ(bits(x), bits(checkerboard::lower_float(raised))) << describe(x) << " raised and lowered";
        ASSERT_EQ(bits(-x), bits(checkerboard::lower_float(-raised))) << describe(-x) << " raised and lowered";
    }
}

// The raised junction value on its own, where rounding the raised product
// or quotient to a float lands exactly halfway between two integers though
// the exact result does not: the value is then not sure, and the in-order
// way must be taken. Each case is searched for near tension 0.375 (y = 8,
// where raised products and quotients are exact), so that it truly is one.
float in_order_value(float total, float loop, checkerboard::Loading loading) {
    const float loop_wave = loop * loading.y_minus_4;
    const float sum = total + loop_wave;
    const double wide = static_cast<double>(sum);
    return static_cast<float>((wide + wide) / static_cast<double>(2.0f * loading.half_y));
}

TEST(QuietMesh, RaisedValueIsNeverSureWhenItRoundsTwice) {
    struct Case {
        float total;  // raised
        float loop;   // raised
    };
    std::vector<std::pair<float, Case>> found;  // tension, inputs
    float tension = 0.375f;
    for (int step = 0; step < 64 && found.size() < 6; ++step) {
        tension = std::nextafter(tension, 0.0f);
        const checkerboard::Loading loading = checkerboard::make_loading(tension);
        for (int odd = (1 << 19) + 1; odd < (1 << 21); odd += 2) {
            const double exact = static_cast<double>(odd) * static_cast<double>(loading.y_minus_4);
            const float rounded = static_cast<float>(exact);
            if (static_cast<double>(rounded) != exact && rounded - std::floor(rounded) == 0.5f) {
                found.push_back({tension, Case{0.0f, static_cast<float>(odd)}});
                break;
            }
        }
        for (int odd = (1 << 19) + 1; odd < (1 << 21); odd += 2) {
            const float quotient = static_cast<float>(odd) / loading.half_y;
            const double exact = static_cast<double>(odd) / static_cast<double>(loading.half_y);
            if (static_cast<double>(quotient) != exact && quotient - std::floor(quotient) == 0.5f) {
                found.push_back({tension, Case{static_cast<float>(odd), 0.0f}});
                break;
            }
        }
    }
    ASSERT_GE(found.size(), 2u) << "found no products or quotients that round to a tie";
    for (const auto& [t, k] : found) {
        const checkerboard::Loading loading = checkerboard::make_loading(t);
        const float expected = in_order_value(static_cast<float>(static_cast<double>(k.total) * 0x1p-149),
                                              static_cast<float>(static_cast<double>(k.loop) * 0x1p-149), loading);
        const lanes::Lanes exact =
            checkerboard::exact_raised_value(lanes::splat(k.total), lanes::splat(k.loop), loading);
        SCOPED_TRACE("tension " + describe(t) + ", raised sum " + describe(k.total) + ", loop " + describe(k.loop));
        EXPECT_EQ(bits(expected), bits(checkerboard::lower_float(exact[0]))) << "the in-order way, raised";
        // Rounding onto the grid in arithmetic, and with SSE4.1's instruction where the CPU has it.
        lanes::Lanes value, value_rounded;
        const bool sure = checkerboard::raised_junction_value(lanes::splat(k.total), lanes::splat(k.loop),
                                                              checkerboard::splat(loading), value);
        if (sure) {
            EXPECT_EQ(bits(expected), bits(checkerboard::lower_float(value[0]))) << "a sure raised value is wrong";
        }
        if (!cpu_runs(LaneWidth::kFourRounding)) continue;
        const bool sure_rounded = checkerboard::raised_junction_value<true>(
            lanes::splat(k.total), lanes::splat(k.loop), checkerboard::splat(loading), value_rounded);
        if (sure_rounded) {
            EXPECT_EQ(bits(expected), bits(checkerboard::lower_float(value_rounded[0])))
                << "a sure raised value, rounded with an instruction, is wrong";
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
            const float multiplied =
                static_cast<float>(static_cast<double>(s) * (2.0 * (1.0 / static_cast<double>(y))));
            if (bits(divided) != bits(multiplied)) return Halfway{t, unit, m};
        }
    }
    return Halfway{kNaN, 0.0f, 0};
}

// Halfway quotients in a mesh of normal waves (low tensions), where a
// reciprocal of y would round wrongly, and in a quiet mesh (tension 0.375,
// y = 8: a wave of m * 2^-148 gives the value m * 2^-150), where the raised
// arithmetic must notice the tie and do the lane the in-order way.
TEST_P(Checkerboard, QuotientsExactlyBetweenSubnormalsRoundToEven) {
    const Halfway halfway = halfway_case_a_reciprocal_gets_wrong();
    ASSERT_FALSE(std::isnan(halfway.tension)) << "found no halfway quotient that the reciprocal rounds wrongly";

    struct Case {
        float tension;
        float wave;   // from_east of (3, 3), every other field 0
        float value;  // of (3, 3) after one step; NaN: only compared between the paths
    };
    const float unit = halfway.unit;
    const Case cases[] = {
        {halfway.tension, 1 * unit, 0.0f},       // 2^-150: halfway between 0 and 2^-149, to even 0
        {halfway.tension, 3 * unit, 0x1p-148f},  // 3 * 2^-150: halfway between 2^-149 and 2^-148, to even
        {halfway.tension, 5 * unit, 0x1p-148f},  // 5 * 2^-150: halfway between 2^-148 and 3 * 2^-149
        {halfway.tension, -1 * unit, -0.0f},     // the same below zero
        {halfway.tension, 2 * unit, 0x1p-149f},  // exactly the smallest subnormal
        {halfway.tension, static_cast<float>(halfway.m) * unit, kNaN},  // where the plain reciprocal is wrong
        {halfway.tension, static_cast<float>(-halfway.m) * unit, kNaN},
        {0.375f, 0x1p-148f, 0.0f},  // quiet mesh: 2^-150, to even 0
        {0.375f, 3 * 0x1p-148f, 0x1p-148f},
        {0.375f, -5 * 0x1p-148f, -0x1p-148f},
        {0.375f, 4097 * 0x1p-148f, kNaN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("tension " + describe(k.tension) + ", wave " + describe(k.wave));
        Mesh grid;
        reset_mesh(grid);
        grid[3][3].from_east = k.wave;
        Mesh first_step;
        std::memcpy(&first_step, &grid, sizeof first_step);
        step_mesh(first_step, k.tension);
        if (!std::isnan(k.value)) {
            EXPECT_EQ(bits(k.value), bits(first_step[3][3].value)) << "the in-order step itself";
        }
        Pair pair(lanes(), grid);
        for (int call = 0; call < 3; ++call) EXPECT_EQ("", pair.play(quiet_stretch(k.tension, 20))) << "call " << call;
    }
}

}  // namespace
