#pragma once

#include "shell/MainCommandCode.h"
#include "shell/MainCommandOperations.h"
#include "foundation/RobotState.h"

namespace Corvane::Shell {

// Executes one main command against the robot master's operations: one row
// per code (whether the jog values are reset first, then the action). Code
// 0 and codes without a row do nothing.
class MainCommandDispatcher {
public:
    // The user frame of a taught linear move: the state's pose is in base
    // coordinates.
    static constexpr char const* TEACH_FRAME = "#base";
    // Frames armed by the first CAN dump request.
    static constexpr unsigned CAN_DUMP_FRAMES = 50;
    // Velocity of a taught joint move: this share of the override.
    static constexpr float TEACH_JOINT_VELOCITY_SHARE = 0.5F;
    static constexpr long TEACH_WAIT_MS = 1000;
    static constexpr char const* BROWSER_WRITE_FILE = "storage01.xml";

    // state: the main loop's copy of the robot state of this pass.
    static void Execute(MainCommandCode const& command, DataTypes::RobotState const& state,
                        MainCommandOperations& operations);

    // True when the code has a row in the table.
    static bool IsKnown(int code);
};

} // namespace Corvane::Shell
