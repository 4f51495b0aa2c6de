#pragma once

#include <memory>

#include "kinematics/RobotKinematicScara.h"

namespace Corvane::Kinematic {

// SCARA-RRLR: A1 lifts the arm (mm), A2 and A3 turn the two links about
// vertical axes, the optional fourth axis A4 turns the flange, which points
// horizontally outward along the last link (its x axis down).
//   flange = [Rz(A2) | (distx1, 0, hbase + A1)] [Rz(A3) | (radius1, 0, 0)]
//            [Rz(A4) | (radius2, 0, 0)] [Ry(90) | (radius3, 0, 0)]
// (without A4: [Ry(90) | (radius2, 0, 0)] after the second link).
class RobotKinematicSCARARRLR : public RobotKinematicScara {
public:
    RobotKinematicSCARARRLR();

    std::unique_ptr<RobotKinematic> clone() const override;

    // Model joints A1..A4 of a TCP pose (the tool is removed here; A4 = 0
    // without the fourth axis); logs once and throws OutOfReachException when
    // the arm cannot reach it.
    void InverseKin(DataTypes::Matrix44 const& tcpPose, JointArray& modelJoints);
};

} // namespace Corvane::Kinematic
