/*
 * Keeps one client's state in atomics without a lock, so what holds between two fields rests on
 * the order of their writes and reads. ResetWatchdog arms the watchdog and GetJogValues judges it
 * by the clock; SetRequest leaves a command that TakeRequest picks up and clears.
 */
#include "cri/CriSession.h"

namespace Corvane::Cri {

CriSession::CriSession(std::chrono::milliseconds jogWatchdog, Clock clock)
    : m_JogWatchdog(jogWatchdog), m_Clock(std::move(clock))
{
}

std::chrono::steady_clock::time_point CriSession::Now() const
{
    return m_Clock ? m_Clock() : std::chrono::steady_clock::now();
}

CriSession::Watchdog CriSession::GetJogValues(std::array<float, JOG_VALUES>& out)
{
    // Before the first ALIVEJOG (0) and after the end (-1) it rests; armed,
    // it counts the time since the last ALIVEJOG, not the calls.
    Watchdog result = Watchdog::Resting;
    if (m_WatchdogCounter.load() > 0) {
        std::chrono::steady_clock::duration const silent =
            Now().time_since_epoch() - std::chrono::steady_clock::duration(m_LastAlive.load());
        result = Watchdog::Alive;
        // Silence of exactly m_JogWatchdog still counts as alive.
        if (silent > m_JogWatchdog) {
            int armed = m_WatchdogCounter.load();
            // Reported once, also when two threads look at the same time.
            result = armed > 0 && m_WatchdogCounter.compare_exchange_strong(armed, -1) ? Watchdog::Expired
                                                                                       : Watchdog::Resting;
            // Done before the copy below, so the call that finds the expiry already hands out
            // zeros.
            ResetJogValues();
        }
    }
    for (std::size_t i = 0; i < JOG_VALUES; ++i) {
        out[i] = m_ReceivedJogValues[i].load();
    }
    return result;
}

void CriSession::ResetJogValues()
{
    for (auto& value : m_ReceivedJogValues) {
        value.store(0.0F);
    }
}

void CriSession::ResetWatchdog()
{
    // Time before counter: a thread that sees the watchdog armed must not judge it by an older
    // time and expire it at once.
    m_LastAlive.store(Now().time_since_epoch().count());
    m_WatchdogCounter.store(WATCHDOG_ARMED);
}

void CriSession::EndWatchdog() { m_WatchdogCounter.store(-1); }

void CriSession::SetJogValue(std::size_t axis, float value)
{
    if (axis < JOG_VALUES) {
        m_ReceivedJogValues[axis].store(value);
    }
}

// The exchange returns the old passive flag: for an active session, SetActive(false) swaps false
// for true and returns true; repeated, it returns false.
bool CriSession::SetActive(bool active) { return m_Passive.exchange(!active) != !active; }

void CriSession::SetRequest(int code, int parameter)
{
    m_RequestParameter.store(parameter);
    m_RequestCode.store(code);
}

void CriSession::SetRequestCode(int code) { m_RequestCode.store(code); }

CriSession::PendingRequest CriSession::TakeRequest()
{
    PendingRequest request;
    request.code = m_RequestCode.exchange(0);
    request.parameter = m_RequestParameter.load();
    request.value = m_RequestValue.load();
    return request;
}

} // namespace Corvane::Cri
