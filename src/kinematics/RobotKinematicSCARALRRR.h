#pragma once

#include <memory>

#include "kinematics/RobotKinematicScara.h"

namespace Corvane::Kinematic {

// SCARA-LRRR: A1 lifts the arm (mm), A2 and A3 turn the two links about
// vertical axes, the optional fourth axis A4 turns the downward flange.
//   flange = [Rz(A2) | (distx1, 0, hbase + A1)] [Rz(A3) | (radius1, 0, distz1)]
//            [Rz(A4) | (radius2, 0, distz2)] [Rx(180) | (radius3, 0, distz3)]
// (without A4: [Rx(180) | (radius2, 0, distz2)] after the second link).
class RobotKinematicSCARALRRR : public RobotKinematicScara {
public:
    RobotKinematicSCARALRRR();

    std::unique_ptr<RobotKinematic> clone() const override;

    // Model joints A1..A4 of a flange pose (A4 = 0 without the fourth axis);
    // logs once and throws OutOfReachException when the arm cannot reach it.
    void InverseKin(DataTypes::Matrix44 const& flange, JointArray& modelJoints);
};

} // namespace Corvane::Kinematic
