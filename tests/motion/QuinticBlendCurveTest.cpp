// The quintic blend curve's frames taken several at a time are FrameAt's,
// bit for bit, on random curves and where the curve stands still.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "motion/BlendVector.h"
#include "motion/QuinticBlendCurve.h"

using namespace Corvane;
using Motion::BlendVector;
using Motion::QuinticBlendCurve;

namespace {

bool SameBits(BlendVector const& a, BlendVector const& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectFramesOfFrameAt(QuinticBlendCurve const& curve, std::vector<double> const& u)
{
    std::vector<QuinticBlendCurve::Frame> frames(u.size());
    curve.FramesAt(u.data(), frames.data(), static_cast<int>(u.size()));
    for (std::size_t i = 0; i < u.size(); ++i) {
        QuinticBlendCurve::Frame const expected = curve.FrameAt(u[i]);
        EXPECT_TRUE(SameBits(frames[i].tangent, expected.tangent)) << "u = " << u[i];
        EXPECT_TRUE(SameBits(frames[i].curvature, expected.curvature)) << "u = " << u[i];
        EXPECT_TRUE(SameBits(frames[i].curvatureRate, expected.curvatureRate)) << "u = " << u[i];
    }
}

TEST(QuinticBlendCurve, FramesAtSeveralParametersAreThoseOfFrameAt)
{
    std::mt19937 random(20261214u);
    std::uniform_real_distribution<double> coordinate(-300.0, 300.0);
    std::uniform_real_distribution<double> parameter(0.0, 1.0);
    auto const point = [&] { return BlendVector{coordinate(random), coordinate(random), coordinate(random)}; };
    for (int c = 0; c < 200; ++c) {
        std::array<BlendVector, 6> points{};
        for (BlendVector& p : points) {
            p = point();
        }
        QuinticBlendCurve curve;
        curve.SetPoints(points);
        // Odd and even counts: the last one alone, the ends and the middle.
        std::vector<double> u{0.0, 1.0, 0.5};
        int const count = c % 5 + 1;
        for (int i = 0; i < count; ++i) {
            u.push_back(parameter(random));
        }
        ExpectFramesOfFrameAt(curve, u);
    }
}

TEST(QuinticBlendCurve, FramesAtWhereTheCurveStandsStill)
{
    BlendVector const a{10.0, 20.0, 30.0};
    BlendVector const b{60.0, 20.0, 30.0};
    BlendVector const c{60.0, 70.0, 30.0};
    struct Row {
        char const* name;
        std::array<BlendVector, 6> points;
    };
    Row const rows[] = {
        // No speed anywhere: every frame is a cusp.
        {"a point", {a, a, a, a, a, a}},
        // No speed at the start only: a cusp beside a regular frame in one pair.
        {"still at its start", {a, a, b, b, c, c}},
        {"still at its end", {a, b, b, c, c, c}},
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        QuinticBlendCurve curve;
        curve.SetPoints(row.points);
        ExpectFramesOfFrameAt(curve, {0.0, 0.25, 1.0, 0.75, 0.5, nan, 0.125});
        ExpectFramesOfFrameAt(curve, {1.0, 0.0, 0.5});
    }
    QuinticBlendCurve curve;
    curve.SetPoints(rows[0].points);
    std::array<QuinticBlendCurve::Frame, 2> frames{};
    double const u[2] = {0.0, 0.5};
    curve.FramesAt(u, frames.data(), 2);
    EXPECT_EQ(frames[1].curvature.x, std::numeric_limits<double>::infinity());
}

TEST(QuinticBlendCurve, ParameterAtLengthOnCurvesOfAnySize)
{
    // From a curve of a few hundred mm down to one whose squared speeds
    // near the smallest doubles: every parameter within [0, 1], growing
    // with the length, and the ends at the ends.
    for (double const scale : {100.0, 1e-3, 1e-150}) {
        SCOPED_TRACE(scale);
        QuinticBlendCurve curve;
        curve.Set({BlendVector{0, 0, 0}, BlendVector{scale, 0, 0}, BlendVector{2 * scale, 0, 0},
                   BlendVector{3 * scale, scale, 0}, BlendVector{3 * scale, 2 * scale, 0},
                   BlendVector{3 * scale, 3 * scale, 0}});
        double const length = curve.Length();
        ASSERT_GT(length, 0.0);
        EXPECT_EQ(curve.ParameterAtLength(0.0), 0.0);
        EXPECT_EQ(curve.ParameterAtLength(length), 1.0);
        double previous = 0.0;
        for (int k = 1; k < 200; ++k) {
            double const u = curve.ParameterAtLength(length * k / 200.0);
            ASSERT_GE(u, previous) << k;
            ASSERT_LE(u, 1.0) << k;
            previous = u;
        }
        EXPECT_GT(previous, 0.9);
    }
}

} // namespace
