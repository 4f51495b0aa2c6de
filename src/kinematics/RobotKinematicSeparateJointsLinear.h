#pragma once

#include <memory>

#include "kinematics/RobotKinematicSeparateJoints.h"

namespace Corvane::Kinematic {

// Independent linear joints (robot types "SeparateJointsLinear" and "SeparateJoints"): joint motion only,
// no tool pose.
class RobotKinematicSeparateJointsLinear : public RobotKinematicSeparateJoints {
public:
    RobotKinematicSeparateJointsLinear();

    std::unique_ptr<RobotKinematic> clone() const override;
};

} // namespace Corvane::Kinematic
