#include "robotmaster/StateSingleton.h"

#include "foundation/Log.h"

namespace Corvane {

StateSingleton StateSingleton::m_Instance;

void StateSingleton::SetSeriousFailReason(std::string const& reason)
{
    {
        std::lock_guard<std::mutex> const lock(m_Instance.m_SeriousFailReasonLock);
        m_Instance.m_SeriousFailReason = reason;
    }
    if (!reason.empty() && m_Instance.m_ServerMessageCallback) {
        m_Instance.m_ServerMessageCallback("Serious Failure " + reason);
    }
}

void StateSingleton::SetOpModeSeriousFail(std::string const& reason)
{
    Log::instance().addInternal(Logging::FATAL, "Serious failure occured: %s", reason);
    m_Instance.m_OperationMode.store(1);
    SetSeriousFailReason(reason);
}

std::string StateSingleton::GetSeriousFailReason()
{
    std::lock_guard<std::mutex> const lock(m_Instance.m_SeriousFailReasonLock);
    return m_Instance.m_SeriousFailReason;
}

} // namespace Corvane
