#include "apps/StateLookSchedule.h"

#include <algorithm>

namespace Corvane::Apps {

StateLookSchedule::StateLookSchedule(std::chrono::nanoseconds period, Clock::time_point now)
    : m_Period(std::max(period, std::chrono::nanoseconds(1))),
      m_Step(std::clamp(m_Period / STEP_DIVISOR, MIN_STEP, MAX_STEP)), m_Next(now + m_Period)
{
}

void StateLookSchedule::Restart(Clock::time_point now)
{
    m_InWindow = false;
    m_Miss.reset();
    m_Lead = std::chrono::nanoseconds(0);
    m_Next = now + m_Period;
}

void StateLookSchedule::Looked(Clock::time_point at, std::uint64_t fresh)
{
    if (fresh == 0) {
        m_Miss = at;
        if (m_InWindow && at < m_WindowEnd) {
            // On the window's grid; a look held up goes on a step later.
            m_Next = std::max(m_Next + m_Step, at + m_Step / 2);
        } else {
            m_InWindow = false;
            m_Next = at + m_Period;
        }
        return;
    }
    // The state was published after the look that found none (within two
    // periods: it is the one state since) and by this one.
    bool const bracketed = fresh == 1 && m_Miss && at - *m_Miss <= 2 * m_Period;
    Clock::time_point opening;
    Clock::duration span = m_Period;
    if (bracketed) {
        m_Lead = std::chrono::nanoseconds(0);
        opening = *m_Miss + m_Period - m_Step;
        span = std::max<Clock::duration>(m_Period, at - *m_Miss);
    } else {
        m_Lead = m_Lead.count() == 0 ? m_Step : std::min(2 * m_Lead, m_Period / 2);
        opening = at + m_Period - m_Step - m_Lead;
    }
    m_Miss.reset();
    m_InWindow = true;
    // Long enough to take the next state wherever the bracket had it.
    m_WindowEnd = opening + m_Step + m_Lead + span;
    m_Next = opening > at ? opening : at + m_Step;
}

} // namespace Corvane::Apps
