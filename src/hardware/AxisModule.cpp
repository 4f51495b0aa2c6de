/*
 * Translates the motion mode of an external axis into an axis mode, with position for whatever is
 * neither torque nor velocity.
 */
#include "hardware/AxisModule.h"

namespace Corvane::Hardware {

AxisModule::AxisMode AxisModule::ModeOf(ExternalAxis::JointMode mode)
{
    switch (mode) {
    case ExternalAxis::JointMode::Torque:
        return AxisMode::Torque;
    case ExternalAxis::JointMode::Velocity:
        return AxisMode::Velocity;
    default:
        return AxisMode::Position;
    }
}

} // namespace Corvane::Hardware
