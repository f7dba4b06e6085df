// The drum's note map, velocity curve and kit muffle on their own, as the
// drum library computes them, without a host: what a note asks of the drum.

#include "note_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bit_compare.h"
#include "note_strikes.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The curve written out on its own: the level at velocity 127, below that
// falling with the square of the velocity as far as the sensitivity goes.
float written_out(float level, float sensitivity, int velocity) {
    const float fraction = static_cast<float>(velocity) / 127.0f;
    return level * (1.0f - sensitivity * (1.0f - fraction * fraction));
}

TEST(VelocityCurve, FullVelocityStrikesAtTheLevelBitForBit) {
    const float levels[] = {8.0f, 0.1f, 64.0f, 1e-30f, 0.0f, -0.0f, -3.0f, kInf, kNaN};
    const float sensitivities[] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, kNaN};
    for (const float level : levels) {
        for (const float sensitivity : sensitivities) {
            EXPECT_TRUE(same_sample(level, note_level(level, sensitivity, 127)))
                << "velocity 127 at level " << describe(level) << ", sensitivity " << sensitivity << " gave "
                << describe(note_level(level, sensitivity, 127)) << ": a full-velocity note should strike at the level";
        }
    }
}

TEST(VelocityCurve, FallsWithTheSquareOfTheVelocityAsFarAsTheSensitivitySays) {
    struct Case {
        float sensitivity;
        float taken_as;  // what the curve should read it as
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {-0.5f, 0.0f},
                          {1.5f, 1.0f}, {kNaN, 0.0f},   {kInf, 1.0f}, {-kInf, 0.0f}};
    for (const Case& c : cases) {
        for (int velocity = 0; velocity <= 127; ++velocity) {
            const float expected = written_out(8.0f, c.taken_as, velocity);
            const float got = note_level(8.0f, c.sensitivity, static_cast<std::uint8_t>(velocity));
            ASSERT_TRUE(same_sample(expected, got))
                << "velocity " << velocity << ", sensitivity " << c.sensitivity << ": level " << describe(got)
                << ", expected " << describe(expected);
        }
    }
    // What a player hears: at full sensitivity velocity 64 is about a quarter of the level, 0 silent.
    EXPECT_NEAR(note_level(8.0f, 1.0f, 64), 2.0f, 0.05f) << "velocity 64 should strike at about a quarter";
    EXPECT_EQ(note_level(8.0f, 1.0f, 0), 0.0f) << "velocity 0 at full sensitivity should be silent";
    EXPECT_EQ(note_level(8.0f, 0.0f, 1), 8.0f) << "with no sensitivity every velocity should strike at the level";
}

TEST(NoteMap, SixtyFourNotesFromC2GoAcrossTheGridRowByRow) {
    struct Case {
        int note;
        float row;
        float column;
    };
    const Case cases[] = {
        {36, 0, 0},  {37, 0, 1},  {43, 0, 7}, {44, 1, 0}, {63, 3, 3}, {99, 7, 7},  // the 64 from C2
        {100, 0, 0}, {127, 3, 3},                                                  // above, the map repeats
        {35, 7, 7},  {0, 3, 4},   {28, 7, 0},                                      // below, too
    };
    for (const Case& c : cases) {
        const NoteJunction at = note_junction(static_cast<std::uint8_t>(c.note));
        EXPECT_EQ(at.row, c.row) << "note " << c.note << " strikes row " << at.row;
        EXPECT_EQ(at.column, c.column) << "note " << c.note << " strikes column " << at.column;
    }
    static_assert(kFirstJunctionNote == 36, "the map starts at C2");
}

TEST(NoteMap, EveryJunctionHasExactlyOneNoteInEachOctaveOfTheMap) {
    bool taken[8][8] = {};
    for (int note = kFirstJunctionNote; note < kFirstJunctionNote + 64; ++note) {
        const NoteJunction at = note_junction(static_cast<std::uint8_t>(note));
        ASSERT_TRUE(at.row >= 0 && at.row < 8 && at.column >= 0 && at.column < 8)
            << "note " << note << " maps outside the grid: (" << at.row << ", " << at.column << ")";
        bool& junction = taken[static_cast<int>(at.row)][static_cast<int>(at.column)];
        EXPECT_FALSE(junction) << "note " << note << " strikes a junction an earlier note already has";
        junction = true;
    }
}

// The muffle's factor, made without the maths library, is the maths
// library's 10^(-3 / (t60 x rate)) to within a unit in the last place of a
// float, at every rate the skins could run and every T60 from a click to a
// minute; an undamped piece (or a rate or T60 that is no number) gets 1.
TEST(KitMuffle, FallsSixtyDecibelsInItsT60) {
    for (const double rate : {22050.0, 48000.0, 96000.0, 384000.0}) {
        for (const double t60 : {1e-4, 0.01, 0.3, 0.5, 0.8, 1.5, 10.0, 60.0}) {
            const double wanted = std::pow(10.0, -3.0 / (t60 * rate));
            const float made = muffle_per_sample(t60, rate);
            EXPECT_LE(std::fabs(made - wanted), std::nextafter(static_cast<float>(wanted), 2.0f) - wanted)
                << "T60 " << t60 << " s at " << rate << " Hz: " << made << " against " << wanted;
        }
    }
    for (const double t60 : {0.0, -1.0, double{kNaN}}) EXPECT_EQ(muffle_per_sample(t60, 48000.0), 1.0f) << t60;
    EXPECT_EQ(muffle_per_sample(0.5, 0.0), 1.0f);
}

}  // namespace
