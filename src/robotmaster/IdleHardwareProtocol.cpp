/*
 * Answers hardware protocol calls as a robot with no modules would: the axis count is 0, so an
 * axis or IO module index is out of range and throws, outputs are dropped and inputs read as
 * false.
 */
#include "robotmaster/IdleHardwareProtocol.h"

#include <stdexcept>

namespace Corvane {

IdleHardwareProtocol::IdleHardwareProtocol() : HardwareProtocol(nullptr) {}

std::shared_ptr<Hardware::AxisModule> IdleHardwareProtocol::GetRobotAxis(unsigned)
{
    throw std::out_of_range("robot axis index out of range");
}

std::shared_ptr<Hardware::DigitalIOModule> IdleHardwareProtocol::GetDigitalIOModule(unsigned)
{
    throw std::out_of_range("digital IO module index out of range");
}

int IdleHardwareProtocol::GetRobotAxisCount() const { return 0; }
bool IdleHardwareProtocol::GetConnectionStatus() const { return false; }
void IdleHardwareProtocol::SetDigitalOutputs(std::array<bool, 64> const&) {}

void IdleHardwareProtocol::GetDigitalInputs(std::array<bool, 64>& inputs) const { inputs.fill(false); }

} // namespace Corvane
