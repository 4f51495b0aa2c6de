/*
 * Judges a connection's reads against its time limits, using only the times the caller passes in.
 * Received and ChunkDone move the start of a silence, ChunkDone and MessageComplete keep the start
 * of the open message, and the checks and Wait measure from these. MessageComplete has to be
 * reported before the ChunkDone of the same read, because ChunkDone dates the message that is left
 * open.
 */
#include "cri/ReadDeadlines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Corvane::Cri {

namespace {

// Time left until `deadline`, rounded up and one millisecond beyond it, so
// that the wait ends after the deadline rather than just before it.
std::chrono::milliseconds Until(ReadDeadlines::TimePoint deadline, ReadDeadlines::TimePoint now)
{
    // With 2.3 ms left the result is 3 + 1 = 4 ms. Check compares strictly, so a wake exactly on
    // the deadline would find nothing due.
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
}

} // namespace

ReadDeadlines::ReadDeadlines(Limits limits, TimePoint connected)
    : m_Limits(limits), m_Connected(connected), m_LastByte(connected)
{
}

ReadDeadlines::Verdict ReadDeadlines::Check(TimePoint now) const
{
    if (m_FirstMessage && now - m_Connected > m_Limits.firstMessageTimeout) {
        return Verdict::NoFirstMessage;
    }
    if (m_MessageBegan && now - *m_MessageBegan > m_Limits.messageDeadline) {
        return Verdict::MessageTooLong;
    }
    return Verdict::Open;
}

ReadDeadlines::Verdict ReadDeadlines::CheckSilence(TimePoint now, bool inMessage) const
{
    return inMessage && now - m_LastByte > m_Limits.messageTimeout ? Verdict::MessageSilent : Verdict::Open;
}

std::chrono::milliseconds ReadDeadlines::Wait(TimePoint now, bool inMessage) const
{
    std::chrono::milliseconds wait =
        inMessage ? std::min(m_Limits.pollInterval, m_Limits.messageTimeout) : m_Limits.pollInterval;
    if (m_FirstMessage) {
        wait = std::min(wait, Until(m_Connected + m_Limits.firstMessageTimeout, now));
    }
    if (m_MessageBegan) {
        wait = std::min(wait, Until(*m_MessageBegan + m_Limits.messageDeadline, now));
    }
    // A deadline already past gives a negative time, which becomes 0 so that the caller goes
    // straight on to its check.
    return std::max(wait, std::chrono::milliseconds(0));
}

void ReadDeadlines::Received(TimePoint now) { m_LastByte = now; }

void ReadDeadlines::MessageComplete()
{
    m_FirstMessage = false;
    // Without this reset a next message in the same read would inherit the old start and run out
    // of time early.
    m_MessageBegan.reset();
}

void ReadDeadlines::ChunkDone(bool inMessage, TimePoint now)
{
    m_LastByte = std::max(m_LastByte, now);
    if (!inMessage) {
        m_MessageBegan.reset();
    } else if (!m_MessageBegan) {
        // Set only when empty, so that further reads of a trickling message do not push its
        // deadline back.
        m_MessageBegan = m_LastByte;
    }
}

std::string ReadDeadlines::Reason(Verdict verdict) const
{
    switch (verdict) {
    case Verdict::NoFirstMessage:
        return "40 (no complete message within " + std::to_string(m_Limits.firstMessageTimeout.count()) +
            " ms of connecting)";
    case Verdict::MessageTooLong:
        return "41 (message not complete within " + std::to_string(m_Limits.messageDeadline.count()) + " ms)";
    case Verdict::MessageSilent:
        return std::string("41 (read failed at body of message), ") + std::strerror(EAGAIN);
    case Verdict::Open:
        break;
    }
    return {};
}

} // namespace Corvane::Cri
