#pragma once

#include <array>
#include <string>

#include "foundation/UserFrame.h"
#include "motion/IPO.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/ProgramBrowser.h"
#include "robotmaster/RobotCommand.h"

namespace Corvane::Shell {

// What the main loop's commands act on: the robot master's commands, the
// operator's program browser, the user frames and the shell's own
// functions. The start-up code binds it to the
// real objects; tests record the calls.
class MainCommandOperations {
public:
    // The robot master's jog motion modes (Commands::SetMotionMode).
    enum MotionType : int { ROBOT_JOINT = 0, ROBOT_CART_BASE = 1, ROBOT_CART_TOOL = 2, PLATFORM = 3 };

    virtual ~MainCommandOperations() = default;

    // Robot master: the commands every client hands in alike.
    virtual CommandResult Submit(RobotCommand const& command) = 0;
    // The robot configuration's FunctionButtonRefAll ("refall" by default).
    virtual std::string FunctionButtonRefAll() const = 0;

    // The operator's program browser: the selection moved, the selected
    // name shown on the pendant, the selected entry opened (a directory
    // entered, or the program's load handed to the robot).
    virtual void ProgShowCntIncrease() = 0;
    virtual void ProgShowCntDecrease() = 0;
    virtual void SendCurrentProgShowName() = 0;
    virtual ProgramBrowser::Opened LoadCurrentDirectoryOrProgram() = 0;

    // User frames; an unknown name throws.
    virtual DataTypes::UserFrame GetUserFrame(std::string const& name) const = 0;

    // The shell: zero the jog values of every source, queue a project save,
    // the orderly shutdowns.
    virtual void ResetJogValues() = 0;
    virtual void QueueUpdateProjectFile() = 0;
    virtual void ShutdownApplication() = 0;
    virtual void ShutdownSystem() = 0;
};

} // namespace Corvane::Shell
