#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "motion/BlendTimeLaw.h"

namespace Corvane::Motion {
namespace {

// A law that dips runs from its start speed down to its middle speed at
// half its length and up to its end speed, its acceleration 0 at both ends
// and in the middle; its length, speed, acceleration and jerk agree with
// each other (differences over a short step) across the middle too, and
// its stated peaks are those it reaches.
TEST(BlendTimeLaw, DipRunsThroughItsMiddleSpeedAtHalfItsLength)
{
    struct Case {
        double v0, mid, v1, length;
    };
    for (Case const c : {Case{135.0, 98.0, 135.0, 34.7}, Case{150.0, 80.0, 110.0, 20.0},
                         Case{120.0, 90.0, 90.0, 30.0}}) {
        SCOPED_TRACE(std::to_string(c.v0) + " " + std::to_string(c.mid) + " " + std::to_string(c.v1));
        BlendTimeLaw law;
        law.PlanDip(c.v0, c.mid, c.v1, c.length);
        ASSERT_TRUE(law.Dips());
        double const T = law.Duration();
        ASSERT_GT(T, 0.0);
        BlendTimeLaw::State const first = law.At(0.0);
        BlendTimeLaw::State const last = law.At(T);
        EXPECT_NEAR(first.s, 0.0, 1e-12);
        EXPECT_NEAR(first.v, c.v0, 1e-9);
        EXPECT_NEAR(first.a, 0.0, 1e-9);
        EXPECT_NEAR(last.s, c.length, 1e-9);
        EXPECT_NEAR(last.v, c.v1, 1e-9);
        EXPECT_NEAR(last.a, 0.0, 1e-9);

        constexpr int STEPS = 4000;
        double const h = T / STEPS;
        double lowest = c.v0;
        double lowestAt = 0.0;
        double peakAcc = 0.0;
        double peakJerk = 0.0;
        for (int i = 1; i < STEPS; ++i) {
            double const t = i * h;
            BlendTimeLaw::State const before = law.At(t - h / 10.0);
            BlendTimeLaw::State const now = law.At(t);
            BlendTimeLaw::State const after = law.At(t + h / 10.0);
            double const dt = h / 5.0;
            ASSERT_NEAR((after.s - before.s) / dt, now.v, 1e-3) << "t " << t;
            ASSERT_NEAR((after.v - before.v) / dt, now.a, 0.5) << "t " << t;
            // The jerk steps only where the two halves meet.
            if (std::fabs(now.v - c.mid) > 0.5) {
                ASSERT_NEAR((after.a - before.a) / dt, now.j, 20.0) << "t " << t;
            }
            ASSERT_GE(now.v, c.mid - 1e-9);
            if (now.v < lowest) {
                lowest = now.v;
                lowestAt = now.s;
            }
            peakAcc = std::max(peakAcc, std::fabs(now.a));
            peakJerk = std::max(peakJerk, std::fabs(now.j));
        }
        EXPECT_NEAR(lowest, c.mid, 1e-3);
        EXPECT_NEAR(lowestAt, c.length / 2.0, 0.05 * c.length);
        EXPECT_LE(peakAcc, law.PeakAcceleration() * (1.0 + 1e-9));
        EXPECT_GE(peakAcc, law.PeakAcceleration() * 0.999);
        EXPECT_LE(peakJerk, law.PeakJerk() * (1.0 + 1e-9));
        EXPECT_GE(peakJerk, law.PeakJerk() * 0.99);
    }
}

// A middle speed above either end's is no dip: refused, as are speeds that
// are not numbers.
TEST(BlendTimeLaw, DipAboveAnEndOrWithoutANumberIsRefused)
{
    BlendTimeLaw law;
    EXPECT_THROW(law.PlanDip(100.0, 120.0, 130.0, 20.0), std::invalid_argument);
    EXPECT_THROW(law.PlanDip(100.0, 90.0, 80.0, 20.0), std::invalid_argument);
    EXPECT_THROW(law.PlanDip(100.0, std::nan(""), 100.0, 20.0), std::invalid_argument);
    EXPECT_THROW(law.PlanDip(100.0, 0.0, 100.0, 20.0), std::invalid_argument);
}

} // namespace
} // namespace Corvane::Motion
