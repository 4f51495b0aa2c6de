/*
 * Keeps process-wide state in one static instance: the reason of a serious failure, messages for
 * clients and display, the display's file name and the running counters. The reason, the display
 * data and the counters have a lock each, and no path here holds two at once. Client messages go
 * straight to a callback if one is set, while display messages wait in a bounded queue until they
 * are fetched.
 */
#include "robotmaster/StateSingleton.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

namespace Corvane {

StateSingleton StateSingleton::m_Instance;

namespace {

// A name that begins with "MyRobots" loses its first two path components.
std::string WithoutMyRobotsFolders(std::string const& name)
{
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (name.rfind("MyRobots", 0) == 0) {
        return StringUtils::TrimTopFolder(StringUtils::TrimTopFolder(name));
    }
    return name;
}

// Adds milliseconds to a remainder and carries one whole minute into the
// counter.
void AddMilliseconds(int& remainderMs, int& minutes, int amount)
{
    remainderMs += amount;
    // One minute at most is carried per call: 59500 plus 700 leaves 200 and adds a minute. The
    // amount must not exceed 60000, or the remainder could stay above a minute.
    if (remainderMs > 59'999) {
        remainderMs -= 60'000;
        ++minutes;
    }
}

} // namespace

void StateSingleton::SetSeriousFailReason(std::string const& reason)
{
    {
        // The lock ends with this block, before the callback runs: a callback that reads the
        // reason back would otherwise lock the same mutex twice.
        std::lock_guard<std::mutex> const lock(m_Instance.m_SeriousFailReasonLock);
        m_Instance.m_SeriousFailReason = reason;
    }
    // An empty reason clears the stored text without sending a message.
    if (!reason.empty() && m_Instance.m_ServerMessageCallback) {
        m_Instance.m_ServerMessageCallback("Serious Failure " + reason);
    }
}

void StateSingleton::SetOpModeSeriousFail(std::string const& reason)
{
    Log::instance().addInternal(Logging::FATAL, "Serious failure occured: %s", reason);
    // Stored before the reason is sent, so a callback that looks at the mode already finds the new
    // one.
    m_Instance.m_OperationMode.store(1);
    SetSeriousFailReason(reason);
}

std::string StateSingleton::GetSeriousFailReason()
{
    std::lock_guard<std::mutex> const lock(m_Instance.m_SeriousFailReasonLock);
    return m_Instance.m_SeriousFailReason;
}

void StateSingleton::ServerSetMessage(std::string const& text)
{
    if (m_Instance.m_ServerMessageCallback) {
        m_Instance.m_ServerMessageCallback(text);
    }
}

void StateSingleton::DisplayAndServerSetMessage(std::string const& text)
{
    ServerSetMessage(text);
    m_Instance.DisplayPushMessage(text);
}

void StateSingleton::DisplayPushMessage(std::string const& text)
{
    std::lock_guard<std::mutex> const lock(m_DisplayLock);
    m_DisplayMessages.push_back(text);
    // When the queue is full the oldest message gives way, so the newest is kept.
    if (m_DisplayMessages.size() > DISPLAY_QUEUE_SIZE) {
        m_DisplayMessages.pop_front();
    }
}

std::string StateSingleton::GetRobotTypeNonTemporary()
{
    return WithoutMyRobotsFolders(m_Instance.m_RobotType);
}

std::string StateSingleton::GetRobotGripperNonTemporary()
{
    return WithoutMyRobotsFolders(m_Instance.m_RobotGripper);
}

bool StateSingleton::DisplayGetMessage(std::string* out)
{
    return DisplayGetMessage(out, std::chrono::steady_clock::now());
}

bool StateSingleton::DisplayGetMessage(std::string* out, std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> const lock(m_DisplayLock);
    if (m_DisplayMessages.empty()) {
        return false;
    }
    *out = m_DisplayMessages.front();
    // The front message is returned again on each poll. The first fetch starts the timer; a later
    // poll more than DISPLAY_MIN_SHOWN after the stored time still returns the message, but
    // removes it and restarts the timer for the next one.
    if (m_DisplayFirstFetch) {
        m_DisplayShownSince = now;
        m_DisplayFirstFetch = false;
    } else if (now - m_DisplayShownSince > DISPLAY_MIN_SHOWN) {
        m_DisplayMessages.pop_front();
        m_DisplayShownSince = now;
    }
    return true;
}

void StateSingleton::DisplaySetFilename(std::string const& name)
{
    std::lock_guard<std::mutex> const lock(m_DisplayLock);
    m_DisplayFileName = name;
    m_DisplayFileNameNew = true;
}

bool StateSingleton::DisplayGetFilename(std::string* out)
{
    std::lock_guard<std::mutex> const lock(m_DisplayLock);
    // A name is handed out once per set, and out stays untouched otherwise. Of two names set
    // between polls, only the later is seen.
    if (!m_DisplayFileNameNew) {
        return false;
    }
    *out = m_DisplayFileName;
    m_DisplayFileNameNew = false;
    return true;
}

int StateSingleton::GetSystemVar(SystemVar v) const
{
    int const index = static_cast<int>(v);
    // Valid indices form two ranges; the check keeps others away from the array, and they answer
    // -1.
    if ((index >= UpTimeComplete && index <= ProgramStartsSession) ||
        (index >= JointDirChangesJ1 && index <= JointDirChangesJ9)) {
        std::lock_guard<std::mutex> const lock(m_CounterLock);
        return m_SystemVars[static_cast<std::size_t>(index)];
    }
    return -1;
}

void StateSingleton::IncreaseSystemVariables(SystemVar v, int amount)
{
    std::lock_guard<std::mutex> const lock(m_CounterLock);
    int const index = static_cast<int>(v);
    switch (index) {
    case UpTimeComplete:
        AddMilliseconds(m_UpTimeCompleteMs, m_SystemVars[UpTimeComplete], amount);
        // The last up time has its own remainder, so it may carry its minute on a different call
        // than the complete one.
        AddMilliseconds(m_UpTimeLastMs, m_SystemVars[UpTimeLast], amount);
        return;
    case UpTimeEnabled:
        AddMilliseconds(m_UpTimeEnabledMs, m_SystemVars[UpTimeEnabled], amount);
        return;
    case UpTimeMotion:
        AddMilliseconds(m_UpTimeMotionMs, m_SystemVars[UpTimeMotion], amount);
        return;
    case ProgramStarts:
        m_SystemVars[ProgramStarts] += amount;
        m_SystemVars[ProgramStartsSession] += amount;
        return;
    default:
        // UpTimeLast and ProgramStartsSession also land here when passed directly and stay
        // unchanged: they grow only with their counterparts above. A joint counter rises by one
        // whatever the amount.
        if (index >= JointDirChangesJ1 && index <= JointDirChangesJ9) {
            ++m_SystemVars[static_cast<std::size_t>(index)];
        }
        return;
    }
}

} // namespace Corvane
