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
    m_Known = false;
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
            // No state where one was due: the phase is learnt again from
            // the next one.
            m_InWindow = false;
            m_Known = false;
            m_Next = at + m_Period;
        }
        return;
    }
    // The state was published after the look that found none (within two
    // periods: it is the one state since) and by this one.
    bool const bracketed = fresh == 1 && m_Miss && at - *m_Miss <= 2 * m_Period;
    Clock::duration span = m_Period / 2;
    if (bracketed && m_Known) {
        // The publisher's deadlines stay put and its states come late by
        // its run time and its wake-up: an earlier state moves the expected
        // moment to it at once, a later one only an eighth of the way.
        m_Lead = std::chrono::nanoseconds(0);
        Clock::duration const late = Wrapped(*m_Miss - m_Expected);
        m_Expected += late < Clock::duration::zero() ? late : late / 8;
    } else if (bracketed) {
        m_Known = true;
        m_Lead = std::chrono::nanoseconds(0);
        m_Expected = *m_Miss;
        span = std::max<Clock::duration>(span, at - *m_Miss);
    } else if (m_Known && m_Lead < MAX_LEAD_STEPS * m_Step) {
        // Found by the window's first look, so the state came before it:
        // the next window opens earlier.
        m_Lead = m_Lead.count() == 0 ? m_Step : 2 * m_Lead;
    } else {
        // The phase is not known (yet, or no longer): the next period is
        // looked through from now on, which brackets the next state.
        m_Known = false;
        m_Lead = std::chrono::nanoseconds(0);
        m_Expected = at;
        span = m_Period;
    }
    // The state after this one.
    while (m_Expected <= at) {
        m_Expected += m_Period;
    }
    m_Miss.reset();
    m_InWindow = true;
    Clock::time_point const opening = m_Expected - m_Step - m_Lead;
    m_WindowEnd = m_Expected + span;
    m_Next = opening > at ? opening : at + m_Step;
}

StateLookSchedule::Clock::duration StateLookSchedule::Wrapped(Clock::duration offset) const
{
    // Into (-period / 2, period / 2].
    Clock::duration const period = m_Period;
    Clock::duration d = offset % period;
    if (d > period / 2) {
        d -= period;
    } else if (d <= -period / 2) {
        d += period;
    }
    return d;
}

} // namespace Corvane::Apps
