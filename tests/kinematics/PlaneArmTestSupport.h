#pragma once

// What the tests of the plane arms (three-, four- and five-axis) share:
// seeded round trips through forward and inverse kinematics, judged against
// the arm's geometry alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicState.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/PlaneArmPresets.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Test {

constexpr float PLANE_JOINT_TOLERANCE = 0.01F;  // degrees
constexpr float PLANE_LENGTH_TOLERANCE = 0.01F; // mm
constexpr float PLANE_AXIS_TOLERANCE = 5e-5F;   // rotation matrix elements

inline ::testing::AssertionResult SameJoints(Kinematic::JointArray const& actual,
                                             Kinematic::JointArray const& expected)
{
    for (std::size_t j = 0; j < actual.size(); ++j) {
        if (!(std::fabs(actual[j] - expected[j]) <= PLANE_JOINT_TOLERANCE)) {
            std::ostringstream text;
            text << "joint " << j << ": (";
            for (float v : actual) {
                text << v << " ";
            }
            text << ") != (";
            for (float v : expected) {
                text << v << " ";
            }
            return ::testing::AssertionFailure() << text.str() << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SamePlanePose(DataTypes::Matrix44 const& actual, DataTypes::Matrix44 const& expected)
{
    return SamePose(actual, expected, PLANE_LENGTH_TOLERANCE, PLANE_AXIS_TOLERANCE);
}

// The links of a plane arm as the tests judge them.
struct PlaneArmShape {
    double shoulderHeight; // lz0 + lz1
    double upper;          // shoulder to elbow
    double fore;           // elbow to wrist
    double ellbow;         // reach margin
    double center;         // half width of the centre square
};

enum class Expect { ROUND_TRIP, CENTER, REACH, UNSURE };

// What the inverse must answer for the wrist point (end of the arm links) and
// the point the centre square applies to; nothing sure within half a
// millimetre of a boundary.
inline Expect Judge(PlaneArmShape const& shape, DataTypes::Vector3 const& wrist, DataTypes::Vector3 const& centrePoint)
{
    auto const near = [](double a, double b) { return std::fabs(a - b) < 0.5; };
    double const c = shape.center;
    if (near(std::fabs(centrePoint.x), c) || near(std::fabs(centrePoint.y), c)) {
        return Expect::UNSURE;
    }
    if (std::fabs(centrePoint.x) < c && std::fabs(centrePoint.y) < c) {
        return Expect::CENTER;
    }
    double const h = wrist.z - shape.shoulderHeight;
    double const d = std::sqrt(static_cast<double>(wrist.x) * wrist.x + static_cast<double>(wrist.y) * wrist.y + h * h);
    double const reach = shape.upper + shape.fore - shape.ellbow;
    double const fold = std::fabs(shape.upper - shape.fore);
    if (near(d, reach) || near(d, fold)) {
        return Expect::UNSURE;
    }
    return d > reach || d < fold ? Expect::REACH : Expect::ROUND_TRIP;
}

// An arm set up in code, with how the tests see it.
template <typename Arm> struct PlaneArmVariant {
    std::string name;
    std::function<void(Arm&)> setUp;
    // Range of E1 for the samples (a linear track when wider than zero).
    float trackRange = 0.0F;
};

template <typename Arm> void PrintTo(PlaneArmVariant<Arm> const& variant, std::ostream* os) { *os << variant.name; }

// Random user joints for the arm's joints, each within +-range, E1 within
// +-trackRange.
inline Kinematic::JointArray RandomUserJoints(std::mt19937& rng, int count, float range, float trackRange)
{
    Kinematic::JointArray user{};
    std::uniform_real_distribution<float> joint(-range, range);
    for (int j = 0; j < count; ++j) {
        user[static_cast<std::size_t>(j)] = joint(rng);
    }
    if (trackRange > 0.0F) {
        user[6] = std::uniform_real_distribution<float>(-trackRange, trackRange)(rng);
    }
    return user;
}

// The fixture of a parameterised plane-arm test: the log collected so far is
// dropped first.
template <typename Arm> class PlaneArmRoundTrip : public ::testing::TestWithParam<PlaneArmVariant<Arm>> {
protected:
    void SetUp() override { TakeLogLines(); }
};

// Index of a configuration: elbowUp 2, wristFront 1.
template <typename Arm> int ConfigurationIndex(Arm const& arm) { return (arm.elbowUp ? 2 : 0) + (arm.wristFront ? 1 : 0); }

template <typename Arm> PlaneArmShape ShapeOf(Arm const& arm)
{
    return {arm.lz0 + arm.lz1, arm.lz2, arm.lz3, arm.ellbow, arm.center};
}

// The arm with a 4 ms cycle as the variant sets it up, then wide limits
// (+-175 degrees) on joints 0..jointCount-1 and every joint at 0.
template <typename Arm> Arm PreparedArm(Arm arm, PlaneArmVariant<Arm> const& variant, int jointCount)
{
    arm.cycleTimeMs = 4.0;
    variant.setUp(arm);
    Kinematic::LimitArray limits{};
    for (int j = 0; j < jointCount; ++j) {
        limits[static_cast<std::size_t>(j)] = {-175.0F, 175.0F};
    }
    arm.SetMinMaxValues(limits);
    arm.joints.fill(0.0F);
    return arm;
}

// Forward then inverse over 20000 seeded random joint sets (within +-170
// degrees, E1 within trackRange): judge (Expect(Arm const&), after
// SetJoints) tells what the inverse must answer. A round trip gives the joints
// and the pose back; a refusal has the code judge calls for and leaves the
// joints; neither changes the configuration flags. Each configuration must
// round-trip at least minPerConfiguration times, and both refusals occur.
template <typename Arm, typename JudgeArm> void CheckForwardThenInverse(Arm arm, int jointCount, float trackRange,
                                                                        unsigned seed, JudgeArm const& judge,
                                                                        int minPerConfiguration)
{
    std::mt19937 rng(seed);
    std::array<int, 4> perConfiguration{};
    std::array<int, 2> refused{};
    for (int i = 0; i < 20000; ++i) {
        Kinematic::JointArray const user = RandomUserJoints(rng, jointCount, 170.0F, trackRange);
        ASSERT_NO_THROW(arm.SetJoints(user, true));
        Expect const expect = judge(arm);
        if (expect == Expect::UNSURE) {
            continue;
        }
        DataTypes::Matrix44 const pose = arm.position;
        Kinematic::JointArray const joints = arm.joints;
        int const flags = ConfigurationIndex(arm);
        Kinematic::JointArray request = user;
        int const code = KinematicErrorCode([&] { arm.SetPosition(pose, request); });
        ASSERT_EQ(ConfigurationIndex(arm), flags) << "SetPosition changed the configuration flags";
        if (expect == Expect::ROUND_TRIP) {
            ASSERT_EQ(code, 0) << "sample " << i;
            Kinematic::JointArray back{};
            arm.GetJoints(back);
            ASSERT_TRUE(SameJoints(back, user)) << "sample " << i << " configuration " << flags;
            ASSERT_TRUE(SamePlanePose(arm.position, pose)) << "sample " << i;
            ++perConfiguration[static_cast<std::size_t>(flags)];
            continue;
        }
        ASSERT_EQ(code, expect == Expect::CENTER ? Kinematic::KIN_CENTER_SINGULARITY : Kinematic::KIN_OUT_OF_REACH)
            << "sample " << i;
        ++refused[expect == Expect::CENTER ? 0 : 1];
        ASSERT_TRUE(arm.joints == joints) << "a refused position changed the joints";
    }
    for (int count : perConfiguration) {
        EXPECT_GE(count, minPerConfiguration);
    }
    EXPECT_GT(refused[0], 0);
    EXPECT_GT(refused[1], 0);
}

// Poses (with their E1) that forward kinematics reaches from seeded random
// joint sets which judge finds ROUND_TRIP, at least count of them, and for
// each configuration index the first joint set that holds it.
struct PlaneArmPoses {
    std::vector<std::pair<DataTypes::Matrix44, float>> poses;
    std::array<Kinematic::JointArray, 4> setters{};
};

template <typename Arm, typename JudgeArm> PlaneArmPoses
ReachablePoses(Arm source, int jointCount, float trackRange, unsigned seed, JudgeArm const& judge, std::size_t count)
{
    PlaneArmPoses result;
    std::mt19937 rng(seed);
    std::array<bool, 4> haveSetter{};
    while (result.poses.size() < count || !(haveSetter[0] && haveSetter[1] && haveSetter[2] && haveSetter[3])) {
        Kinematic::JointArray const user = RandomUserJoints(rng, jointCount, 170.0F, trackRange);
        source.SetJoints(user, false);
        if (judge(source) != Expect::ROUND_TRIP) {
            continue;
        }
        auto const c = static_cast<std::size_t>(ConfigurationIndex(source));
        if (!haveSetter[c]) {
            haveSetter[c] = true;
            result.setters[c] = user;
        }
        result.poses.emplace_back(source.position, user[6]);
    }
    return result;
}

// The largest angle (degrees) between the matching axes of two poses.
inline double AxisAngleDeg(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b)
{
    double worst = 0.0;
    for (int c = 0; c < 3; ++c) {
        double const ax = a(0, c), ay = a(1, c), az = a(2, c);
        double const bx = b(0, c), by = b(1, c), bz = b(2, c);
        double const cross =
            std::sqrt(std::pow(ay * bz - az * by, 2) + std::pow(az * bx - ax * bz, 2) + std::pow(ax * by - ay * bx, 2));
        worst = std::max(worst, std::atan2(cross, ax * bx + ay * by + az * bz));
    }
    return worst * 180.0 / 3.141592653589793;
}

// User joints of an arm turned to j1 with shoulder q2 and elbow q3 (model
// degrees) whose wrist pitch puts the flange, `length` beyond the wrist
// along the approach, `along` in front of the base axis in the arm's plane
// (0: on the axis); the other joints as in rest (model values).
template <typename Arm>
Kinematic::JointArray JointsWithFlangeAlong(Arm const& arm, double length, double along, Kinematic::JointArray model)
{
    constexpr double deg = 3.141592653589793 / 180.0;
    double const q2 = model[1] * deg;
    double const q23 = q2 + model[2] * deg;
    double const wristAlong = arm.lz2 * std::sin(q2) + arm.lz3 * std::sin(q23);
    double const pitch = std::asin((along - wristAlong) / length);
    model[3] = static_cast<float>((pitch - q23) / deg);
    Kinematic::JointArray user{};
    for (std::size_t j = 0; j < user.size(); ++j) {
        user[j] = (model[j] - arm.brandTrafoJointOffsets[j]) * arm.brandTrafoJointDirections[j];
    }
    return user;
}

// The pose of user joints (flange near the base axis) is solved back to them,
// from where they put the arm and from an arm standing at another base angle,
// to 1e-3 degrees; the joints solved reach the pose to 1e-3 mm and 1e-3
// degrees.
template <typename Arm> void ExpectRoundTripNearTheAxis(Arm arm, Kinematic::JointArray const& user, float otherJ1)
{
    arm.SetJoints(user, false);
    DataTypes::Matrix44 const pose = arm.position;
    Kinematic::JointArray standing = user;
    for (float const start : {user[0], otherJ1}) {
        SCOPED_TRACE("standing at J1 " + std::to_string(start));
        standing[0] = start;
        arm.SetJoints(standing, false);
        Kinematic::JointArray external{};
        arm.SetPosition(pose, external);
        Kinematic::JointArray solved{};
        arm.GetJoints(solved);
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_NEAR(solved[j], user[j], 1e-3F) << "joint " << j;
        }
        Arm check = arm;
        check.SetJoints(solved, false);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(check.position(i, 3), pose(i, 3), 1e-3F) << "axis " << i;
        }
        EXPECT_LT(AxisAngleDeg(check.position, pose), 1e-3);
    }
}

} // namespace Corvane::Test
