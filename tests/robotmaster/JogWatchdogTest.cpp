/*
 * Checks that jog values are clamped, held for a set number of cycles and then fade to zero unless
 * set again, and that a speed above the maximum yields a reducing factor, logged once per episode.
 * The watchdog counts calls of Check, so the tests step it without a clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "robotmaster/JogWatchdog.h"
#include "robotmaster/SafetySpeedReduction.h"
#include "support/LogCapture.h"

using namespace Corvane;
using ::testing::ElementsAre;

namespace {

TEST(JogWatchdogTest, ValuesAreClampedAndHeldForThirtyCycles)
{
    JogWatchdog jog;
    jog.Set({150.0F, -250.0F, 10.0F, 0.04F, -10.0F, 0, 0, 0, 100.0F});
    EXPECT_THAT(jog.Get(), ElementsAre(100.0F, -100.0F, 10.0F, 0.04F, -10.0F, 0, 0, 0, 100.0F));
    for (int i = 0; i < JogWatchdog::CYCLES; ++i) {
        jog.Check();
    }
    EXPECT_EQ(jog.Get()[2], 10.0F);

    // Then each cycle takes a fraction of the value; tiny values stop at once.
    jog.Check();
    JogWatchdog::Values const faded = jog.Get();
    EXPECT_FLOAT_EQ(faded[2], 9.5F);
    EXPECT_FLOAT_EQ(faded[4], -9.5F);
    EXPECT_EQ(faded[3], 0.0F);

    // A full jog is gone within 150 cycles, having moved about as far as 20
    // cycles at full speed.
    float travelled = faded[8];
    // The first faded value is already counted. Each check keeps 95 percent, so 95 + 90.25 + ...
    // nears 1900, or 19 full-speed cycles. The 1000 bound ends the loop if the value never reaches
    // zero.
    int cycles = 1;
    while (jog.Get()[8] != 0.0F && cycles < 1000) {
        jog.Check();
        travelled += jog.Get()[8];
        ++cycles;
    }
    EXPECT_LE(cycles, 150);
    EXPECT_NEAR(travelled / 100.0F, 19.0F, 1.0F);
    EXPECT_FALSE(JogWatchdog::IsRequested(jog.Get()));

    // Fresh values re-arm the watchdog.
    jog.Set({50.0F});
    jog.Check();
    EXPECT_EQ(jog.Get()[0], 50.0F);
    EXPECT_EQ(jog.CyclesLeft(), JogWatchdog::CYCLES - 1);
}

TEST(JogWatchdogTest, RequestNeedsMoreThanAThousandthPercent)
{
    // Entries are judged singly by magnitude: these two would add up to 0.0018.
    EXPECT_FALSE(JogWatchdog::IsRequested({0.0009F, -0.0009F}));
    EXPECT_TRUE(JogWatchdog::IsRequested({0, 0, 0, 0, 0, 0, 0, 0, -0.002F}));
}

TEST(SafetySpeedReductionTest, ScalesToTheMaximumAndLogsOncePerEpisode)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    SafetySpeedReduction reduction;
    EXPECT_DOUBLE_EQ(reduction.Factor(500.0, 250.0), 0.5);
    // Still the same episode, so this call logs nothing although the factor changes.
    EXPECT_DOUBLE_EQ(reduction.Factor(1000.0, 250.0), 0.25);
    EXPECT_DOUBLE_EQ(reduction.Factor(250.0, 250.0), 1.0); // ends the episode
    EXPECT_DOUBLE_EQ(reduction.Factor(300.0, 250.0), 250.0 / 300.0);
    EXPECT_THAT(info.Lines(),
                ElementsAre("Safety speed reduction getting active: 250.00 mm/s maximum!",
                            "Safety speed reduction getting active: 250.00 mm/s maximum!"));

    double velocities[9] = {10, -20, 30, 40, 50, 60, 70, 80, 90};
    // Only the first six entries scale; the last three keep their speed.
    SafetySpeedReduction::ScaleRobotJoints(velocities, 0.5);
    EXPECT_THAT(velocities, ElementsAre(5, -10, 15, 20, 25, 30, 70, 80, 90));

    float const from[3] = {0, 0, 0};
    float const to[3] = {3, 4, 0};
    // The distance is 5 mm, covered in 10 ms: 500 mm/s.
    EXPECT_DOUBLE_EQ(SafetySpeedReduction::TcpSpeed(from, to, 10), 500.0);
}

} // namespace
