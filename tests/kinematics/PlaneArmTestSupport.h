#pragma once

// What the tests of the plane arms (three-, four- and five-axis) share:
// seeded round trips through forward and inverse kinematics, judged against
// the arm's geometry alone.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Test {

constexpr float PLANE_JOINT_TOLERANCE = 0.01F;  // degrees
constexpr float PLANE_LENGTH_TOLERANCE = 0.01F; // mm
constexpr float PLANE_AXIS_TOLERANCE = 5e-5F;   // rotation matrix elements

// The code of the kinematic error an action throws, 0 when it throws none.
inline int KinematicErrorCode(std::function<void()> const& action)
{
    try {
        action();
    } catch (Kinematic::KinematicException const& e) {
        return e.GetErrorCode();
    }
    return 0;
}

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

// Index of a configuration: elbowUp 2, wristFront 1.
template <typename Arm> int ConfigurationIndex(Arm const& arm) { return (arm.elbowUp ? 2 : 0) + (arm.wristFront ? 1 : 0); }

} // namespace Corvane::Test
