/*
 * Two independent hand-overs to a polling reader share one mutex: a bounded line of display texts,
 * the front one repeated on each poll until its time is up, and a file name given out once per
 * setting.
 */
#include "robotmaster/PendantMessageQueue.h"

#include <utility>

namespace Corvane {

PendantMessageQueue::PendantMessageQueue(Clock clock) : m_Clock(std::move(clock)) {}

void PendantMessageQueue::Push(std::string const& text)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    m_Messages.push_back(text);
    // With ten texts waiting, an eleventh drops the front one, even if it is on display.
    if (m_Messages.size() > QUEUE_SIZE) {
        m_Messages.pop_front();
    }
}

bool PendantMessageQueue::Take(std::string* out)
{
    return Take(out, m_Clock ? m_Clock() : std::chrono::steady_clock::now());
}

bool PendantMessageQueue::Take(std::string* out, std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    if (m_Messages.empty()) {
        return false;
    }
    *out = m_Messages.front();
    if (m_FirstFetch) {
        m_ShownSince = now;
        // Strictly longer: a poll exactly 500'999'999 ns after m_ShownSince neither removes the
        // text nor restarts the time.
        m_FirstFetch = false;
    } else if (now - m_ShownSince > MIN_SHOWN) {
        m_Messages.pop_front();
        m_ShownSince = now;
    }
    return true;
}

void PendantMessageQueue::SetFilename(std::string const& name)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    m_FileName = name;
    m_FileNameNew = true;
}

bool PendantMessageQueue::TakeFilename(std::string* out)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    if (!m_FileNameNew) {
        return false;
    }
    *out = m_FileName;
    m_FileNameNew = false;
    return true;
}

} // namespace Corvane
