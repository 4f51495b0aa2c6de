#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "robotmaster/ProgramControl.h"
#include "robotmaster/RobotMasterServices.h"

namespace Corvane {

class CycleConfig;
class CycleMailbox;
class HardwareCommandQueue;
class IOCommands;
class MotorCommands;
class PublishedRobotState;
class Referencing;

// What the program control asks of the rest of the robot (its host): what
// a start is refused for (the bus, the referencing, the error text the
// cycle judges, the brake output, a hardware command under way), the
// messages to the display and the clients, and the joint velocities (reset
// by the motor commands, kept and given back on the cycle).
// Threads: the program control's callers' (clients, the loads' workers),
// never the control cycle's.
class ProgramControlHost final : public ProgramControl::Host {
public:
    // The parts need not be built yet: only references are kept.
    struct Parts {
        // Replaced by the robot master's set-up: read through its owner.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        CycleMailbox& mailbox;
        // The cycle's working state (read on the cycle) and the state it
        // published last.
        DataTypes::RobotState const& state;
        PublishedRobotState const& published;
        std::atomic<bool> const& debugMode;
        CycleConfig const& config;
        IOCommands& io;
        Referencing& referencing;
        HardwareCommandQueue const& commands;
        MotorCommands& motors;
        // Its messages route, read when a message goes out.
        RobotMasterServices const& services;
    };

    explicit ProgramControlHost(Parts const& parts);

    ProgramControl::StartChecks CheckStart() override;
    void ToDisplayAndClients(std::string_view text) override;
    void ResetVelocities() override;
    void StoreProgramVelocities() override;
    void RestoreProgramVelocities() override;

private:
    Parts const m_Parts;
};

} // namespace Corvane
