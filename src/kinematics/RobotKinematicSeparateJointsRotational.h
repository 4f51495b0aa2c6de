#pragma once

#include <memory>

#include "kinematics/RobotKinematicSeparateJoints.h"

namespace Corvane::Kinematic {

// Independent rotational joints (robot types "SeparateJointsRotational"): joint motion only,
// no tool pose.
class RobotKinematicSeparateJointsRotational : public RobotKinematicSeparateJoints {
public:
    RobotKinematicSeparateJointsRotational();

    std::unique_ptr<RobotKinematic> clone() const override;
};

} // namespace Corvane::Kinematic
