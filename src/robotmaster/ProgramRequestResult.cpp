/*
 * Turns an interpreter's answer into the command result a client gets, with the caller's failure
 * text taking precedence over the standard text of the result.
 */
#include "robotmaster/ProgramRequestResult.h"

namespace Corvane {

CommandResult ProgramRequestResult(Motion::IpoResult result, std::string_view failure)
{
    using Motion::IpoResult;
    // Used only by the Busy, InvalidParams and Refused answers; Done and Accepted carry no reason.
    std::string_view const reason = failure.empty() ? std::string_view(Motion::ResultText(result)) : failure;
    switch (result) {
    case IpoResult::Ok:
    case IpoResult::DirectoryChanged:
        return CommandResult::Done();
    case IpoResult::StartsAfterStop:
    case IpoResult::LoadContinues:
        return CommandResult::Accepted();
    case IpoResult::LoadInProgress:
        return CommandResult::Busy(reason);
    case IpoResult::BlankInFileName:
    case IpoResult::OutsideProgramDirectory:
        return CommandResult::InvalidParams(reason);
    case IpoResult::NoProgram:
    case IpoResult::ProgramRunning:
    case IpoResult::LoadRefused:
    case IpoResult::NotDeleted:
    case IpoResult::RobotMoving:
    case IpoResult::LoadFailed:
        // These leave the switch for the Refused below, as would a value that no case names.
        break;
    }
    return CommandResult::Refused(reason);
}

} // namespace Corvane
