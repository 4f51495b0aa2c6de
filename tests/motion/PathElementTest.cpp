#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PoseState.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "programs/CircleParameters.h"
#include "motion/PathElementCircular.h"
#include "motion/PathElementJointSet.h"
#include "motion/PathElementLine.h"

using namespace Corvane;
using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Programs::CircleParameters;
using Programs::PathElementCircular;
using Programs::PathElementJointSet;
using Programs::PathElementLine;
using Programs::PathElementMainBase;
using Test::Pose;

namespace {

constexpr double kPi = 3.141592653589793;

// The robot's limits as the path generator hands them over: joints 100 per s,
// 500 per s^2, 2000 per s^3; Cartesian 1000 mm/s^2, 3000 mm/s^3;
// orientation 100 degrees/s, 1000, 3000.
void ElementConfigure(PathElementMainBase& element)
{
    float vel[9];
    float acc[9];
    float jerk[9];
    for (int i = 0; i < 9; ++i) {
        vel[i] = 100.0f;
        acc[i] = 500.0f;
        jerk[i] = 2000.0f;
    }
    element.SetMotionParameter(vel, acc, jerk, 250.0f, 1000.0f, 3000.0f, 100.0f, 1000.0f, 3000.0f);
}

void ElementExpectNear(Vector3 const& actual, Vector3 const& expected, float tol)
{
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

struct Planned {
    RobotState start;
    RobotState end;
};

// Init, PrepareGeometry and PrepareAcceleration as the path generator calls
// them; returns the element's actual first and last state.
Planned Plan(PathElementMainBase& element, RobotState const& from, RobotState const& target, float vel,
             float cutStart = 0.0f, float cutEnd = 0.0f, float accFactor = 1.0f, bool debug = false)
{
    ElementConfigure(element);
    element.SetDebugFlag(debug);
    element.Init(target, vel, 0.0f, 0.0f, accFactor, 0.0f, 0.0f);
    Planned p{from, RobotState{}};
    element.PrepareGeometry(p.start, cutStart, cutEnd, p.end);
    element.PrepareAcceleration();
    return p;
}

} // namespace

TEST(PathElementLine, MovesAlongTheLineAndEndsExactlyAtItsEnd)
{
    PathElementLine line(3, 4);
    RobotState from = Pose({100, 0, 50}, 0, 0, 0);
    from.jointSetPoints[6] = 10.0f;
    from.jointSetPoints[2] = 42.0f; // a robot joint: the line must leave it alone
    RobotState target = Pose({200, 100, 50}, 30, 0, 0);
    target.jointSetPoints[6] = 20.0f;
    Planned const p = Plan(line, from, target, 100.0f);

    EXPECT_EQ(line.GetType(), "Line");
    EXPECT_EQ(line.GetGoverningIndex(), 0);
    EXPECT_EQ(line.ToString(), "PathElementLine from (100.0, 0.0, 50.0) to (200.0, 100.0, 50.0)");
    ElementExpectNear(line.m_DirStart, {0.70710678f, 0.70710678f, 0}, 1e-6f);
    ElementExpectNear(line.m_DirEnd, line.m_DirStart, 0.0f);
    // No cut: the start stays, the end is the target.
    EXPECT_TRUE(p.start.tcp.Equals(from.tcp, 1e-4f));
    EXPECT_TRUE(p.end.tcp.Equals(target.tcp, 1e-3f));

    float const T = line.GetDuration();
    ASSERT_GT(T, 0.0f);
    EXPECT_NEAR(line.GetVel(), 100.0f, 1e-3f);

    RobotState state = from;
    float previous = -1.0f;
    for (float t = 0.0f; t < T; t += T / 50.0f) {
        EXPECT_FALSE(line.GetPosition(t, state));
        Vector3 const pos = state.tcp.GetTranslation();
        // On the line, advancing, with orientation and E1 in step.
        EXPECT_NEAR(pos.x - 100.0f, pos.y, 1e-3f);
        EXPECT_NEAR(pos.z, 50.0f, 1e-4f);
        float const s = (pos.x - 100.0f) / 100.0f;
        EXPECT_GE(s, previous);
        previous = s;
        EXPECT_NEAR(state.A, 30.0f * s, 1e-2f);
        EXPECT_NEAR(state.jointSetPoints[6], 10.0f + 10.0f * s, 1e-3f);
        EXPECT_EQ(state.jointSetPoints[2], 42.0f);
    }
    for (float const t : {T, T + 100.0f, -1.0f}) {
        RobotState end;
        EXPECT_TRUE(line.GetPosition(t, end));
        EXPECT_TRUE(end.tcp.Equals(p.end.tcp, 0.0f));
        EXPECT_EQ(end.A, p.end.A);
        EXPECT_EQ(end.jointSetPoints[6], 20.0f);
        EXPECT_EQ(end.jointSetPoints[0], 0.0f);
    }
    EXPECT_TRUE(line.IsTimeInRange(0.0f));
    EXPECT_FALSE(line.IsTimeInRange(T));
}

TEST(PathElementLine, CutsAreLimitedToAThirdOfTheLength)
{
    PathElementLine line(0, 1);
    RobotState from = Pose({0, 0, 0}, 0, 0, 0);
    RobotState target = Pose({30, 0, 0}, 90, 0, 0);
    target.jointSetPoints[7] = 3.0f;
    Planned const p = Plan(line, from, target, 100.0f, 20.0f, 20.0f);

    ElementExpectNear(p.start.tcp.GetTranslation(), {10, 0, 0}, 1e-4f);
    ElementExpectNear(p.end.tcp.GetTranslation(), {20, 0, 0}, 1e-4f);
    EXPECT_NEAR(p.start.A, 30.0f, 1e-3f);
    EXPECT_NEAR(p.end.A, 60.0f, 1e-3f);
    EXPECT_NEAR(p.start.jointSetPoints[7], 1.0f, 1e-5f);
    EXPECT_NEAR(p.end.jointSetPoints[7], 2.0f, 1e-5f);
    EXPECT_NEAR(line.GetProfile(0).m_Distance, 10.0f, 1e-4f);
    EXPECT_NEAR(line.GetProfile(1).m_Distance, 30.0f, 1e-3f);
    EXPECT_NEAR(line.GetProfile(3).m_Distance, 1.0f, 1e-5f);

    RobotState state;
    EXPECT_FALSE(line.GetPosition(0.0f, state));
    EXPECT_TRUE(state.tcp.Equals(p.start.tcp, 1e-4f));
}

// A negative or non-numeric cut would move the element's ends past its
// programmed points, backwards along the path: it counts as no cut.
TEST(PathElements, NegativeOrNonNumericCutsAreNone)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    for (auto const& [cutStart, cutEnd] : {std::pair{-100.0f, -5.0f}, std::pair{nan, -1e30f}}) {
        SCOPED_TRACE(testing::Message() << cutStart << " " << cutEnd);
        PathElementLine line(0, 1);
        Planned const p = Plan(line, Pose({0, 0, 0}, 0, 0, 0), Pose({30, 0, 0}, 0, 0, 0), 100.0f, cutStart, cutEnd);
        ElementExpectNear(p.start.tcp.GetTranslation(), {0, 0, 0}, 1e-5f);
        ElementExpectNear(p.end.tcp.GetTranslation(), {30, 0, 0}, 1e-5f);
        EXPECT_NEAR(line.GetProfile(0).m_Distance, 30.0f, 1e-5f);

        PathElementJointSet joint(0, 1);
        RobotState target;
        target.jointSetPoints[0] = 30.0f;
        Planned const q = Plan(joint, RobotState{}, target, 1.0f, cutStart, cutEnd);
        EXPECT_EQ(q.start.jointSetPoints[0], 0.0f);
        EXPECT_NEAR(q.end.jointSetPoints[0], 30.0f, 1e-5f);
        EXPECT_NEAR(joint.GetLength(), 30.0, 1e-5);
    }
}

TEST(PathElementLine, GoverningQuantityComesFromTheEstimates)
{
    struct Case {
        char const* what;
        RobotState target;
        int governing;
    };
    RobotState farE2 = Pose({10, 0, 0});
    farE2.jointSetPoints[7] = 300.0f; // 3 s at 100 per s
    Case const cases[] = {
        // 100 mm at 100 mm/s against 90 degrees at 100 degrees/s.
        {"translation", Pose({100, 0, 0}, 90, 0, 0), 0},
        // 50 mm at 100 mm/s and 50 degrees at 100 degrees/s: equal, the lower wins.
        {"tie", Pose({50, 0, 0}, 50, 0, 0), 0},
        {"orientation", Pose({10, 0, 0}, 90, 0, 0), 1},
        {"external axis 2", farE2, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PathElementLine line(0, 1);
        Plan(line, Pose({0, 0, 0}), c.target, 100.0f);
        EXPECT_EQ(line.GetGoverningIndex(), c.governing);
        EXPECT_EQ(line.GetDuration(), line.GetProgressProfile().GetDurationInMs());
        // The governing quantity cruises at its own velocity.
        EXPECT_NEAR(line.GetProgressProfile().m_ReachedVel * line.GetProfile(c.governing).m_Distance,
                    line.GetProfile(c.governing).m_MaxVel, 1e-3f);
        // Every quantity arrives together with the governing one.
        RobotState state;
        line.GetPosition(line.GetDuration() * 0.5f, state);
        float const s = line.GetProgressProfile().GetValue(line.GetDuration() * 0.5f);
        EXPECT_NEAR(state.tcp(0, 3), c.target.tcp(0, 3) * s, 1e-3f);
        EXPECT_NEAR(state.jointSetPoints[7], c.target.jointSetPoints[7] * s, 1e-3f);
    }
}

TEST(PathElementLine, PureReorientationKeepsThePosition)
{
    PathElementLine line(0, 1);
    Plan(line, Pose({5, 6, 7}, 0, 0, 0), Pose({5, 6, 7}, 0, 45, 0), 100.0f);
    EXPECT_EQ(line.GetGoverningIndex(), 1);
    EXPECT_EQ(line.GetVel(), 0.0f);
    ElementExpectNear(line.m_DirStart, {0, 0, 0}, 0.0f);
    RobotState state;
    EXPECT_FALSE(line.GetPosition(line.GetDuration() / 2.0f, state));
    ElementExpectNear(state.tcp.GetTranslation(), {5, 6, 7}, 1e-5f);
    EXPECT_GT(state.B, 1.0f);
    EXPECT_LT(state.B, 44.0f);
}

TEST(PathElementLine, ZeroLengthLineEndsAtOnce)
{
    PathElementLine line(0, 1);
    RobotState const here = Pose({1, 2, 3}, 10, 20, 30);
    Planned const p = Plan(line, here, here, 100.0f, 5.0f, 5.0f);
    EXPECT_EQ(line.GetGoverningIndex(), 0);
    EXPECT_EQ(line.GetDuration(), 0.0f);
    EXPECT_EQ(line.GetVel(), 0.0f);
    EXPECT_FALSE(line.IsTimeInRange(0.0f));
    RobotState state;
    EXPECT_TRUE(line.GetPosition(0.0f, state));
    EXPECT_TRUE(state.tcp.Equals(here.tcp, 1e-5f));
    EXPECT_TRUE(p.end.tcp.Equals(here.tcp, 1e-5f));
}

TEST(PathElementLine, AccelerationFactorScalesAccelerationAndJerk)
{
    PathElementLine line(0, 1);
    Plan(line, Pose({0, 0, 0}), Pose({100, 0, 0}), 100.0f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(line.GetProfile(0).m_Acc, 500.0f);
    EXPECT_EQ(line.GetProfile(0).m_AccInc, 1500.0f);
    EXPECT_EQ(line.GetProfile(1).m_Acc, 500.0f);
    EXPECT_EQ(line.GetProfile(2).m_AccInc, 1000.0f);

    PathElementJointSet joint(0, 1);
    RobotState target;
    target.jointSetPoints[0] = 10.0f;
    Plan(joint, RobotState{}, target, 0.5f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(joint.GetProfile(0).m_Acc, 250.0f);
    EXPECT_EQ(joint.GetProfile(0).m_AccInc, 2000.0f);
    EXPECT_EQ(joint.GetProfile(0).m_MaxVel, 50.0f);
}

TEST(PathElementLine, ZeroVelocityIsRefusedWhenPlanning)
{
    PathElementLine line(0, 1);
    EXPECT_THROW(Plan(line, Pose({0, 0, 0}), Pose({100, 0, 0}), 0.0f), std::invalid_argument);
}

TEST(PathElementCircular, FollowsTheSharedCircle)
{
    auto const circle = std::make_shared<CircleParameters const>(Vector3{100, 0, 0}, Vector3{0, 100, 0},
                                                                  Vector3{-100, 0, 0});
    PathElementCircular arc(2, 3, circle);
    RobotState target = Pose({-100, 0, 0}, 0, 0, 0);
    Planned const p = Plan(arc, Pose({100, 0, 0}), target, 100.0f);

    EXPECT_EQ(arc.GetType(), "Circular");
    EXPECT_NEAR(arc.GetProfile(0).m_Distance, 100.0f * kPi, 1e-3f);
    EXPECT_NEAR(arc.GetVel(), 100.0f, 1e-3f);
    ElementExpectNear(arc.m_DirStart, {0, 1, 0}, 1e-5f);
    ElementExpectNear(arc.m_DirEnd, {0, -1, 0}, 1e-5f);
    ElementExpectNear(p.end.tcp.GetTranslation(), {-100, 0, 0}, 1e-3f);

    float const T = arc.GetDuration();
    RobotState state;
    EXPECT_FALSE(arc.GetPosition(T / 2.0f, state));
    ElementExpectNear(state.tcp.GetTranslation(), {0, 100, 0}, 1e-2f);
    for (float t = 0.0f; t < T; t += T / 40.0f) {
        arc.GetPosition(t, state);
        EXPECT_NEAR(state.tcp.GetTranslation().Length(), 100.0f, 1e-3f);
        EXPECT_GE(state.tcp(1, 3), -1e-3f);
    }
    EXPECT_TRUE(arc.GetPosition(T, state));
    EXPECT_TRUE(state.tcp.Equals(p.end.tcp, 0.0f));
}

TEST(PathElementCircular, NegativeSweepWithCutsNeverPassesItsEnd)
{
    auto const circle = std::make_shared<CircleParameters const>(Vector3{100, 0, 0}, Vector3{0, 100, 0},
                                                                  Vector3{-100, 0, 0}, -90.0, 0.0);
    PathElementCircular arc(0, 1, circle);
    // A quarter circle is 157 mm long; a cut of 100 mm is limited to 52.4 mm.
    Planned const p = Plan(arc, Pose({100, 0, 0}), Pose({0, -100, 0}), 100.0f, 10.0f, 100.0f);
    double const quarter = kPi / 2.0;
    EXPECT_NEAR(arc.GetStartAngle(), -quarter * (10.0 / (100.0 * quarter)), 1e-5);
    EXPECT_NEAR(arc.GetEndAngle(), -quarter * (2.0 / 3.0), 1e-5);
    EXPECT_NEAR(arc.GetProfile(0).m_Distance, 100.0 * quarter * 2.0 / 3.0 - 10.0, 1e-3);
    // Tangents point the way the arc runs (clockwise seen from +z).
    Vector3 const expectedStart{static_cast<float>(-std::sin(0.1)), static_cast<float>(-std::cos(0.1)), 0};
    ElementExpectNear(arc.m_DirStart, expectedStart, 1e-5f);

    float const T = arc.GetDuration();
    double previous = 0.0;
    RobotState state;
    for (float t = 0.0f; t < T; t += T / 40.0f) {
        arc.GetPosition(t, state);
        double const angle = std::atan2(state.tcp(1, 3), state.tcp(0, 3));
        EXPECT_LE(angle, previous + 1e-6);
        EXPECT_GE(angle, arc.GetEndAngle() - 1e-5);
        previous = angle;
    }
    arc.GetPosition(T, state);
    ElementExpectNear(state.tcp.GetTranslation(), p.end.tcp.GetTranslation(), 0.0f);
}

TEST(PathElementCircular, RefusesAnEmptyCircle)
{
    EXPECT_THROW(PathElementCircular(0, 1, nullptr), std::invalid_argument);
}

TEST(PathElementJointSet, AllJointsArriveTogether)
{
    PathElementJointSet joint(5, 6);
    RobotState from;
    from.jointSetPoints[1] = 10.0f;
    from.jointSetPoints[3] = 5.0f;
    RobotState target = from;
    target.jointSetPoints[1] = 100.0f; // 90 degrees
    target.jointSetPoints[3] = -5.0f;  // 10 degrees the other way
    Planned const p = Plan(joint, from, target, 0.5f);

    EXPECT_EQ(joint.GetType(), "Joint");
    EXPECT_EQ(joint.ToString(), "PathElementJointSet");
    EXPECT_EQ(joint.GetGoverningIndex(), 1);
    EXPECT_NEAR(joint.GetLength(), std::sqrt(90.0 * 90.0 + 10.0 * 10.0), 1e-4);
    // The governing joint cruises at half its limit; the speed along the
    // joint-space path is that times the path's length over its distance.
    EXPECT_NEAR(joint.GetVel(), 50.0 * joint.GetLength() / 90.0, 1e-2);
    float const T = joint.GetDuration();
    EXPECT_EQ(T, joint.GetProgressProfile().GetDurationInMs());

    RobotState state;
    for (float t = 0.0f; t < T; t += T / 30.0f) {
        EXPECT_FALSE(joint.GetPosition(t, state));
        float const moved1 = state.jointSetPoints[1] - 10.0f;
        float const moved3 = 5.0f - state.jointSetPoints[3];
        EXPECT_NEAR(moved3 * 9.0f, moved1, 1e-3f);
        EXPECT_EQ(state.jointSetPoints[0], 0.0f);
    }
    EXPECT_TRUE(joint.GetPosition(T, state));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(state.jointSetPoints[i], p.end.jointSetPoints[i]);
        EXPECT_EQ(state.jointSetPoints[i], target.jointSetPoints[i]);
    }
}

TEST(PathElementJointSet, CutsAndStandingJoints)
{
    PathElementJointSet joint(0, 1);
    RobotState target;
    target.jointSetPoints[0] = 30.0f;
    target.jointSetPoints[8] = 40.0f; // joint-space length 50
    Planned const p = Plan(joint, RobotState{}, target, 1.0f, 5.0f, 40.0f);
    // The start cut stays, the end cut is limited to 50 / 3.
    EXPECT_NEAR(p.start.jointSetPoints[0], 3.0f, 1e-4f);
    EXPECT_NEAR(p.start.jointSetPoints[8], 4.0f, 1e-4f);
    EXPECT_NEAR(p.end.jointSetPoints[0], 30.0f - 10.0f, 1e-4f);
    EXPECT_NEAR(p.end.jointSetPoints[8], 40.0f - 40.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(joint.GetLength(), 50.0 - 5.0 - 50.0 / 3.0, 1e-4);

    PathElementJointSet standing(0, 1);
    RobotState here;
    here.jointSetPoints[4] = 12.0f;
    Plan(standing, here, here, 1.0f);
    EXPECT_EQ(standing.GetDuration(), 0.0f);
    RobotState state;
    EXPECT_TRUE(standing.GetPosition(0.0f, state));
    EXPECT_EQ(state.jointSetPoints[4], 12.0f);
}

TEST(PathElements, TracingDoesNotChangeThePlan)
{
    auto const circle = std::make_shared<CircleParameters const>(Vector3{100, 0, 0}, Vector3{0, 100, 0},
                                                                  Vector3{-100, 0, 0});
    RobotState jointTarget;
    jointTarget.jointSetPoints[2] = 30.0f;
    float durations[2][3] = {};
    for (int debug = 0; debug < 2; ++debug) {
        PathElementLine line(0, 1);
        Plan(line, Pose({0, 0, 0}), Pose({30, 0, 0}, 10, 0, 0), 100.0f, 20.0f, 20.0f, 1.0f, debug == 1);
        PathElementCircular arc(0, 1, circle);
        Plan(arc, Pose({100, 0, 0}), Pose({-100, 0, 0}), 100.0f, 500.0f, 0.0f, 1.0f, debug == 1);
        PathElementJointSet joint(0, 1);
        Plan(joint, RobotState{}, jointTarget, 1.0f, 20.0f, 0.0f, 1.0f, debug == 1);
        durations[debug][0] = line.GetDuration();
        durations[debug][1] = arc.GetDuration();
        durations[debug][2] = joint.GetDuration();
        // Cut at one end only: by half of its length at most.
        EXPECT_NEAR(arc.GetProfile(0).m_Distance, 100.0 * kPi / 2.0, 1e-3);
        EXPECT_NEAR(joint.GetLength(), 20.0, 1e-4);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(durations[0][i], 0.0f);
        EXPECT_EQ(durations[0][i], durations[1][i]);
    }
}

TEST(PathElementLine, ZonesSlowOnlyTheirStretchAndJoinWithoutSteps)
{
    // A 400 mm line at 250 mm/s in eight zones of 50 mm; some zones capped
    // in speed (mm/s), as the joints would cap them. Sampled every 4 ms:
    // each zone keeps its cap, the tool its acceleration and jerk limits
    // (1000 mm/s^2, 3000 mm/s^3) across the joints of the chain, and the
    // stretches without a cap reach the cruise speed.
    constexpr double LENGTH = 400.0;
    struct Row {
        char const* name;
        std::vector<std::pair<int, double>> caps;
        double start; // junction speeds, mm/s
        double end;
        bool cruisesBefore; // reaches 250 mm/s before the first capped zone
        bool cruisesAfter;  // and after the last one
    };
    std::vector<Row> const rows{
        {"slow middle", {{3, 50.0}, {4, 50.0}}, 0.0, 0.0, true, true},
        {"steps down towards the end", {{5, 150.0}, {6, 100.0}, {7, 60.0}}, 0.0, 0.0, true, false},
        {"slow start, entered and left at speed", {{0, 80.0}, {6, 120.0}}, 80.0, 150.0, false, false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        PathElementLine line(0, 1);
        RobotState const from = Pose({0, 0, 0}, 0, 0, 0);
        ElementConfigure(line);
        line.Init(Pose({static_cast<float>(LENGTH), 0, 0}, 0, 0, 0), 250.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        RobotState start = from;
        RobotState end;
        line.PrepareGeometry(start, 0.0f, 0.0f, end);
        line.SetZoneCount(8);
        std::vector<double> cap(8, 250.0);
        for (auto const& [zone, speed] : row.caps) {
            line.LimitZone(zone, static_cast<float>(speed / LENGTH), std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity());
            cap[static_cast<std::size_t>(zone)] = speed;
        }
        line.SetJunctionSpeeds(row.start, row.end);
        line.PrepareAcceleration();
        ASSERT_TRUE(line.IsZoned());
        EXPECT_NEAR(line.GetStartSpeed(), row.start, 1e-3 * 250.0);
        EXPECT_NEAR(line.GetEndSpeed(), row.end, 1e-3 * 250.0);
        EXPECT_NEAR(line.StartSpeedCap(), cap.front(), 1e-3);
        EXPECT_NEAR(line.EndSpeedCap(), cap.back(), 1e-3);

        float const T = line.GetDuration();
        std::vector<double> x;
        for (float t = 0.0f; t < T + 20.0f; t += 4.0f) {
            RobotState s;
            line.GetPosition(t, s);
            x.push_back(s.tcp.GetTranslation().x);
        }
        EXPECT_NEAR(x.back(), LENGTH, 1e-3);
        double const h = 0.004;
        double fastBefore = 0.0;
        double fastAfter = 0.0;
        int const firstCapped = row.caps.front().first;
        int const lastCapped = row.caps.back().first;
        for (std::size_t c = 1; c < x.size(); ++c) {
            double const v = (x[c] - x[c - 1]) / h;
            ASSERT_GE(v, -1e-3) << "at " << c;
            // Both samples of the step lie in the zones it spans.
            int const z0 = std::clamp(static_cast<int>(x[c - 1] / 50.0), 0, 7);
            int const z1 = std::clamp(static_cast<int>(x[c] / 50.0), 0, 7);
            double const limit = *std::max_element(cap.begin() + z0, cap.begin() + z1 + 1);
            EXPECT_LE(v, limit * 1.001 + 0.01) << "at " << x[c] << " mm";
            if (z1 < firstCapped) {
                fastBefore = std::max(fastBefore, v);
            }
            if (z0 > lastCapped) {
                fastAfter = std::max(fastAfter, v);
            }
        }
        if (row.cruisesBefore) {
            EXPECT_GE(fastBefore, 250.0 * 0.999);
        }
        if (row.cruisesAfter) {
            EXPECT_GE(fastAfter, 250.0 * 0.999);
        }
        // Acceleration and jerk over three cycles, where the float
        // positions' rounding stays near 2 % of the jerk limit.
        constexpr std::size_t K = 3;
        double const hk = h * K;
        // Past its end the element stands still: where it ends at speed,
        // that is no motion of the path.
        std::size_t const inside = row.end > 0.0 ? static_cast<std::size_t>(T / 4.0f) + 1 : x.size();
        for (std::size_t c = 3 * K; c < inside; ++c) {
            double const acc = (x[c] - 2.0 * x[c - K] + x[c - 2 * K]) / (hk * hk);
            double const jerk = (x[c] - 3.0 * x[c - K] + 3.0 * x[c - 2 * K] - x[c - 3 * K]) / (hk * hk * hk);
            EXPECT_LE(std::fabs(acc), 1000.0 * 1.01) << "at " << x[c] << " mm";
            EXPECT_LE(std::fabs(jerk), 3000.0 * 1.05) << "at " << x[c] << " mm";
        }
        // Far faster than the whole line at its lowest cap.
        double const lowest = *std::min_element(cap.begin(), cap.end());
        EXPECT_LT(T / 1000.0, 0.8 * LENGTH / lowest);
    }
}

TEST(PathElementLine, ZonesRunAsOneProfileWhereTheChainWouldBeSlower)
{
    // A 400 mm line in sixteen zones of 25 mm whose speed caps fall by
    // 0.1 mm/s from zone to zone: a chain would run sixteen profiles, each
    // ending without acceleration, so that speeding up from rest and
    // slowing down to it pause at every joint of the chain. One profile at
    // the lowest cap (198.5 mm/s) is faster: the element runs as one, from
    // rest to rest and between the junction speeds the window plans later.
    constexpr double LENGTH = 400.0;
    constexpr int ZONES = 16;
    auto const capOf = [](int zone) { return 200.0 - 0.1 * zone; };
    double const lowest = capOf(ZONES - 1);
    // uniform: every zone at the lowest cap, which plans one profile.
    auto const make = [&](PathElementLine& line, bool uniform, double start, double end) {
        ElementConfigure(line);
        line.Init(Pose({static_cast<float>(LENGTH), 0, 0}, 0, 0, 0), 250.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        RobotState from = Pose({0, 0, 0}, 0, 0, 0);
        RobotState to;
        line.PrepareGeometry(from, 0.0f, 0.0f, to);
        line.SetZoneCount(ZONES);
        for (int z = 0; z < ZONES; ++z) {
            float const rate = static_cast<float>((uniform ? lowest : capOf(z)) / LENGTH);
            line.LimitZone(z, rate, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
        }
        // The choice is made from rest to rest and kept for other speeds.
        line.PrepareAcceleration();
        if (start > 0.0 || end > 0.0) {
            line.SetJunctionSpeeds(start, end);
            line.PrepareAcceleration();
        }
    };
    struct Row {
        char const* name;
        double start; // junction speeds, mm/s
        double end;
    };
    for (Row const& row : {Row{"from rest to rest", 0.0, 0.0}, Row{"entered and left at speed", 150.0, 100.0}}) {
        SCOPED_TRACE(row.name);
        PathElementLine line(0, 1);
        make(line, false, row.start, row.end);
        PathElementLine single(0, 1);
        make(single, true, row.start, row.end);
        ASSERT_TRUE(line.IsZoned());
        // The time of one profile at the lowest cap, not of the chain.
        EXPECT_FLOAT_EQ(line.GetDuration(), single.GetDuration());
        EXPECT_NEAR(line.GetStartSpeed(), row.start, 1e-3 * 250.0);
        EXPECT_NEAR(line.GetEndSpeed(), row.end, 1e-3 * 250.0);
        EXPECT_NEAR(line.StartSpeedCap(), lowest, 1e-3);
        EXPECT_NEAR(line.EndSpeedCap(), lowest, 1e-3);

        // Sampled every 4 ms: it keeps every zone's cap, reaches the lowest
        // one, and keeps the tool's acceleration and jerk limits over three
        // cycles (1000 mm/s^2, 3000 mm/s^3) while it runs.
        float const T = line.GetDuration();
        std::vector<double> x;
        for (float t = 0.0f; t < T; t += 4.0f) {
            RobotState s;
            line.GetPosition(t, s);
            x.push_back(s.tcp.GetTranslation().x);
        }
        RobotState last;
        line.GetPosition(T, last);
        EXPECT_NEAR(last.tcp.GetTranslation().x, LENGTH, 1e-3);
        double const h = 0.004;
        double fastest = 0.0;
        for (std::size_t c = 1; c < x.size(); ++c) {
            double const v = (x[c] - x[c - 1]) / h;
            ASSERT_GE(v, -1e-3) << "at " << c;
            int const zone = std::clamp(static_cast<int>(x[c - 1] / (LENGTH / ZONES)), 0, ZONES - 1);
            EXPECT_LE(v, capOf(zone) * 1.001 + 0.01) << "at " << x[c] << " mm";
            fastest = std::max(fastest, v);
        }
        EXPECT_GE(fastest, lowest * 0.999);
        constexpr std::size_t K = 3;
        double const hk = h * K;
        for (std::size_t c = 3 * K; c < x.size(); ++c) {
            double const acc = (x[c] - 2.0 * x[c - K] + x[c - 2 * K]) / (hk * hk);
            double const jerk = (x[c] - 3.0 * x[c - K] + 3.0 * x[c - 2 * K] - x[c - 3 * K]) / (hk * hk * hk);
            EXPECT_LE(std::fabs(acc), 1000.0 * 1.01) << "at " << x[c] << " mm";
            EXPECT_LE(std::fabs(jerk), 3000.0 * 1.05) << "at " << x[c] << " mm";
        }
    }
}

TEST(PathElementLine, KnowsWhetherItWouldPlanTheSameAgain)
{
    // A 400 mm line in eight zones, one capped, planned from rest and then
    // between junction speeds as a window's speed plan does. After each
    // change the element says whether its plan is still the one it would
    // make; where it says so, planning again gives the same profile.
    constexpr float LENGTH = 400.0f;
    constexpr float INF = std::numeric_limits<float>::infinity();
    auto const make = [&](PathElementLine& line) {
        ElementConfigure(line);
        line.Init(Pose({LENGTH, 0, 0}, 0, 0, 0), 250.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        RobotState from = Pose({0, 0, 0}, 0, 0, 0);
        RobotState to;
        line.PrepareGeometry(from, 0.0f, 0.0f, to);
        line.SetZoneCount(8);
        line.LimitZone(3, 100.0f / LENGTH, INF, INF);
        line.SetJunctionSpeeds(0.0, 0.0);
        line.PrepareAcceleration();
        line.SetJunctionSpeeds(120.0, 80.0);
        line.PrepareAcceleration();
    };
    struct Row {
        char const* name;
        void (*change)(PathElementLine&);
        bool samePlan; // planned between 120 and 80 mm/s as it would be
        bool sameCaps; // shows the caps of its plan from rest
    };
    std::vector<Row> const rows{
        {"nothing", [](PathElementLine&) {}, true, true},
        {"other junction speeds", [](PathElementLine& l) { l.SetJunctionSpeeds(60.0, 80.0); }, true, true},
        {"a zone capped", [](PathElementLine& l) { l.LimitZone(5, 0.2f, INF, INF); }, false, false},
        {"a zone slowed", [](PathElementLine& l) { l.SlowDownZone(1, 2.0); }, false, false},
        {"the progress capped", [](PathElementLine& l) { l.LimitProgress(0.3f, INF, INF); }, false, false},
        {"the progress slowed", [](PathElementLine& l) { l.SlowDownProgress(1.5); }, false, false},
        {"the path speed capped", [](PathElementLine& l) { l.LimitPathSpeed(90.0f); }, false, false},
        {"the zones set anew", [](PathElementLine& l) { l.SetZoneCount(4); }, false, false},
        {"planned with the debug flag", [](PathElementLine& l) { l.SetDebugFlag(true); }, false, false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        PathElementLine line(0, 1);
        make(line);
        ASSERT_TRUE(line.IsPlannedBetween(120.0, 80.0));
        ASSERT_FALSE(line.IsPlannedBetween(120.0, 70.0));
        ASSERT_TRUE(line.ShowsPlanFromRest());
        float const before = line.GetDuration();
        std::uint32_t const plans = line.GetPlanCount();
        row.change(line);
        EXPECT_EQ(line.IsPlannedBetween(120.0, 80.0), row.samePlan);
        EXPECT_EQ(line.ShowsPlanFromRest(), row.sameCaps);
        EXPECT_EQ(line.GetPlanCount(), plans);
        if (row.samePlan) {
            line.SetJunctionSpeeds(120.0, 80.0);
            line.PrepareAcceleration();
            EXPECT_EQ(line.GetDuration(), before);
            EXPECT_EQ(line.GetPlanCount(), plans + 1);
        }
        if (!row.sameCaps) {
            // Planned from rest again, it shows that plan's caps again,
            // through a plan between junction speeds too.
            line.SetJunctionSpeeds(0.0, 0.0);
            line.PrepareAcceleration();
            line.SetJunctionSpeeds(120.0, 80.0);
            line.PrepareAcceleration();
            bool const debug = std::string(row.name) == "planned with the debug flag";
            EXPECT_EQ(line.ShowsPlanFromRest(), !debug);
            EXPECT_EQ(line.IsPlannedBetween(120.0, 80.0), !debug);
        }
    }

    // A plan that fails is no plan.
    PathElementLine line(0, 1);
    make(line);
    line.LimitPathSpeed(0.0f);
    line.SetJunctionSpeeds(0.0, 0.0);
    EXPECT_THROW(line.PrepareAcceleration(), std::invalid_argument);
    EXPECT_FALSE(line.IsPlannedBetween(0.0, 0.0));
    EXPECT_FALSE(line.ShowsPlanFromRest());
}
