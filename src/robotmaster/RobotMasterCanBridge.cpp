#include "hardware/CANInterface.h"
#include "robotmaster/OperationMode.h"
#include "robotmaster/RobotParts.h"

namespace Corvane {

RobotOperations::CanBridgeSwitch RobotMaster::EnterCanBridge()
{
    ProcessState& process = *m_Parts->m_Services.process;
    if (process.Mode() == OperationMode::SeriousFailure) {
        return CanBridgeSwitch::SeriousFailure;
    }
    m_Parts->m_MotorCommands.EnableMotors(false);
    // On the cycle, before its exchange: no cycle is on the bus while the
    // mode changes, and every later cycle sees the bridge before it exchanges.
    bool seriousFailure = false;
    m_Parts->m_Mailbox.RunOnCycle("EnterCanBridge", [&seriousFailure, &process] {
        OperationMode found = OperationMode::Normal;
        seriousFailure = !process.SwitchMode(OperationMode::Normal, OperationMode::CanBridge, &found) &&
            found == OperationMode::SeriousFailure;
    });
    // The live view shows the bridge to whoever this client tells next.
    PublishLive();
    return seriousFailure ? CanBridgeSwitch::SeriousFailure : CanBridgeSwitch::On;
}

bool RobotMaster::LeaveCanBridge()
{
    bool left = false;
    {
        // A frame being written goes out before the cycle may use the bus again.
        std::lock_guard<std::mutex> bridge(m_Parts->m_CanBridgeLock);
        left = m_Parts->m_Services.process->SwitchMode(OperationMode::CanBridge, OperationMode::Normal);
    }
    PublishLive();
    return left;
}

RobotOperations::CanBridgeWrite RobotMaster::WriteCanBridgeFrame(int identifier, int length,
                                                                 std::array<std::uint8_t, 8> const& data)
{
    std::lock_guard<std::mutex> bridge(m_Parts->m_CanBridgeLock);
    if (m_Parts->m_Services.process->Mode() != OperationMode::CanBridge) {
        return CanBridgeWrite::NotInBridgeMode;
    }
    Hardware::CANInterface* const bus = m_Parts->m_Protocol ? m_Parts->m_Protocol->m_Can.get() : nullptr;
    if (bus == nullptr) {
        return CanBridgeWrite::NoBus;
    }
    bus->WriteMessage(Hardware::CanId(identifier), length, data.data());
    return CanBridgeWrite::Written;
}

} // namespace Corvane
