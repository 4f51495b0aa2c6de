/*
 * Passes messages from pushing threads to a writer through a normal and a low-priority list, both
 * under one mutex. The writer swaps whole lists out with Take and gives the strings back through
 * Recycle and LowPrioSent, so that their storage can be used again. m_Changed wakes the writer,
 * and m_Woken remembers a push made while it was not waiting. m_LowPrioRoom wakes those who wait
 * for the low-priority backlog to shrink.
 */
#include "cri/SendQueue.h"

#include <algorithm>

namespace Corvane::Cri {

SendQueue::SendQueue() : SendQueue(Limits{}) {}

SendQueue::SendQueue(Limits limits) : m_Limits(limits)
{
    // Reserved up front, so that putting spares back does not allocate while the lock is held.
    m_Spare.reserve(MAX_SPARE);
    m_LowPrioSpare.reserve(MAX_LOW_PRIO_SPARE);
}

SendQueue::PushResult SendQueue::PushLocked(int requestId, std::string text)
{
    // Set for a refused message too, so that the writer wakes and can notice the overflow.
    m_Woken = true;
    // A total of exactly the limit still fits. After one refusal even a small message is refused,
    // whatever room there is by then.
    if (m_Overflowed || m_NormalBytes + text.size() > m_Limits.normalBytes) {
        m_Overflowed = true;
        return PushResult::Full;
    }
    m_NormalBytes += text.size();
    m_Normal.emplace_back(requestId, std::move(text));
    return PushResult::Queued;
}

SendQueue::PushResult SendQueue::Push(int requestId, std::string text)
{
    PushResult result = PushResult::Queued;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        result = PushLocked(requestId, std::move(text));
    }
    // Notified after the lock is released, so that the woken writer does not run into a mutex
    // still held here.
    m_Changed.notify_one();
    return result;
}

SendQueue::PushResult SendQueue::PushCopy(int requestId, std::string_view text)
{
    PushResult const result = PushCopyDeferred(requestId, text);
    Notify();
    return result;
}

// Sets m_Woken but notifies nobody: a writer already waiting may sleep until Notify or its
// timeout, while one that comes later sees the flag.
SendQueue::PushResult SendQueue::PushCopyDeferred(int requestId, std::string_view text)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::string copy;
    if (!m_Spare.empty()) {
        copy = std::move(m_Spare.back());
        m_Spare.pop_back();
    }
    // Overwrites the spare's old text and reuses its storage where that is large enough.
    copy.assign(text);
    return PushLocked(requestId, std::move(copy));
}

void SendQueue::Notify() { m_Changed.notify_one(); }

void SendQueue::Recycle(std::deque<Message>& sent)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (Message& message : sent) {
            if (m_Spare.size() >= MAX_SPARE) {
                break;
            }
            m_Spare.push_back(std::move(message.second));
        }
    }
    // Strings beyond the spare limit are freed here, outside the lock.
    sent.clear();
}

SendQueue::PushResult SendQueue::PushLowPrio(int requestId, std::string text)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Unlike the overflow of normal messages, this refusal is not remembered; the next push is
        // judged by the room there is then.
        if (m_LowPrioBytes + text.size() > m_Limits.lowPrioBytes) {
            return PushResult::Full;
        }
        m_LowPrioBytes += text.size();
        // Counts on after the message is taken: 100 bytes pushed give 100 in both counters, Take
        // sets m_LowPrioBytes to 0, and the backlog falls only with LowPrioSent.
        m_LowPrioBacklog += text.size();
        m_LowPrio.emplace_back(requestId, std::move(text));
        m_Woken = true;
    }
    m_Changed.notify_one();
    return PushResult::Queued;
}

bool SendQueue::TakeLocked(std::deque<Message>& normal, std::deque<Message>& lowPrio)
{
    // A list in which the writer still has unsent messages is left alone, so newer ones wait here
    // and the order is kept.
    if (normal.empty() && !m_Normal.empty()) {
        normal.swap(m_Normal);
        m_NormalBytes = 0;
    }
    if (lowPrio.empty() && !m_LowPrio.empty()) {
        lowPrio.swap(m_LowPrio);
        m_LowPrioBytes = 0;
    }
    return !normal.empty() || !lowPrio.empty();
}

bool SendQueue::Take(std::deque<Message>& normal, std::deque<Message>& lowPrio, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    if (TakeLocked(normal, lowPrio)) {
        return true;
    }
    m_WriterWaits = true;
    // m_Woken may stem from a push whose message an earlier Take already took; the wait then ends
    // at once, and Take can return false before the timeout.
    m_Changed.wait_for(lock, timeout, [this] { return m_Woken; });
    m_WriterWaits = false;
    m_Woken = false;
    return TakeLocked(normal, lowPrio);
}

void SendQueue::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Woken = true;
        m_Closing = true;
    }
    m_Changed.notify_all();
    m_LowPrioRoom.notify_all();
}

void SendQueue::LowPrioSent(std::deque<Message>& sent, std::size_t count)
{
    count = std::min(count, sent.size());
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (std::size_t i = 0; i < count; ++i) {
            // The size is read before the string is moved away below, and the minimum keeps the
            // unsigned backlog from wrapping below zero.
            m_LowPrioBacklog -= std::min(sent[i].second.size(), m_LowPrioBacklog);
            if (m_KeepLowPrioSpares && m_LowPrioSpare.size() < MAX_LOW_PRIO_SPARE) {
                m_LowPrioSpare.push_back(std::move(sent[i].second));
            }
        }
    }
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(count));
    m_LowPrioRoom.notify_all();
}

std::string SendQueue::TakeLowPrioSpare()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Asking for a spare is what makes LowPrioSent start keeping them. The string returned may
    // still hold its old text.
    m_KeepLowPrioSpares = true;
    if (m_LowPrioSpare.empty()) {
        return {};
    }
    std::string spare = std::move(m_LowPrioSpare.back());
    m_LowPrioSpare.pop_back();
    return spare;
}

void SendQueue::DropLowPrioSpares()
{
    // Declared before the lock and so destroyed after it: the strings are freed once the mutex is
    // released.
    std::vector<std::string> spares;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_KeepLowPrioSpares = false;
    spares.swap(m_LowPrioSpare);
}

bool SendQueue::WaitForLowPrioRoom(std::size_t maxBytes, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // Closing ends the wait as well, so the result is worked out again and is true only if there
    // is room.
    m_LowPrioRoom.wait_for(lock, timeout, [&] { return m_LowPrioBacklog <= maxBytes || m_Closing; });
    return m_LowPrioBacklog <= maxBytes;
}

std::size_t SendQueue::LowPrioBacklog() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LowPrioBacklog;
}

bool SendQueue::Overflowed() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Overflowed;
}

std::size_t SendQueue::QueuedBytes() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Messages already taken by the writer are not included, in contrast to LowPrioBacklog.
    return m_NormalBytes + m_LowPrioBytes;
}

bool SendQueue::WriterWaits() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_WriterWaits;
}

} // namespace Corvane::Cri
