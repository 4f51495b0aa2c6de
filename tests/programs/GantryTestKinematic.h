#pragma once

#include <cmath>
#include <memory>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicException.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Programs::Fakes {

// A small kinematic for the program tests: a gantry (joints 1 to 3 are x, y,
// z in mm) carrying a turntable (joint 4 is the angle A about z). Joints 5
// and 6 are a "configuration" that the inverse keeps from the model's current
// joints, so the seed of an inverse solution can be seen in its result.
// Poses tilted in B or C cannot be reached.
class GantryTestKinematic : public Kinematic::RobotKinematic {
public:
    GantryTestKinematic() { jointCount = 6; }

    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<GantryTestKinematic>(*this); }

    void SetJoints(Kinematic::JointArray const& userJoints, bool /*checkLimits*/) override
    {
        if (throwCString) {
            throw "gantry test failure";
        }
        joints = userJoints;
        position = DataTypes::Matrix44();
        position.SetRotationABCDeg(userJoints[3], 0.0, 0.0);
        position.SetTranslation(userJoints[0], userJoints[1], userJoints[2]);
    }

    void SetPosition(DataTypes::Matrix44 const& pose, Kinematic::JointArray& userJoints) override
    {
        seedSeen = joints;
        float a = 0.0f;
        float b = 0.0f;
        float c = 0.0f;
        pose.GetABCDeg(&a, &b, &c);
        if (std::fabs(b) > 0.01f || std::fabs(c) > 0.01f) {
            throw Kinematic::OutOfReachException();
        }
        Kinematic::JointArray solution = joints;
        solution[0] = pose(0, 3);
        solution[1] = pose(1, 3);
        solution[2] = pose(2, 3);
        solution[3] = a;
        solution[6] = userJoints[6];
        solution[7] = userJoints[7];
        solution[8] = userJoints[8];
        joints = solution;
        position = pose;
    }

    bool throwCString = false;
    Kinematic::JointArray seedSeen{};
};

} // namespace Corvane::Programs::Fakes
