/*
 * Checks the conversions between gain, decibels, IEC meter percent and fader positions, at fixed
 * values and by round trips. Silence is the recurring edge case: gain 0 becomes -1000 dB and
 * returns as 0, and fader positions have to stay between 0 and the step count whatever the input.
 */
#include "base/AudioLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Halvorn;

namespace {

TEST(AudioLevel, IecMeterLawAndItsInverseAtTheBreakPoints)
{
    const struct
    {
        float dB, percent;
    } table[] = {{-80, 0},  {-70, 0},  {-65, 1.25f}, {-60, 2.5f}, {-50, 7.5f},
                 {-40, 15}, {-30, 30}, {-20, 50},    {0, 100},    {10, 125}};
    for (const auto &row : table) {
        EXPECT_FLOAT_EQ(iec_dB_to_fader(row.dB), row.percent) << row.dB;
        // Both -80 and -70 dB give 0 percent, and the inverse of 0 is -70, so the -80 row can be
        // checked in the forward direction alone.
        if (row.dB >= -70) {
            EXPECT_NEAR(iec_percent_to_dB(row.percent), row.dB, 1e-4) << row.percent;
        }
    }
    // Continues the lowest segment, where 10 dB cover 2.5 percent: -70 - 10 / 0.25 = -110.
    EXPECT_FLOAT_EQ(iec_percent_to_dB(-10), -110) << "no lower clamp";
}

TEST(AudioLevel, GainAndDecibelsWithSilence)
{
    EXPECT_EQ(gain_to_dB(0), -1000.f);
    EXPECT_EQ(dB_to_gain(-1000), 0.f);
    // Halving the amplitude is 20 * log10(0.5), about -6.02 dB.
    EXPECT_NEAR(gain_to_dB(0.5f), -6.0206f, 1e-4);
    EXPECT_NEAR(dB_to_gain(20), 10.f, 1e-5);
    EXPECT_FLOAT_EQ(dB_to_gain(gain_to_dB(0.25f)), 0.25f);
}

// The playback level control: fader type 1 with 32 steps, 0 dB at step 25.
TEST(AudioLevel, PlaybackLevelFader)
{
    const int steps = 32, type = 1;
    EXPECT_EQ(gain_to_fader_position(1.f, steps, type), 25);
    EXPECT_EQ(gain_to_fader_position(0.f, steps, type), 0);
    EXPECT_EQ(dB_to_fader_position(10, steps, type), 32);
    EXPECT_EQ(gain_to_fader_position(dB_to_gain(20), steps, type), 32) << "clamped at the top";
    EXPECT_EQ(dB_to_fader_position(-1000, steps, type), 0);
    EXPECT_EQ(dB_to_fader_position(-90, steps, type), 0) << "below the bottom";
    EXPECT_NEAR(fader_position_to_dB(24, steps, type), -0.112f, 1e-4);
    EXPECT_NEAR(fader_position_to_dB(1, steps, type), -64.512f, 1e-3);
    EXPECT_EQ(fader_position_to_dB(25, steps, type), 0.f);
    EXPECT_EQ(fader_position_to_gain(0, steps, type), 0.f);
    EXPECT_NEAR(fader_position_to_gain(25, steps, type), 1.f, 1e-6);
    // The 33 positions, 0 included, must survive the trip to decibels and back, so that a control
    // set from its own reading stays where it is.
    for (int p = 0; p <= steps; ++p) {
        EXPECT_EQ(dB_to_fader_position(fader_position_to_dB(p, steps, type), steps, type), p) << p;
    }
}

TEST(AudioLevel, EveryFaderTypeRoundTripsAndStaysInRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int type = 0; type < 5; ++type) {
        for (int steps : {10, 32, 100}) {
            // Starts at 1: the return of position 0 to itself is checked for type 1 alone, in the
            // test above.
            for (int p = 1; p <= steps; ++p) {
                const float dB = fader_position_to_dB(p, steps, type);
                ASSERT_FALSE(std::isnan(dB)) << type << " " << p;
                EXPECT_EQ(dB_to_fader_position(dB, steps, type), p)
                        << "type " << type << " steps " << steps << " position " << p;
            }
            // Converting a NaN, an infinity or a float beyond the int range to int is undefined in
            // C++, so the function has to bound such values before its cast.
            for (float odd : {nan, inf, -inf, 1e30f, -1e30f}) {
                const int position = dB_to_fader_position(odd, steps, type);
                EXPECT_GE(position, 0);
                EXPECT_LE(position, steps);
            }
            EXPECT_EQ(dB_to_fader_position(nan, steps, type), 0) << "not a number is silence";
            EXPECT_EQ(gain_to_fader_position(-0.5f, steps, type), 0) << "a negative gain";
        }
    }
    EXPECT_EQ(dB_to_fader_position(3, 32, 4), 32) << "no travel above 0 dB: the top";
}

} // namespace
