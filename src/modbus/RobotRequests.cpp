/*
 * Turns commands for the robot into the number a Modbus reply needs: 0 for the normal reply,
 * otherwise an exception code. Run submits one command, logs a refusal and maps the result through
 * ExceptionCode; RunAll and StartProgram build on it. The functions keep no state of their own, so
 * what happens depends on the robot or hooks passed in.
 */
#include "modbus/RobotRequests.h"

#include <modbus/modbus.h>

#include "foundation/Log.h"

namespace Corvane::Modbus {

int RobotRequests::ExceptionCode(CommandResult const& result)
{
    switch (result.kind()) {
    case CommandResult::Kind::Done:
    case CommandResult::Kind::Accepted:
        return 0;
    case CommandResult::Kind::InvalidParams:
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case CommandResult::Kind::Busy:
        return MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
    case CommandResult::Kind::Refused:
        // Leaves the switch for the failure code below, which also catches a kind that has no case
        // here.
        break;
    }
    return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
}

int RobotRequests::Run(RobotOperations& robot, RobotCommand const& command)
{
    CommandResult const result = robot.Submit(command);
    if (!result.Succeeded()) {
        Log::instance().addInternal(Logging::WARN, "Modbus: %s refused: %s", CommandText(command), result.reason());
    }
    return ExceptionCode(result);
}

int RobotRequests::RunAll(RobotOperations& robot, std::vector<RobotCommand> const& commands)
{
    int code = 0;
    for (RobotCommand const& command : commands) {
        // Once a command has failed, the later ones are submitted directly, without Run's log
        // line. With results 0, 6, 4 the first two go through Run, the third only through Submit,
        // and 6 is returned. An empty list gives 0.
        int const result = code == 0 ? Run(robot, command) : ExceptionCode(robot.Submit(command));
        if (code == 0) {
            code = result;
        }
    }
    return code;
}

int RobotRequests::StartProgram(RobotOperations& robot)
{
    Log::addInfo("Modbus: Start program requested");
    // The robot master also shows why it did not start.
    return Run(robot, Commands::StartProgram{});
}

void RobotRequests::SaveProject(ProcessHooks const& hooks)
{
    if (!hooks.SaveProject()) {
        Log::addError("Modbus: Could not save project, no project manager");
    }
}

} // namespace Corvane::Modbus
