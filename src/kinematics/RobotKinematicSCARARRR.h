#pragma once

#include <memory>

#include "kinematics/RobotKinematicScara.h"

namespace Corvane::Kinematic {

// SCARA-RRR: A1 and A2 turn the two links about vertical axes at a fixed
// height, A3 turns the flange, which points horizontally outward along the
// last link (its x axis down).
//   flange = [Rz(A1) | (distx1, 0, hbase)] [Rz(A2) | (radius1, 0, h1)]
//            [Rz(A3) | (radius2, 0, h2)] [Ry(90) | (radius3, 0, h3)]
// A target less than 1 mm off the working height hbase + h1 + h2 + h3 is
// solved as if it lay on it.
class RobotKinematicSCARARRR : public RobotKinematicScara {
public:
    RobotKinematicSCARARRR();

    std::unique_ptr<RobotKinematic> clone() const override;

    // Model joints A1..A3 of a flange pose; logs once and throws
    // OutOfReachException when the arm cannot reach it.
    void InverseKin(DataTypes::Matrix44 const& flange, JointArray& modelJoints);
};

} // namespace Corvane::Kinematic
