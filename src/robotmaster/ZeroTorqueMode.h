#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "hardware/HardwareProtocol.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/RobotFileSettings.h"

namespace Corvane {

// The zero-torque mode: the joints the robot file lets run without torque
// switch between zero-torque and position mode together.
//
// Threads: Switch on a client's thread (one at a time, as the commands
// come); IsOn from any thread, the control cycle's included (one load).
class ZeroTorqueMode {
public:
    // The robot file's settings in force.
    using RobotFile = std::function<std::shared_ptr<RobotFileSettings const>()>;

    struct Parts {
        // Replaced by the set-up: read through the owner each time.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        RobotFile robotFile;
    };

    explicit ZeroTorqueMode(Parts parts) : m_Parts(std::move(parts)) {}

    // Switches the mode: Done, also when it already is so; Refused, with
    // nothing changed, when the robot file allows it for no joint.
    CommandResult Switch(bool on);
    bool IsOn() const { return m_On.load(); }

private:
    Parts m_Parts;
    std::atomic<bool> m_On{false};
};

} // namespace Corvane
