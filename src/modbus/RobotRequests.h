#pragma once

#include "modbus/ProcessHooks.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/RobotCommand.h"
#include "robotmaster/RobotOperations.h"

#include <vector>

namespace Corvane::Modbus {

// The requests to the robot that more than one kind of write makes, each
// with the reply the PLC gets from what became of it.
class RobotRequests {
public:
    // The reply a PLC's command gets from what became of it: 0 (the normal
    // reply) when the robot carried it out or took it; else the exception
    // code: 3 (illegal data value) for a command out of range, 4 (server
    // device failure) for one the robot's state refuses, 6 (server device
    // busy) for one the robot could not take now.
    static int ExceptionCode(CommandResult const& result);
    // Hands a command to the robot; a refusal is logged. The exception code.
    static int Run(RobotOperations& robot, RobotCommand const& command);
    // Hands each command to the robot in turn, the later ones also after a
    // refusal; the first refusal is logged. The first refusal's exception
    // code (0 when none was refused).
    static int RunAll(RobotOperations& robot, std::vector<RobotCommand> const& commands);
    // Starts the main program: a start the robot's state or the interpreter
    // refuses is answered with exception 4, one it could not take now
    // (a load under way, the cycle) with 6.
    static int StartProgram(RobotOperations& robot);
    // A debounced project save; a missing project is logged.
    static void SaveProject(ProcessHooks const& hooks);
};

} // namespace Corvane::Modbus
