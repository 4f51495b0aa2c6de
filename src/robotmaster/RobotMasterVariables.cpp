// Program variables written by clients (ClientVariables queues and applies
// them): how a client waits for its write and learns its verdict.

#include <algorithm>

#include "robotmaster/ProcessState.h"
#include "robotmaster/RobotParts.h"

namespace Corvane {

RobotOperations::VariableWriteResult RobotMaster::WriteVariable(VariableWrite const& write, std::uint64_t* ticket)
{
    return m_Parts->m_ClientVariables.Queue(write, ticket);
}

bool RobotMaster::WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const
{
    // A cycle that skips its steps (set-up not finished, the hardware held,
    // a serious failure, the CAN bridge) applies nothing: no wait for it.
    if (m_Parts->m_HoldHardware.load() > 0 || m_Parts->m_Services.process->Mode() != OperationMode::Normal) {
        return m_Parts->m_ClientVariables.Applied() >= ticket;
    }
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (m_Parts->m_ClientVariables.Applied() < ticket) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return false;
        }
        WaitForNewRobotState(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

CommandResult RobotMaster::VariableWriteOutcome(std::uint64_t ticket, std::chrono::milliseconds timeout) const
{
    if (!WaitForVariableWrite(ticket, timeout)) {
        return CommandResult::Accepted();
    }
    if (m_Parts->m_ClientVariables.Refused(ticket)) {
        return CommandResult::Refused("variable_not_known");
    }
    return CommandResult::Done();
}

} // namespace Corvane
