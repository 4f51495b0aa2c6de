// The commands clients hand in as values: each one carried out here, the
// same for every server, key and code.
#include "robotmaster/RobotMaster.h"

#include <variant>

namespace Corvane {

namespace {

// What the robot master does for each command.
struct CommandRun {
    RobotMaster& master;

    CommandResult operator()(Commands::ResetAndEnable const&) const
    {
        master.Reset();
        master.EnableMotors(true);
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::SetJointsToZero const&) const
    {
        master.ResetAllJointsToZero();
        master.Reset();
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::ReferenceAll const& command) const
    {
        // Referencing starts only with the motors on; it would start nothing.
        if (!master.MotorsEnabled().value_or(false)) {
            return CommandResult::Refused("the motors are not enabled");
        }
        master.ReferenceAllJoints(command.withProgram);
        return CommandResult::Accepted();
    }
    CommandResult operator()(Commands::AlignMotors const&) const
    {
        master.AlignMotors();
        return CommandResult::Accepted();
    }
};

} // namespace

CommandResult RobotMaster::Submit(RobotCommand const& command) { return std::visit(CommandRun{*this}, command); }

} // namespace Corvane
