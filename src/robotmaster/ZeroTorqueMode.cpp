/*
 * Sets the axis modules of the permitted joints to zero-torque or position mode, and changes m_On
 * only after the loop has gone over the axes.
 */
#include "robotmaster/ZeroTorqueMode.h"

#include <algorithm>
#include <cstddef>

#include "foundation/Log.h"

namespace Corvane {

CommandResult ZeroTorqueMode::Switch(bool on)
{
    if (on == m_On) {
        return CommandResult::Done();
    }
    std::shared_ptr<RobotFileSettings const> const settings = m_Parts.robotFile();
    if (!settings->ZeroTorqueAllowed()) {
        return CommandResult::Refused("zero torque mode is not allowed for any joint");
    }
    Log::addInfo(on ? "RobotMaster: Enabling zero torque mode" : "RobotMaster: Disabling zero torque mode");
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    // Keeps the index j within 0 to 15: with 6 axes joints 0 to 5 are visited, with 20 axes joints
    // 16 to 19 keep their mode.
    int const axes = std::min(protocol.GetAllAxisCount(), 16);
    for (int j = 0; j < axes; ++j) {
        if (settings->zeroTorqueJoints[static_cast<std::size_t>(j)]) {
            protocol.GetAxis(static_cast<unsigned>(j))->m_Mode =
                on ? Hardware::AxisModule::AxisMode::ZeroTorque : Hardware::AxisModule::AxisMode::Position;
        }
    }
    m_On = on;
    return CommandResult::Done();
}

} // namespace Corvane
