/*
 * Holds the controller's mode in an atomic and the failure reason, a string, under a mutex. The
 * two are not changed as one unit, so the order of the writes decides what another thread can see
 * in between.
 */
#include "robotmaster/ProcessState.h"

#include "foundation/Log.h"
#include "robotmaster/OperatorMessageRoute.h"

namespace Corvane {

ProcessState::ProcessState(OperatorMessageRoute const& messages) : m_Messages(messages) {}

bool ProcessState::SwitchMode(OperationMode from, OperationMode to, OperationMode* found)
{
    OperationMode expected = from;
    // On success expected keeps `from`; on failure it receives the mode in place, so found is
    // right either way.
    bool const switched = m_Mode.compare_exchange_strong(expected, to);
    if (found != nullptr) {
        *found = expected;
    }
    return switched;
}

void ProcessState::SetSeriousFailReason(std::string const& reason)
{
    {
        // The lock ends with this block, so the message route is called without it.
        std::lock_guard<std::mutex> const lock(m_ReasonLock);
        m_Reason = reason;
    }
    if (!reason.empty()) {
        m_Messages.ToClients("Serious Failure " + reason);
    }
}

void ProcessState::EnterSeriousFailure(std::string const& reason)
{
    // Reason first: whoever then reads SeriousFailure finds this reason already stored.
    SetSeriousFailReason(reason);
    m_Mode.store(OperationMode::SeriousFailure);
}

void ProcessState::SetOpModeSeriousFail(std::string const& reason)
{
    Log::instance().addInternal(Logging::FATAL, "Serious failure occured: %s", reason);
    // Mode first here: a reader may see SeriousFailure while the earlier reason is still stored.
    m_Mode.store(OperationMode::SeriousFailure);
    SetSeriousFailReason(reason);
}

std::string ProcessState::SeriousFailReason() const
{
    std::lock_guard<std::mutex> const lock(m_ReasonLock);
    return m_Reason;
}

} // namespace Corvane
