// The least stop along a sampled path that the interruption test holds
// stops to: on a straight path the jerk-limited stop's least time, with a
// joint in proportion to the path that joint's, and on an arc longer the
// tighter the arc.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "motion/PathStopIdeal.h"

namespace StopIdeal = Corvane::Test::PathStopIdeal;

namespace {

constexpr double IDEAL_ACC = 2000.0;
constexpr double IDEAL_JERK = 10000.0;

StopIdeal::Limits IdealLimits()
{
    StopIdeal::Limits l;
    l.toolAcc = IDEAL_ACC;
    l.toolJerk = IDEAL_JERK;
    l.jointAcc.fill(360.0);
    l.jointJerk.fill(2000.0);
    return l;
}

// Samples every `spacing` mm of a path: a line along x (radius 0) or an arc
// of that radius, rounded to floats; joint 1 moves `perMm` degrees per mm.
std::vector<StopIdeal::Place> SampledPath(double radius, double perMm, double spacing = 1.2, double length = 600.0)
{
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, StopIdeal::JOINTS>> joints;
    for (double s = 0.0; s <= length; s += spacing) {
        std::array<double, 3> p{};
        if (radius > 0.0) {
            p = {500.0 + radius * std::sin(s / radius), 100.0 + radius * (1.0 - std::cos(s / radius)), 400.0};
        } else {
            p = {500.0 + s, 100.0, 400.0};
        }
        for (double& c : p) {
            c = static_cast<float>(c);
        }
        positions.push_back(p);
        std::array<double, StopIdeal::JOINTS> q{};
        q.fill(static_cast<float>(20.0));
        q[0] = static_cast<float>(10.0 + perMm * s);
        joints.push_back(q);
    }
    return StopIdeal::PlacesOf(positions, joints, 5.0);
}

TEST(PathStopIdeal, StraightPathGivesTheJerkLimitedLeastStop)
{
    struct Row {
        double perMm;
        double seconds;
        double distance;
    };
    // 300 mm/s: the tool's stop, 2 sqrt(v / J), halfway in distance; with
    // A1 at 0.5 deg/mm (150 deg/s) A1's, v / A + A / J, its distance at
    // half the speed over that time, 2 mm per degree.
    Row const rows[] = {{0.0, 2.0 * std::sqrt(300.0 / IDEAL_JERK), 150.0 * 2.0 * std::sqrt(300.0 / IDEAL_JERK)},
                        {0.5, 150.0 / 360.0 + 360.0 / 2000.0, 300.0 * 0.5 * (150.0 / 360.0 + 360.0 / 2000.0)}};
    for (Row const& row : rows) {
        StopIdeal::Ideal const ideal = StopIdeal::Least(SampledPath(0.0, row.perMm), 300.0, 0.0, IdealLimits());
        EXPECT_NEAR(ideal.seconds, row.seconds, 0.005 * row.seconds);
        EXPECT_NEAR(ideal.distance, row.distance, 0.005 * row.distance);
    }
}

TEST(PathStopIdeal, ArcStopsTakeLongerTheTighterTheArc)
{
    double const straight = 2.0 * std::sqrt(300.0 / IDEAL_JERK);
    double longer = 1e9;
    // From tight to nearly straight: each stop shorter than the one before,
    // the widest within half a percent of the straight stop; at 84 mm the
    // inward jerk alone lets no deceleration beyond 933 mm/s^2 at first.
    for (double const radius : {60.0, 84.0, 200.0, 1000.0, 1e6}) {
        SCOPED_TRACE(radius);
        StopIdeal::Ideal const ideal = StopIdeal::Least(SampledPath(radius, 0.0), 300.0, 0.0, IdealLimits());
        EXPECT_LT(ideal.seconds, longer);
        EXPECT_GE(ideal.seconds, straight * 0.995);
        longer = ideal.seconds;
        if (radius == 84.0) {
            EXPECT_GT(ideal.seconds, 1.1 * straight);
        }
    }
    EXPECT_NEAR(longer, straight, 0.005 * straight);
}

TEST(PathStopIdeal, ReadsTheBendOfATightBlend)
{
    // A right-angle corner blended over 14 mm: the curvature rises evenly
    // from 0 to 0.11 per mm over 7 mm and falls back (a radius of about 9
    // mm at its middle, its change 0.0157 per mm^2), between straight
    // stretches; sampled every 0.4 mm (a 4 ms cycle at 100 mm/s), rounded
    // to floats. The derivatives over chords of 2 mm read the bend's peak
    // curvature within 15 % (its peak is sharp) and its change within a
    // tenth; over 5 mm chords, a stretch as long as the bend itself, they
    // read 0.082 and 0.0075, leaving out much of the bend's own jerk
    // (v^3 k^2 along the way, v^3 k' across it) and letting the least stop
    // decelerate where no motion at that speed can.
    double const peak = 0.11;
    double const half = 7.0;
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, StopIdeal::JOINTS>> joints;
    double x = 500.0;
    double y = 100.0;
    double heading = 0.0;
    double const ds = 0.001;
    double next = 0.0;
    for (double s = 0.0; s <= 40.0; s += ds) {
        if (s >= next) {
            positions.push_back({static_cast<float>(x), static_cast<float>(y), 400.0f});
            std::array<double, StopIdeal::JOINTS> q{};
            q.fill(20.0f);
            joints.push_back(q);
            next += 0.4;
        }
        double const into = s - 13.0;
        double const k = into < 0.0 || into > 2.0 * half ? 0.0
            : into < half                                 ? peak * into / half
                                                          : peak * (2.0 * half - into) / half;
        heading += k * ds;
        x += std::cos(heading) * ds;
        y += std::sin(heading) * ds;
    }
    auto const read = [&](double chord, double& curvature, double& change) {
        curvature = 0.0;
        change = 0.0;
        for (StopIdeal::Place const& p : StopIdeal::PlacesOf(positions, joints, chord)) {
            curvature = std::max(curvature, std::hypot(p.tool[1][0], p.tool[1][1]));
            // Across the way: the third derivative's part beside the
            // tangent's own (-k^2 along it).
            double const along = p.tool[2][0] * p.tool[0][0] + p.tool[2][1] * p.tool[0][1];
            change = std::max(change, std::hypot(p.tool[2][0] - along * p.tool[0][0], p.tool[2][1] - along * p.tool[0][1]));
        }
    };
    double curvature = 0.0;
    double change = 0.0;
    read(2.0, curvature, change);
    EXPECT_NEAR(curvature, peak, 0.15 * peak);
    EXPECT_NEAR(change, peak / half, 0.1 * peak / half);
    read(5.0, curvature, change);
    EXPECT_LT(curvature, 0.85 * peak);
    EXPECT_LT(change, 0.6 * peak / half);
}

} // namespace
