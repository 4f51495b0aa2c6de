#pragma once

#include <array>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

namespace Corvane::Programs {

// Arithmetic shared by the straight-line motions the logic interpreter runs
// itself (Linear, Relative): the translation of the tool centre point and the
// external axes (joint set-points 6..8) step towards their targets at
// constant speed and arrive together.
class LinearMotionMath {
public:
    // The external axis that needs the longest time between two states at its
    // maximum velocity; axes without a maximum are left out, and no axis to
    // move leaves everything 0.
    struct Leader {
        float time = 0.0f;
        float distance = 0.0f;
        float maximum = 0.0f; // absolute
    };

    static DataTypes::Vector3 ExternalAxes(DataTypes::RobotState const& state);
    static void SetExternalAxes(DataTypes::RobotState& state, DataTypes::Vector3 const& values);
    // Translation, A, B, C (degrees) with the rotation built from them, and
    // the external axes.
    static void SetPose(DataTypes::RobotState& state, DataTypes::Vector3 const& position,
                        DataTypes::Vector3 const& abc, std::array<float, 3> const& external);

    // a / n for a step count n; no count (nothing to move) gives no step.
    static float PerStep(float amount, float n);
    // Time for a distance at a speed; without speed a distance takes forever.
    static float TimeFor(float distance, float speed);
    // maxVelocity holds the nine joint maxima; only 6..8 are read.
    static Leader LeadingExternalAxis(DataTypes::RobotState const& from, DataTypes::RobotState const& to,
                                      float const (&maxVelocity)[9]);

    // One cycle: the translation moves straight towards the target's by at
    // most linearStep, the external axes towards the target's by at most
    // externalStep. Whichever is within 0.1 of its target stays; false, with
    // the state unchanged, when both are.
    static bool Step(DataTypes::RobotState& state, DataTypes::RobotState const& target, float linearStep,
                     float externalStep);
    // The target's pose and external axes, exactly.
    static void Arrive(DataTypes::RobotState& state, DataTypes::RobotState const& target);
};

} // namespace Corvane::Programs
