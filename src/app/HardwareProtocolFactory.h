#pragma once

#include <functional>
#include <memory>

#include "hardware/CANInterface.h"
#include "hardware/HardwareProtocol.h"
#include "robotmaster/RobotMasterServices.h"

namespace Corvane::App {

// The hardware protocol the robot configuration file names, built for the
// robot master: the simulation (in simulation, whatever the file names), the
// module protocol in version 2 or 3, or the CANopen protocol in one of its
// profiles. As the robot master's own CreateProtocol, except that the
// protocols' hardware services carry the process's orderly shutdown: a
// shutdown request of the main board runs shutdownSystem.
class HardwareProtocolFactory {
public:
    explicit HardwareProtocolFactory(std::function<void(bool)> shutdownSystem);

    // Null for Unknown (the robot master then reports the type).
    std::unique_ptr<Hardware::HardwareProtocol> Create(ProtocolKind kind,
                                                       std::shared_ptr<Hardware::CANInterface> bus) const;

private:
    std::function<void(bool)> m_ShutdownSystem;
};

} // namespace Corvane::App
