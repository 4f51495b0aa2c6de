/*
 * Answers whether at least one of the sixteen zero-torque flags is set.
 */
#include "robotmaster/RobotFileSettings.h"

#include <algorithm>

namespace Corvane {

bool RobotFileSettings::ZeroTorqueAllowed() const
{
    return std::any_of(zeroTorqueJoints.begin(), zeroTorqueJoints.end(), [](bool joint) { return joint; });
}

} // namespace Corvane
