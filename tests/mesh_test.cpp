// The sound engine on its own: the strike, one junction's scattering, the edge
// rules and their timing, and the output the mesh must give, bit for bit.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "edges.h"
#include "junction_grid.h"
#include "reference_vectors.h"
#include "sample_compare.h"
#include "scattering.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Written out, not taken from strike_wave, so the grid tests check the engine against an
// independent number: 112.5 / 64 = 1.7578125, which a float holds exactly.
constexpr float kStrikeWave = 1.7578125f;  // what a strike of level 1 adds to each incoming wave

::testing::AssertionResult same_grid(const Mesh& expected, const Mesh& actual) {
    // The loop below walks a junction as a float array that starts at value. That holds only while
    // Junction is eight floats with value first, so a ninth field or a double stops the build
    // here.
    static_assert(sizeof(Junction) == 8 * sizeof(float), "Junction is eight floats");
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            const float* e = &expected[r][c].value;
            const float* a = &actual[r][c].value;
            for (int f = 0; f < 8; ++f) {
                // Stops at the first field that differs, in row, column, field order. The message
                // gives the field as an index counted from value.
                if (!same_float(e[f], a[f])) {
                    return ::testing::AssertionFailure() << "junction (" << r << ", " << c << ") field " << f << ": "
                                                         << same_float(e[f], a[f]).message();
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Gives the fields a repeatable pattern of nonzero values with alternating signs, so a stray write
// shows up. From 0.5 it runs 0.5, -0.5, 0.75, -0.8125 and grows by about a quarter each time.
// Going past 100 restarts it at first, which keeps every value finite.
void fill_grid(Mesh& mesh, float first) {
    float x = first;
    for (auto& row : mesh) {
        for (Junction& j : row) {
            float* f = &j.value;
            for (int i = 0; i < 8; ++i) {
                f[i] = x;
                x = x * -1.25f + 0.125f;
                if (std::fabs(x) > 100.0f) x = first;
            }
        }
    }
}

float pickup(const Mesh& mesh) { return mesh[kPickupRow][kPickupColumn].value; }

// From a reset grid: strike once at sample 0, then step; the output per sample.
std::vector<float> ring(float tension, float level, int row, int column, int samples) {
    Mesh mesh;
    reset_mesh(mesh);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        // The strike comes before the step of the same sample, so out[0] can already carry it.
        // kFirstSoundingSample counts on this order: its zeros are strikes heard in the very step
        // that follows them.
        if (i == 0) excite_mesh(mesh, level, static_cast<float>(row), static_cast<float>(column));
        step_mesh(mesh, tension);
        out.push_back(pickup(mesh));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reset and strike

TEST(Grid, ResetClearsEveryFieldToPositiveZero) {
    Mesh mesh;
    fill_grid(mesh, -3.5f);
    // A NaN survives scaling and adding, so a reset that faded or subtracted the old contents
    // would leave it behind. Only storing zero removes it.
    mesh[4][4].from_loop = kNaN;
    reset_mesh(mesh);
    // Bits are compared because -0.0f == 0.0f is true. A field left at negative zero would pass a
    // plain float comparison but has its sign bit set.
    for (int r = 0; r < kMeshSize; ++r)
        for (int c = 0; c < kMeshSize; ++c)
            for (int f = 0; f < 8; ++f)
                EXPECT_EQ(bits((&mesh[r][c].value)[f]), 0u) << "junction (" << r << ", " << c << ") field " << f;
}

// The wave a strike adds: 112.5 / 64 = 1.7578125 of the level, formed as
// (112.5 * ((level + level) / 16)) / 8 with every operation rounded to
// single precision. In the normal range that is 1.7578125 times the level
// rounded once; at the ends of the range the order of the operations shows.
struct StrikeWaveCase {
    const char* why;
    float level;
    // The exact result expected. Most of the inexact ones are in hexadecimal, which names one
    // float without decimal rounding.
    float wave;
};
// Take 3e37: doubled and divided by 16 it is 3.75e36, times 112.5 it is about 4.22e38, above
// FLT_MAX (about 3.40e38), and dividing infinity by 8 leaves infinity. At 2.4e37 the same product
// is 3.375e38 and still fits. The subnormal rows need gradual underflow: with the processor set to
// flush subnormals to zero, 2^-140 would give 0.
const StrikeWaveCase kStrikeWaves[] = {
    {"level 1", 1.0f, 1.7578125f},
    {"level -1: the same wave inverted", -1.0f, -1.7578125f},
    {"level 0.5", 0.5f, 0.87890625f},
    {"level 2", 2.0f, 3.515625f},
    {"level 0", 0.0f, 0.0f},
    {"level -0 keeps its sign", -0.0f, -0.0f},
    {"0.6: the product rounds down", 0.6f, 0x1.0ep+0f},
    {"0.1: the product rounds up", 0.1f, 0x1.68p-3f},
    {"1/3", 1.0f / 3.0f, 0x1.2cp-1f},
    {"-0.7", -0.7f, -0x1.3bp+0f},
    {"smallest normal", 0x1p-126f, 0x1.c2p-126f},
    {"1e37", 1e37f, 0x1.a72d9p+123f},
    {"2.4e37: 112.5 * a just below FLT_MAX", 2.4e37f, 0x1.fbd046p+124f},
    // Rounding cases, worked out from the order of operations:
    {"3e37: 112.5 * a overflows, though 1.7578125 of it is finite", 3e37f, kInf},
    {"FLT_MAX: level + level overflows", FLT_MAX, kInf},
    {"-FLT_MAX", -FLT_MAX, -kInf},
    {"smallest subnormal: (level + level) / 16 underflows to 0", 0x1p-149f, 0.0f},
    {"3 * 2^-149: / 16 leaves 0.375 of the last place, rounded to 0", 0x3p-149f, 0.0f},
    {"4 * 2^-149: / 16 leaves half the last place, a tie to even 0", 0x4p-149f, 0.0f},
    {"12 * 2^-149: / 16 ties up to 2 places; 225 places / 8 rounds to 28", 0xcp-149f, 0x1cp-149f},
    {"2^-140: subnormal throughout, exact", 0x1p-140f, 0x1.c2p-140f},
    {"largest subnormal: / 16 rounds up to 2^-129", 0x1.fffffcp-127f, 0x1.c2p-126f},
};

TEST(Strike, WaveIs112Point5Over64OfTheLevelRoundedInTheDefinedOrder) {
    for (const StrikeWaveCase& k : kStrikeWaves) {
        EXPECT_TRUE(same_float(k.wave, strike_wave(k.level))) << k.why;
    }
}

// The expected grid is the old one with the wave added by hand to four fields, and the whole grid
// is compared, so a write to value, from_loop, a held wave or a neighbour fails too. Starting from
// nonzero contents tells adding from overwriting.
TEST(Strike, AddsTheSameWaveToTheFourIncomingWavesOnly) {
    for (const StrikeWaveCase& k : kStrikeWaves) {
        SCOPED_TRACE(k.why);
        Mesh before;
        fill_grid(before, 0.5f);
        Mesh mesh;
        std::memcpy(&mesh, &before, sizeof mesh);
        excite_mesh(mesh, k.level, 3.0f, 4.0f);

        Mesh expected;
        std::memcpy(&expected, &before, sizeof expected);
        // Must name the junction struck above. Row and column differ so that swapping them in
        // excite_mesh would be noticed.
        Junction& j = expected[3][4];
        j.from_east += k.wave;
        j.from_west += k.wave;
        j.from_north += k.wave;
        j.from_south += k.wave;
        EXPECT_TRUE(same_grid(expected, mesh));
    }
}

TEST(Strike, TruncatesCoordinatesTowardZero) {
    struct Case {
        float row, column;
        int struck_row, struck_column;
    };
    // -0.5 is accepted as row 0, where rounding down would give -1 and miss the grid. 7.999 stays
    // on row 7, where rounding to nearest would give 8, just outside.
    const Case cases[] = {
        {2.9f, 1.2f, 2, 1},
        {-0.5f, 0.99f, 0, 0},
        {7.999f, 7.0f, 7, 7},
        {-0.0f, 6.5f, 0, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("row " + std::to_string(k.row) + " column " + std::to_string(k.column));
        Mesh mesh;
        reset_mesh(mesh);
        excite_mesh(mesh, 1.0f, k.row, k.column);
        // One field is enough to find the struck junction, since the test above covers the other
        // three. On a cleared grid the sum 0 + 1.7578125 is exact.
        EXPECT_TRUE(same_float(kStrikeWave, mesh[k.struck_row][k.struck_column].from_east));
    }
}

TEST(Strike, CoordinatesOutsideTheGridLeaveItUntouched) {
    // -1 and 8 are the nearest values outside on each side. For 1e30, the infinities and NaN, C++
    // leaves the conversion to int undefined, so the range has to be settled while the coordinate
    // is still a float.
    const float outside[] = {-1.0f, 8.0f, 8.5f, -7.0f, 1e30f, -1e30f, kInf, -kInf, kNaN};
    for (const float bad : outside) {
        for (const bool bad_row : {true, false}) {
            SCOPED_TRACE(std::string(bad_row ? "row " : "column ") + std::to_string(bad));
            Mesh before;
            fill_grid(before, 1.5f);
            Mesh mesh;
            std::memcpy(&mesh, &before, sizeof mesh);
            // Only one coordinate is bad at a time and the other is a valid 3, so the row check
            // and the column check are each tested alone.
            excite_mesh(mesh, 1.0f, bad_row ? bad : 3.0f, bad_row ? 3.0f : bad);
            EXPECT_TRUE(same_grid(before, mesh));
        }
    }
}

// ---------------------------------------------------------------------------
// Scattering

TEST(Scattering, LoadedJunctionWithUnitInputs) {
    // y = 8 at tension 0.375: the sum is 4, so the value is 2 * 4 / 8 = 1.
    const JunctionLoading loading = junction_loading(0.375f);
    // Asserted, not just expected: the numbers below are worked out for y = 8 and would mean
    // nothing with another loading.
    ASSERT_TRUE(same_float(8.0f, loading.y));
    ASSERT_TRUE(same_float(4.0f, loading.y_minus_4));

    Mesh mesh;
    reset_mesh(mesh);
    Junction& j = mesh[3][3];
    // from_loop and the two held waves are still 0 from the reset. The results fit each outgoing
    // wave being the value less a stored one: 1 - 1 = 0 to the east and south, and 1 - 0 = 1 to
    // the west and north, where the held waves were 0 before the call.
    j.from_east = j.from_west = j.from_north = j.from_south = 1.0f;
    scatter_junction(mesh, 3, 3, loading.y, loading.y_minus_4);

    EXPECT_TRUE(same_float(1.0f, j.value));
    EXPECT_TRUE(same_float(1.0f, j.from_loop));
    EXPECT_TRUE(same_float(1.0f, j.held_west));
    EXPECT_TRUE(same_float(1.0f, j.held_north));
    EXPECT_TRUE(same_float(0.0f, mesh[3][4].from_west)) << "sent east";
    EXPECT_TRUE(same_float(0.0f, mesh[4][3].from_north)) << "sent south";
    EXPECT_TRUE(same_float(1.0f, mesh[3][2].from_east)) << "sent west";
    EXPECT_TRUE(same_float(1.0f, mesh[2][3].from_south)) << "sent north";
}

TEST(Scattering, LoadingOfTheNamedTensions) {
    struct Case {
        float tension, y, y_minus_4;
    };
    // The rows fit y = 1.125 / tension^2: 0.75 gives 1.125 / 0.5625 = 2. 0.3 gives slightly less
    // than 12.5 because the nearest float lies just above 0.3. Squaring drops the sign, so -0.3
    // repeats the row.
    const Case cases[] = {
        {0.375f, 8.0f, 4.0f},
        {0.75f, 2.0f, -2.0f},
        {0.3f, 12.4999990f, 8.4999990f},
        {-0.3f, 12.4999990f, 8.4999990f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("tension " + std::to_string(k.tension));
        const JunctionLoading loading = junction_loading(k.tension);
        EXPECT_TRUE(same_float(k.y, loading.y));
        EXPECT_TRUE(same_float(k.y_minus_4, loading.y_minus_4));
    }
}

TEST(Scattering, SumIsDoubledInDoublePrecision) {
    // At y = 2 the value equals the sum; a sum near FLT_MAX must not overflow
    // on its way through 2 * sum.
    Mesh mesh;
    reset_mesh(mesh);
    Junction& j = mesh[3][3];
    j.from_east = 3e38f;
    // The loading is passed in directly, so y is exactly 2. In single precision 2 * 3e38 would
    // already be infinite, and halving it would not bring it back.
    scatter_junction(mesh, 3, 3, 2.0f, -2.0f);
    EXPECT_TRUE(same_float(3e38f, j.value));
}

TEST(Scattering, OneStepFromASingleEastWave) {
    // The wave (3,3) sends east is scattered by (3,4) in the same step; the one
    // it sends west reaches (3,2) only in the next step.
    Mesh mesh;
    reset_mesh(mesh);
    mesh[3][3].from_east = 1.0f;
    step_mesh(mesh, 0.375f);

    // With y = 8 a junction's value is a quarter of its sum. (3,3) gets 1 / 4 = 0.25 and sends
    // 0.25 - 1 = -0.75 east and 0.25 south. (3,4) then gets -0.75 / 4 = -0.1875 and (4,3) gets
    // 0.25 / 4 = 0.0625.
    EXPECT_TRUE(same_float(0.25f, mesh[3][3].value)) << "(3,3) scatters its east wave";
    EXPECT_TRUE(same_float(0.25f, mesh[3][2].from_east)) << "(3,3) sends west";
    EXPECT_TRUE(same_float(0.0f, mesh[3][2].value)) << "(3,2) scattered before the wave arrived";
    EXPECT_TRUE(same_float(-0.75f, mesh[3][4].from_west)) << "(3,3) sends east";
    EXPECT_TRUE(same_float(-0.1875f, mesh[3][4].value)) << "(3,4) scatters it in the same step";
    EXPECT_TRUE(same_float(0.25f, mesh[4][3].from_north)) << "(3,3) sends south";
    EXPECT_TRUE(same_float(0.0625f, mesh[4][3].value)) << "(4,3) scatters it in the same step";
    // Junctions are scattered row by row from the top, so rows 1 and 2 are finished before (3,3)
    // sends its wave north. That wave counts only in the next step.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 6; ++c) EXPECT_TRUE(same_float(0.0f, mesh[r][c].value)) << "(" << r << ", " << c << ")";
}

TEST(Scattering, SilentGridStaysSilentForFiniteLoading) {
    // Edge rules negate +0.0 into -0.0, so fields are zero of either sign; the
    // pick-up value stays +0.0.
    const float tensions[] = {1e-19f, 0.0001f, 0.001f, 0.3f, 0.43f, 0.5303f, 1.0f, 1000.0f, 1e18f, -0.3f};
    for (const float tension : tensions) {
        SCOPED_TRACE("tension " + std::to_string(tension));
        Mesh mesh;
        reset_mesh(mesh);
        for (int i = 0; i < 50; ++i) {
            step_mesh(mesh, tension);
            ASSERT_EQ(0u, bits(pickup(mesh))) << "sample " << i;
        }
        // Compared as floats, not bits, so that -0.0 passes here while the pick-up check above
        // insists on +0.0.
        for (int r = 0; r < kMeshSize; ++r)
            for (int c = 0; c < kMeshSize; ++c)
                for (int f = 0; f < 8; ++f)
                    EXPECT_EQ(0.0f, (&mesh[r][c].value)[f]) << "junction (" << r << ", " << c << ") field " << f;
    }
}

TEST(Scattering, UnusableLoadingFillsEveryInteriorValueWithNaN) {
    // y infinite (tiny tension) or zero (huge, infinite or NaN tension): NaN
    // from the first step, strike or not; edge and corner values untouched.
    const float tensions[] = {5e-20f, -1e-30f, 2.306e18f, 1e30f, kInf, -kInf, kNaN};
    for (const float tension : tensions) {
        SCOPED_TRACE("tension " + std::to_string(tension));
        Mesh mesh;
        reset_mesh(mesh);
        step_mesh(mesh, tension);
        for (int r = 0; r < kMeshSize; ++r) {
            for (int c = 0; c < kMeshSize; ++c) {
                const bool interior =
                    r >= kFirstInterior && r <= kLastInterior && c >= kFirstInterior && c <= kLastInterior;
                if (interior) {
                    EXPECT_TRUE(std::isnan(mesh[r][c].value)) << "(" << r << ", " << c << ")";
                } else {
                    // A step never writes the value of an edge or corner junction, so even here it
                    // keeps the +0.0 from the reset.
                    EXPECT_EQ(0u, bits(mesh[r][c].value)) << "(" << r << ", " << c << ")";
                }
            }
        }
    }
}

TEST(Scattering, NegatedTensionGivesIdenticalSteps) {
    // At 1e-20 the loading is infinite and both grids fill with NaN, so that case needs same_float
    // to accept NaN against NaN.
    const float tensions[] = {0.0001f, 0.1f, 0.3f, 0.375f, 0.435f, 0.5f, 3.0f, 1e-20f};
    for (const float tension : tensions) {
        SCOPED_TRACE("tension " + std::to_string(tension));
        Mesh a, b;
        reset_mesh(a);
        reset_mesh(b);
        excite_mesh(a, 1.0f, 3.0f, 4.0f);
        excite_mesh(b, 1.0f, 3.0f, 4.0f);
        for (int i = 0; i < 100; ++i) {
            step_mesh(a, tension);
            step_mesh(b, -tension);
        }
        EXPECT_TRUE(same_grid(a, b));
    }
}

// ---------------------------------------------------------------------------
// Edges

TEST(Edges, CornersAreNeverTouched) {
    Mesh mesh;
    fill_grid(mesh, 0.75f);
    // Copies, taken before the steps. The array after them holds pointers and so sees the grid as
    // the steps left it. The fill is nonzero, so clearing a corner would fail as well.
    const Junction corners[4] = {mesh[0][0], mesh[0][7], mesh[7][0], mesh[7][7]};
    for (int i = 0; i < 20; ++i) step_mesh(mesh, 0.3f);
    const Junction* after[4] = {&mesh[0][0], &mesh[0][7], &mesh[7][0], &mesh[7][7]};
    for (int k = 0; k < 4; ++k) {
        const float* before_fields = &corners[k].value;
        const float* after_fields = &after[k]->value;
        for (int f = 0; f < 8; ++f)
            EXPECT_EQ(bits(before_fields[f]), bits(after_fields[f])) << "corner " << k << " field " << f;
    }
}

TEST(Edges, WaveSentOutwardReturnsNegatedTwoStepsLater) {
    // A ringing mesh, so every edge carries a different wave.
    Mesh mesh;
    reset_mesh(mesh);
    excite_mesh(mesh, 1.0f, 2.0f, 3.0f);
    // Gives the strike time to spread to all four edges; the assertion in the loop below confirms
    // that it has.
    for (int i = 0; i < 9; ++i) step_mesh(mesh, 0.3f);

    // Step n: what each outermost interior junction sends lands in its edge
    // junction's field named for the interior side.
    step_mesh(mesh, 0.3f);
    // Saved now because each later step overwrites these edge fields with new outgoing waves.
    float west[kMeshSize], east[kMeshSize], north[kMeshSize], south[kMeshSize];
    for (int j = kFirstInterior; j <= kLastInterior; ++j) {
        west[j] = mesh[j][0].from_east;
        east[j] = mesh[j][7].from_west;
        north[j] = mesh[0][j].from_south;
        south[j] = mesh[7][j].from_north;
        // A product with a zero factor is zero, so one check covers four edges. Without it the
        // test could pass by comparing zeros with negated zeros.
        ASSERT_NE(0.0f, west[j] * east[j] * north[j] * south[j]) << "every edge should carry a wave, index " << j;
    }
    step_mesh(mesh, 0.3f);  // step n + 1: handed back, ready for step n + 2
    for (int j = kFirstInterior; j <= kLastInterior; ++j) {
        SCOPED_TRACE("index " + std::to_string(j));
        EXPECT_TRUE(same_float(-west[j], mesh[j][1].from_west)) << "west";
        EXPECT_TRUE(same_float(-west[j], mesh[j][1].held_west)) << "west, held copy";
        EXPECT_TRUE(same_float(-east[j], mesh[j][6].from_east)) << "east";
        // East and south have no held copy to check: a junction holds back only its west and north
        // waves.
        EXPECT_TRUE(same_float(-north[j], mesh[1][j].from_north)) << "north";
        EXPECT_TRUE(same_float(-north[j], mesh[1][j].held_north)) << "north, held copy";
        // In column 6 the south wave is already back by the end of step n + 1. The other columns
        // have to wait for the next step, and are checked after it.
        if (j == kLastInterior) {
            EXPECT_TRUE(same_float(-south[j], mesh[6][j].from_south)) << "south";
        }
    }
    // The south rules of columns 1..5 run before row 6 scatters, so they hand
    // the wave back during step n + 2 itself.
    step_mesh(mesh, 0.3f);
    for (int j = kFirstInterior; j < kLastInterior; ++j) {
        EXPECT_TRUE(same_float(-south[j], mesh[6][j].from_south)) << "south, column " << j;
    }
}

// Which of a strike's four added waves (E, W, N, S) change the output within
// 300 samples at tension 0.375, by struck junction. The in-place update
// overwrites the others before anything reads them.
const char* const kEffectiveWaves[kMeshSize][kMeshSize] = {
    {"", "N", "N", "N", "N", "N", "N", ""},          {"W", "EWNS", "ENS", "ENS", "ENS", "ENS", "ENS", "E"},
    {"W", "EWS", "ES", "ES", "ES", "ES", "ES", "E"}, {"W", "EWS", "ES", "ES", "ES", "ES", "ES", "E"},
    {"W", "EWS", "ES", "ES", "ES", "ES", "ES", "E"}, {"W", "EWS", "ES", "ES", "ES", "ES", "ES", "E"},
    {"W", "EW", "E", "E", "E", "E", "ES", "E"},      {"", "NS", "NS", "NS", "NS", "NS", "S", ""},
};

TEST(Edges, WhichStrikeWavesTakeEffect) {
    struct Field {
        char name;
        float Junction::*field;
    };
    // The order of this list sets the order of the letters in the result, so it must stay E, W, N,
    // S to match strings such as "EWNS" in kEffectiveWaves.
    const Field fields[] = {{'E', &Junction::from_east},
                            {'W', &Junction::from_west},
                            {'N', &Junction::from_north},
                            {'S', &Junction::from_south}};
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            std::string effective;
            for (const Field& f : fields) {
                Mesh mesh;
                reset_mesh(mesh);
                // Bypasses excite_mesh, which adds all four waves at once, to put a single wave on
                // a silent grid. Whatever is heard then comes from that wave alone.
                mesh[r][c].*f.field += kStrikeWave;
                bool heard = false;
                for (int i = 0; i < 300 && !heard; ++i) {
                    step_mesh(mesh, 0.375f);
                    // Any bit set counts as sound. This works because an unstruck grid gives
                    // exactly +0.0 at this output, as SilentGridStaysSilentForFiniteLoading shows.
                    heard = bits(pickup(mesh)) != 0u;
                }
                if (heard) effective += f.name;
            }
            EXPECT_EQ(kEffectiveWaves[r][c], effective) << "strike at (" << r << ", " << c << ")";
        }
    }
}

// First output sample that is not zero after a strike on sample 0, by struck
// junction; -1 where the output stays zero.
const int kFirstSoundingSample[kMeshSize][kMeshSize] = {
    {-1, 1, 2, 3, 4, 5, 6, -1}, {1, 0, 1, 2, 3, 4, 5, 6}, {1, 0, 1, 2, 3, 4, 5, 6},  {2, 1, 2, 3, 4, 5, 6, 7},
    {3, 2, 3, 4, 5, 6, 7, 8},   {4, 3, 4, 5, 6, 7, 8, 9}, {5, 4, 5, 6, 7, 8, 9, 10}, {-1, 4, 5, 6, 7, 8, 10, -1},
};

TEST(Edges, DelayFromStrikeToOutput) {
    // Far beyond the longest delay in the table, 10 samples, so that -1 means the strike is not
    // merely late.
    constexpr int kListen = 300;
    // One table serves both tensions: the loading changes how large the waves are, not how many
    // steps they take to arrive.
    for (const float tension : {0.1f, 0.3f}) {
        for (int r = 0; r < kMeshSize; ++r) {
            for (int c = 0; c < kMeshSize; ++c) {
                const std::vector<float> out = ring(tension, 1.0f, r, c, kListen);
                int first = -1;
                for (int i = 0; i < kListen && first < 0; ++i)
                    if (bits(out[static_cast<std::size_t>(i)]) != 0u) first = i;
                EXPECT_EQ(kFirstSoundingSample[r][c], first)
                    << "strike at (" << r << ", " << c << "), tension " << tension;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The output, bit for bit

TEST(Output, MatchesTheReferenceVectors) {
    for (const ReferenceVector& v : kReferenceVectors) {
        SCOPED_TRACE(v.name);
        // Every reference vector is compared with a strike of level 1; only tension and position
        // come from the vector.
        const std::vector<float> out = ring(v.tension, 1.0f, v.row, v.column, static_cast<int>(kReferenceLength));
        for (std::size_t i = 0; i < kReferenceLength; ++i) {
            EXPECT_TRUE(same_float(v.samples[i], out[i])) << "sample " << i;
        }
    }
}

TEST(Output, GrowsWithoutBoundAtTensionOneHalf) {
    // 1211 samples end at index 1210, exactly where the first NaN is expected. A shorter run would
    // leave first_nan at -1.
    const std::vector<float> out = ring(0.5f, 1.0f, 3, 4, 1211);
    int first_infinite = -1, first_nan = -1;
    for (int i = 0; i < 1211; ++i) {
        const float x = out[static_cast<std::size_t>(i)];
        if (first_infinite < 0 && std::isinf(x)) first_infinite = i;
        if (first_nan < 0 && std::isnan(x)) first_nan = i;
    }
    // Infinity comes first, and NaN follows one sample later, as happens once infinities of
    // opposite sign are added. The exact indices depend on the rounding of every step before them,
    // so reordering the arithmetic can move them.
    EXPECT_EQ(1209, first_infinite);
    EXPECT_EQ(1210, first_nan);
}

TEST(Output, StabilityLimitLiesBetween0435And044) {
    // At 0.435 a strike anywhere rings down; at 0.44 it runs away.
    constexpr int kLength = 60000;
    const auto tail_peak = [](const std::vector<float>& out) {
        float peak = 0.0f;
        // Looks at the last 5000 samples only, here 55000 to 59999, so the loud start does not
        // count. The signal must hold at least 5000 samples, or the unsigned subtraction wraps.
        // fmax drops a NaN argument, so NaN is turned into infinity instead, and the peak then
        // stays infinite.
        for (std::size_t i = out.size() - 5000; i < out.size(); ++i)
            peak = std::isnan(out[i]) ? kInf : std::fmax(peak, std::fabs(out[i]));
        return peak;
    };
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            // Includes the corners, whose strikes are never heard and so pass with a peak of 0.
            // The 64 strikes of 60000 samples make this 3.84 million steps.
            EXPECT_LT(tail_peak(ring(0.435f, 1.0f, r, c, kLength)), 1e-4f)
                << "tension 0.435 should die away after a strike at (" << r << ", " << c << ")";
        }
    }
    // One growing strike is enough to show instability, whereas dying away has to hold for every
    // position. A run that has already reached infinity or NaN also passes, since its peak counts
    // as infinite.
    EXPECT_GT(tail_peak(ring(0.44f, 1.0f, 3, 4, kLength)), 1e3f) << "tension 0.44 should grow without bound";
}

}  // namespace
