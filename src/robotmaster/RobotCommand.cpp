#include "robotmaster/RobotCommand.h"

namespace Corvane {

namespace {

struct CommandTextOf {
    std::string operator()(Commands::ResetAndEnable const&) const { return "ResetAndEnable"; }
    std::string operator()(Commands::SetJointsToZero const&) const { return "SetJointsToZero"; }
    std::string operator()(Commands::ReferenceAll const& c) const
    {
        return c.withProgram ? "ReferenceAll(withProgram)" : "ReferenceAll";
    }
    std::string operator()(Commands::AlignMotors const&) const { return "AlignMotors"; }
};

} // namespace

std::string CommandText(RobotCommand const& command) { return std::visit(CommandTextOf{}, command); }

} // namespace Corvane
