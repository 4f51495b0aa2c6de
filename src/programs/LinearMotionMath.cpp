/*
 * Computes the per-cycle movement and the timing figures for motions that carry a tool position
 * and three external axes along a straight line. Step works on the state in place until it returns
 * false, and Arrive then sets the exact end. All functions are static and keep nothing between
 * calls, so the caller owns the state and the step sizes.
 */
#include "programs/LinearMotionMath.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Programs {

namespace {

// Moves `position` straight towards `target` by at most `step`; when 0.1 or
// less is left it stays and the result is false.
bool StepTowards(DataTypes::Vector3& position, DataTypes::Vector3 const& target, float step)
{
    DataTypes::Vector3 const difference = target - position;
    float const distance = difference.Length();
    // Written as a negation so that a distance that is not a number also ends the motion instead
    // of spreading into the position.
    if (!(distance > 0.1f)) {
        return false;
    }
    // The smaller of the two keeps the last step from overshooting: with 5 to go and a step of 2
    // the distance falls to 3, to 1 and then to 0.
    position = position + difference / distance * std::min(distance, step);
    return true;
}

} // namespace

DataTypes::Vector3 LinearMotionMath::ExternalAxes(DataTypes::RobotState const& state)
{
    return {state.jointSetPoints[6], state.jointSetPoints[7], state.jointSetPoints[8]};
}

void LinearMotionMath::SetExternalAxes(DataTypes::RobotState& state, DataTypes::Vector3 const& values)
{
    state.jointSetPoints[6] = values.x;
    state.jointSetPoints[7] = values.y;
    state.jointSetPoints[8] = values.z;
}

void LinearMotionMath::SetPose(DataTypes::RobotState& state, DataTypes::Vector3 const& position,
                               DataTypes::Vector3 const& abc, std::array<float, 3> const& external)
{
    state.tcp.SetTranslation(position);
    state.A = abc.x;
    state.B = abc.y;
    state.C = abc.z;
    // Has to follow the three assignments, since the rotation is built from the new angles.
    state.UpdateMatrixFromABC();
    state.tcp(3, 3) = 1.0f;
    SetExternalAxes(state, {external[0], external[1], external[2]});
}

// A zero, negative or not-a-number count fails the test and gives 0, so nothing is divided by it.
float LinearMotionMath::PerStep(float amount, float n) { return n > 0.0f ? amount / n : 0.0f; }

float LinearMotionMath::TimeFor(float distance, float speed)
{
    if (speed > 0.0f) {
        return distance / speed;
    }
    return distance > 0.0f ? INFINITY : 0.0f;
}

LinearMotionMath::Leader LinearMotionMath::LeadingExternalAxis(DataTypes::RobotState const& from,
                                                               DataTypes::RobotState const& to,
                                                               float const (&maxVelocity)[9])
{
    Leader leader;
    for (int i = 6; i < 9; ++i) {
        float const maximum = std::fabs(maxVelocity[i]);
        // An axis without a maximum would divide by zero below.
        if (maximum == 0.0f) {
            continue;
        }
        float const distance = std::fabs(to.jointSetPoints[i] - from.jointSetPoints[i]);
        // Time decides, not distance: 10 at a maximum of 5 takes 2 and leads over 30 at 20, which
        // takes 1.5. On a tie the lower axis stays leader.
        if (distance / maximum > leader.time) {
            leader.time = distance / maximum;
            leader.distance = distance;
            leader.maximum = maximum;
        }
    }
    return leader;
}

bool LinearMotionMath::Step(DataTypes::RobotState& state, DataTypes::RobotState const& target, float linearStep,
                            float externalStep)
{
    DataTypes::Vector3 position = state.tcp.GetTranslation();
    // Both parts are stepped on copies before either result is tested, so one that has arrived
    // does not hold up the other.
    bool const translating = StepTowards(position, target.tcp.GetTranslation(), linearStep);
    DataTypes::Vector3 external = ExternalAxes(state);
    bool const externalMoving = StepTowards(external, ExternalAxes(target), externalStep);
    if (!translating && !externalMoving) {
        return false;
    }
    state.tcp.SetTranslation(position);
    SetExternalAxes(state, external);
    return true;
}

// Closes the gap of up to 0.1 that Step leaves. A, B, C and the joint set-points 0..5 are not
// touched, so the caller has to bring them to the target itself.
void LinearMotionMath::Arrive(DataTypes::RobotState& state, DataTypes::RobotState const& target)
{
    state.tcp = target.tcp;
    SetExternalAxes(state, ExternalAxes(target));
}

} // namespace Corvane::Programs
