// The drum's touch and variation on their own, as the drum library computes
// them, without a host: how long a hit's contact lasts and how it is shared
// out over time, and where each hit lands.

#include "touch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Touch, TheHardestHitIsOneSampleOfTheWholeLevel) {
    for (const float sensitivity : {0.0f, 0.5f, 1.0f, 2.0f, kNaN}) {
        EXPECT_EQ(touch_softness(127, sensitivity), 0.0f);
    }
    for (int velocity = 1; velocity <= 127; ++velocity) {
        EXPECT_EQ(touch_softness(static_cast<std::uint8_t>(velocity), 0.0f), 0.0f) << "sensitivity 0 has no touch";
    }
    for (const float tension : {0.005f, 0.1f, 0.43f, 0.0f, -1.0f, kNaN}) {
        EXPECT_EQ(contact_samples(0.0f, tension), 1) << "at tension " << tension;
    }
    EXPECT_EQ(contact_share(0, 1), 1.0f) << "a one-sample contact must strike the level itself, bit for bit";
}

TEST(Touch, ASofterHitOnASlackerSkinPressesLonger) {
    // 1 + softness x 0.7 periods of the lowest mode (about 6400 Hz x tension at 48 kHz).
    struct Case {
        float softness, tension;
        int samples;
    };
    const Case cases[] = {{1.0f, 0.05f, 106},   {0.5f, 0.05f, 53},  {1.0f, 0.3f, 18},   {0.25f, 0.1f, 14},
                          {1.0f, 0.005f, 1024}, {1.0f, 0.0f, 1024}, {1.0f, kNaN, 1024}, {2.0f, 0.05f, 106}};
    for (const Case& c : cases) {
        EXPECT_EQ(contact_samples(c.softness, c.tension), c.samples)
            << "softness " << c.softness << ", tension " << c.tension;
    }
    EXPECT_LT(touch_softness(100, 1.0f), touch_softness(32, 1.0f));
    EXPECT_FLOAT_EQ(touch_softness(0, 1.0f), 1.0f);
}

TEST(Touch, AContactSharesOutTheWholeLevelRisingAndFalling) {
    for (int samples = 1; samples <= kLongestContact; ++samples) {
        double sum = 0.0;
        for (int i = 0; i < samples; ++i) {
            const float share = contact_share(i, samples);
            ASSERT_GT(share, 0.0f);
            ASSERT_EQ(share, contact_share(samples - 1 - i, samples)) << "the contact should be symmetric";
            if (2 * i + 1 < samples) {
                ASSERT_LE(share, contact_share(i + 1, samples)) << "it should rise to the middle";
            }
            sum += share;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << "a contact of " << samples << " samples strikes more or less than its level";
    }
}

TEST(Touch, ASoftBeaterLeavesBeforeItsSecondTouch) {
    struct Case {
        float softness, tension;
        std::uint32_t second_touch;
        int samples;
    };
    const Case cases[] = {{1.0f, 0.05f, 0, 106}, {1.0f, 0.05f, 40, 40}, {0.25f, 0.05f, 40, 27}, {0.0f, 0.05f, 40, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(hit_contact(c.softness, c.tension, c.second_touch), c.samples)
            << "softness " << c.softness << ", second touch after " << c.second_touch;
    }
}

// The gains measured at the grid's softnesses, made up between the contacts
// they give: on a skin at 0.05 the grid's contacts are 1, 14, 27 .. 106
// samples. Gains of 1, 2 .. 9 make each step plain.
TEST(Touch, TheContactsLossIsMadeUpBetweenTheMeasuredContacts) {
    float gains[kTouchSoftnesses];
    for (int k = 0; k < kTouchSoftnesses; ++k) gains[k] = static_cast<float>(k + 1);
    struct Case {
        int contact;
        std::uint32_t second_touch;
        float gain;
    };
    const Case cases[] = {
        {1, 0, 1.0f},                  // a full-velocity hit: exactly its level
        {0, 0, 1.0f},                  // no contact is taken as one sample
        {14, 0, 2.0f},                 // on a measured contact, its gain
        {27, 0, 3.0f},                 //
        {20, 0, 2.0f + 6.0f / 13.0f},  // between two, linear in the contact's length
        {106, 0, 9.0f},                // the longest
        {1024, 0, 9.0f},               // past it, the longest's
        {7, 0, 1.0f + 6.0f / 13.0f},   // from the one-sample contact on
        {30, 30, 4.0f},                // ended by the second touch, as the grid's contacts from the third on
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(contact_gain(gains, c.contact, 0.05f, c.second_touch), c.gain)
            << "a contact of " << c.contact << " samples (second touch after " << c.second_touch << ")";
    }
    EXPECT_EQ(contact_gain(gains, 1, 0.05f, 0), 1.0f) << "a one-sample contact must keep its level bit for bit";
}

TEST(Variation, HitsMoveByTheDocumentedAmountAndNotAtZero) {
    float widest = 0.0f;
    bool differ = false;
    for (std::uint32_t hit = 0; hit < 1000; ++hit) {
        const HitOffset none = hit_offset(hit, 0.0f);
        EXPECT_EQ(none.rows, 0.0f);
        EXPECT_EQ(none.columns, 0.0f);
        const HitOffset moved = hit_offset(hit, 0.2f), again = hit_offset(hit, 0.2f);
        EXPECT_EQ(moved.rows, again.rows) << "the same hit must land in the same place on every run";
        EXPECT_EQ(moved.columns, again.columns);
        widest = std::fmax(widest, std::fmax(std::fabs(moved.rows), std::fabs(moved.columns)));
        differ = differ || moved.rows != hit_offset(hit + 1, 0.2f).rows;
        const HitOffset far = hit_offset(hit, 5.0f);
        EXPECT_LE(std::fabs(far.rows), kWidestMove) << "variation past 1 is taken as 1";
    }
    EXPECT_TRUE(differ) << "consecutive hits land in the same place";
    EXPECT_LE(widest, 0.2f * kWidestMove);
    EXPECT_GT(widest, 0.9f * 0.2f * kWidestMove) << "the offsets should spread over the whole range";
}

TEST(Variation, AMovedStrikeIsSharedByTheFourJunctionsAroundIt) {
    StrikeShares shares{};
    add_moved_strike(shares, 3.0f, 4.0f, 1.0f, HitOffset{0.0f, 0.0f});
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) EXPECT_EQ(shares[r][c], r == 3 && c == 4 ? 1.0f : 0.0f);
    }
    StrikeShares moved{};
    add_moved_strike(moved, 3.0f, 4.0f, 2.0f, HitOffset{0.25f, -0.5f});
    EXPECT_FLOAT_EQ(moved[3][4], 2.0f * 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(moved[4][4], 2.0f * 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(moved[3][3], 2.0f * 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(moved[4][3], 2.0f * 0.25f * 0.5f);
    EXPECT_EQ(moved[2][4], 0.0f);
    StrikeShares inside{};
    add_moved_strike(inside, 1.0f, 3.0f, 1.0f, HitOffset{-0.5f, 0.0f});
    EXPECT_EQ(inside[0][3], 0.0f) << "a hit aimed inside should not reach the rim";
    EXPECT_FLOAT_EQ(inside[1][3], 0.5f);
    StrikeShares corner{}, outside{};
    add_moved_strike(corner, 7.0f, 0.0f, 1.0f, HitOffset{-0.5f, 0.5f});
    add_moved_strike(outside, 8.0f, kNaN, 1.0f, HitOffset{});
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            EXPECT_EQ(corner[r][c], 0.0f) << "a corner is not joined to the skin";
            EXPECT_EQ(outside[r][c], 0.0f);
        }
    }
}

}  // namespace
