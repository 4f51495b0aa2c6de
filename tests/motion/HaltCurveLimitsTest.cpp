// A stop's speed along a bending path: the circle through three points, and
// the law that brings the speed to rest while the tool's acceleration and
// jerk vectors (not only the speed's) keep their limits, in about the least
// time the path's bends allow.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "motion/HaltCurveLimits.h"
#include "motion/HaltTimeLaw.h"
#include "motion/PathStopIdeal.h"

using Corvane::Motion::HaltCurveLimits;
using Corvane::Motion::HaltTimeLaw;
namespace CurveIdeal = Corvane::Test::PathStopIdeal;

namespace {

constexpr double CURVE_ACC = 2000.0;
constexpr double CURVE_JERK = 10000.0;

TEST(HaltCurveLimits, CurvatureIsThatOfTheCircleThroughThePoints)
{
    struct Row {
        double a[3];
        double b[3];
        double c[3];
        double curvature;
    };
    double const r = 84.0;
    double const s = std::sqrt(0.5);
    // On a circle of radius 84 mm in a tilted plane (a quarter and a tenth
    // of a turn apart), on a line, and with two points the same.
    Row const rows[] = {
        {{r, 0, 0}, {0, r * s, r * s}, {-r, 0, 0}, 1.0 / r},
        {{r, 0, 0}, {r * std::cos(0.1), r * std::sin(0.1) * s, r * std::sin(0.1) * s},
         {r * std::cos(0.2), r * std::sin(0.2) * s, r * std::sin(0.2) * s}, 1.0 / r},
        {{0, 0, 0}, {1, 2, 3}, {3, 6, 9}, 0.0},
        {{1, 2, 3}, {1, 2, 3}, {4, 0, 0}, 0.0},
    };
    for (Row const& row : rows) {
        EXPECT_NEAR(HaltCurveLimits::Curvature(row.a, row.b, row.c), row.curvature, 1e-12);
    }
}

TEST(HaltCurveLimits, BendBetweenThePlacesReadLiesOnTheLineThroughThem)
{
    using Bend = HaltCurveLimits::Bend;
    // A blend's way in and out read every 2 mm (curvature 0.02 at 0, 0.06
    // at 2, 0.10 at 4, 0.06 at 6), and an arc.
    Bend const blend[] = {{0.02, 0.02}, {0.06, 0.02}, {0.10, -0.02}};
    double const blendFrom[] = {0.0, 2.0, 4.0, 6.0};
    Bend const arc[] = {{0.05, 0.0}};
    double const arcFrom[] = {0.0, 3.0};
    struct Row {
        char const* name;
        Bend const* bends;
        double const* from;
        int count;
        double distance;
        double curvature;
        double change;
    };
    // Inside a stretch the curvature is where its ends' line has it, not at
    // the larger end (the way in read 0.06 at 1 mm, the way out 0.10 at 5.5
    // mm: a stop on a tight bend held its speed where it could slow down).
    Row const rows[] = {
        {"straight", nullptr, nullptr, 0, 1.0, 0.0, 0.0},
        {"arc", arc, arcFrom, 1, 1.7, 0.05, 0.0},
        {"way in", blend, blendFrom, 3, 1.0, 0.04, 0.02},
        {"way in, second stretch", blend, blendFrom, 3, 3.5, 0.09, 0.02},
        {"way out", blend, blendFrom, 3, 5.5, 0.07, -0.02},
        {"before the first", blend, blendFrom, 3, -1.0, 0.02, 0.02},
        {"past the last", blend, blendFrom, 3, 100.0, 0.06, -0.02},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Bend const bend = HaltCurveLimits::BendAt(row.bends, row.from, row.count, row.distance);
        EXPECT_NEAR(bend.curvature, row.curvature, 1e-12);
        EXPECT_DOUBLE_EQ(bend.change, row.change);
    }
}

TEST(HaltCurveLimits, StraightPathCoastsAsTheStraightLaw)
{
    // No bend, and one no more than the sampler's rounding, from cruise,
    // while still speeding up and while already slowing down.
    HaltCurveLimits::Bend const none{};
    HaltCurveLimits::Bend const noise{1e-7, 1e-9};
    for (HaltCurveLimits::Bend const& bend : {none, noise}) {
        for (auto const [v, a] : {std::array<double, 2>{300.0, 0.0}, {300.0, 800.0}, {120.0, -1500.0}, {2.0, -90.0}}) {
            EXPECT_EQ(HaltCurveLimits::CoastAcceleration(v, a, bend, bend, CURVE_ACC, CURVE_JERK, 0.004),
                      HaltTimeLaw::CoastAcceleration(v, a, CURVE_ACC, CURVE_JERK, 0.004));
        }
    }
}

// A planar path whose curvature is k0 + k1 s (not below 0), as a function of
// its length s (mm).
struct PlanarBend {
    double k0;
    double k1;
    double Curvature(double s) const { return std::max(0.0, k0 + k1 * s); }
    // The point at length s, integrated finely.
    std::array<double, 3> At(double s) const
    {
        std::array<double, 3> p{0.0, 0.0, 0.0};
        double heading = 0.0;
        double const h = 0.01;
        double done = 0.0;
        while (done < s) {
            double const d = std::min(h, s - done);
            double const mid = heading + 0.5 * d * Curvature(done);
            p[0] += d * std::cos(mid);
            p[1] += d * std::sin(mid);
            heading += d * Curvature(done + 0.5 * d);
            done += d;
        }
        return p;
    }
};

TEST(HaltCurveLimits, StopOnABendKeepsTheVectorsAndTheLeastTime)
{
    struct Row {
        PlanarBend bend;
        double cycle;
    };
    // An arc of radius 84 mm, a blend's way in (the curvature growing) and
    // way out (falling), at 4 and 10 ms cycles, from 300 mm/s at cruise.
    std::vector<Row> rows;
    for (double const cycle : {0.004, 0.01}) {
        for (PlanarBend const bend : {PlanarBend{1.0 / 84.0, 0.0}, PlanarBend{0.004, 1.2e-4}, PlanarBend{0.012, -1.2e-4}}) {
            rows.push_back({bend, cycle});
        }
    }
    for (Row const& row : rows) {
        SCOPED_TRACE(testing::Message() << "k " << row.bend.k0 << " k' " << row.bend.k1 << " cycle " << row.cycle);
        double const T = row.cycle;
        // The law cycle by cycle, its bends where the motion is and where a
        // cycle takes it.
        double v = 300.0;
        double a = 0.0;
        // At cruise along the bend up to the request.
        double const start = 2.0 * v * T;
        double s = start;
        std::vector<double> lengths{0.0, v * T, start};
        auto const bendAt = [&](double at) {
            double const k = row.bend.Curvature(at);
            return HaltCurveLimits::Bend{k, k > 0.0 ? row.bend.k1 : 0.0};
        };
        int cycles = 0;
        for (; cycles < 1000 && v > 0.0; ++cycles) {
            a = HaltCurveLimits::CoastAcceleration(v, a, bendAt(s), bendAt(s + v * T), CURVE_ACC, CURVE_JERK, T);
            v = std::max(0.0, v + a * T);
            // Rest as the stop's plan counts it (below a micrometre per cycle).
            if (v * T <= 1e-6 && std::fabs(a) * T * T <= 1e-6) {
                v = 0.0;
            }
            s += v * T;
            lengths.push_back(s);
        }
        ASSERT_EQ(v, 0.0);
        // The points it reaches, and their differences: the acceleration
        // over one cycle, the jerk over one and over three.
        std::vector<std::array<double, 3>> points;
        for (double const length : lengths) {
            points.push_back(row.bend.At(length));
        }
        for (int i = 0; i < 2; ++i) {
            points.push_back(points.back());
        }
        double accMost = 0.0;
        double jerkMost = 0.0;
        double jerk3Most = 0.0;
        auto const norm = [](double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); };
        for (std::size_t i = 3; i < points.size(); ++i) {
            double d2[3];
            double d3[3];
            for (int c = 0; c < 3; ++c) {
                d2[c] = points[i][c] - 2.0 * points[i - 1][c] + points[i - 2][c];
                d3[c] = points[i][c] - 3.0 * points[i - 1][c] + 3.0 * points[i - 2][c] - points[i - 3][c];
            }
            accMost = std::max(accMost, norm(d2[0], d2[1], d2[2]) / (T * T));
            jerkMost = std::max(jerkMost, norm(d3[0], d3[1], d3[2]) / (T * T * T));
            if (i >= 9) {
                double e3[3];
                for (int c = 0; c < 3; ++c) {
                    e3[c] = points[i][c] - 3.0 * points[i - 3][c] + 3.0 * points[i - 6][c] - points[i - 9][c];
                }
                jerk3Most = std::max(jerk3Most, norm(e3[0], e3[1], e3[2]) / (27.0 * T * T * T));
            }
        }
        // The law bounds the jerk where each cycle begins and ends; the
        // speed changing within a 10 ms cycle reads up to 2 % above it (the
        // stop plans with less than the limits).
        EXPECT_LE(accMost, CURVE_ACC * 1.01);
        EXPECT_LE(jerk3Most, CURVE_JERK * 1.02);
        EXPECT_LE(jerkMost, CURVE_JERK * 1.1);
        // No longer than a tenth over the least stop along that path.
        std::vector<std::array<double, 3>> sampled;
        std::vector<std::array<double, CurveIdeal::JOINTS>> joints;
        for (double length = start; length < s + 60.0; length += 1.0) {
            sampled.push_back(row.bend.At(length));
            joints.push_back({});
        }
        CurveIdeal::Limits limits;
        limits.toolAcc = CURVE_ACC;
        limits.toolJerk = CURVE_JERK;
        CurveIdeal::Ideal const least = CurveIdeal::Least(CurveIdeal::PlacesOf(sampled, joints, 5.0), 300.0, 0.0, limits);
        EXPECT_LE(cycles * T, 1.1 * least.seconds + T);
        EXPECT_LE(s - start, 1.1 * least.distance + 300.0 * T);
    }
}

} // namespace
