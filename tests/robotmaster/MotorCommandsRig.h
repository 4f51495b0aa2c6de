#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/RobotState.h"
#include "hardware/ExternalAxis.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "motion/IPO.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/HardwareCommandQueue.h"
#include "robotmaster/Jogging.h"
#include "robotmaster/MotorCommands.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/ReferenceAllSequence.h"
#include "robotmaster/RobotConfig.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Test {

// The motor commands with what only they are handed: a jogging without
// external axes, a command queue that nothing runs (a test runs the steps
// itself), a clock the test sets, and the operator messages. The protocol,
// model, working state, configuration, mailbox, main interpreter,
// reference-all sequence and PLC I/O are the test's own; they need not be
// built yet (the rig only keeps references to them).
struct MotorCommandsRig {
    struct Given {
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        std::unique_ptr<Kinematic::RobotKinematic> const& kinematic;
        DataTypes::RobotState& state;
        RobotConfig const& config;
        int const& cycleTimeMS;
        CycleMailbox& mailbox;
        Programs::IPO& main;
        ReferenceAllSequence& referenceAll;
        PlcIO const& plc;
    };

    explicit MotorCommandsRig(Given given)
        : commands{{.protocol = given.protocol,
                    .kinematic = given.kinematic,
                    .state = given.state,
                    .config = given.config,
                    .jogging = jogging,
                    .commands = queue,
                    .clock = clock,
                    .cycleTimeMS = given.cycleTimeMS,
                    .mailbox = given.mailbox,
                    .main = given.main,
                    .referenceAll = given.referenceAll,
                    .plc = given.plc,
                    .messages = messages,
                    .resetExternalVelocities = resetExternal}}
    {
    }

    double maxVelocity[9] = {100, 100, 100, 90, 90, 90, 50, 50, 50};
    Hardware::ExternalAxis axes[3];
    bool defined[3] = {false, false, false};
    std::function<bool(int, float&)> externalVelocity = [](int, float& v) {
        v = 0.0F;
        return false;
    };
    std::function<void()> resetExternal = [] {};
    UserFrameStore frames;
    Jogging jogging{{.jointMaxVelocity = maxVelocity,
                     .externalAxes = axes,
                     .externalAxisDefined = defined,
                     .externalVelocity = externalVelocity,
                     .resetExternalVelocities = resetExternal,
                     .userFrames = frames}};
    HardwareCommandQueue queue{[](std::string const&, std::string const&) {}};
    std::chrono::steady_clock::time_point now{};
    MotorCommands::Clock clock = [this] { return now; };
    OperatorMessageRoute messages;
    MotorCommands commands;
};

} // namespace Corvane::Test
