#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Corvane::Cri {

// The two outgoing queues of one client connection: normal messages
// (replies, status, events) and low-priority ones (file download lines).
// Any thread appends whole messages; the connection's writer takes a whole
// queue at a time. Both queues are capped in bytes, so a client that stops
// reading cannot grow the server's memory: a normal message that does not
// fit marks the queue overflowed (the writer then ends the connection), a
// low-priority one is refused and its sender may try again later. Appending
// never waits for the writer.
class SendQueue {
public:
    // (request id or -1, text)
    using Message = std::pair<int, std::string>;

    struct Limits {
        std::size_t normalBytes = 4U << 20;
        std::size_t lowPrioBytes = 4U << 20;
    };

    enum class PushResult { Queued, Full };

    SendQueue();
    explicit SendQueue(Limits limits);

    PushResult Push(int requestId, std::string text);
    // A low-priority text goes out as it is: its producer has made sure it
    // holds no frame token and no 0 byte (a normal one is checked and cut by
    // the writer).
    PushResult PushLowPrio(int requestId, std::string text);
    // A normal message copied into a string that a sent message left for
    // reuse (Recycle), so a steady stream of messages allocates nothing.
    PushResult PushCopy(int requestId, std::string_view text);
    // The same without waking the writer: Notify must follow (a publisher
    // of several queues queues on each first, then wakes them all).
    PushResult PushCopyDeferred(int requestId, std::string_view text);
    // Wakes the writer for what was queued.
    void Notify();
    // For the writer: keeps the strings of the sent messages for reuse,
    // then empties `sent`.
    void Recycle(std::deque<Message>& sent);

    // For the writer: moves everything queued into `normal` when that is
    // empty, and into `lowPrio` when that is empty. When both stay empty,
    // waits up to `timeout` for a message or Wake. True when either holds a
    // message afterwards.
    bool Take(std::deque<Message>& normal, std::deque<Message>& lowPrio, std::chrono::milliseconds timeout);
    // Ends a waiting Take or WaitForLowPrioRoom at once (closing).
    void Wake();

    // For the writer: the first `count` messages of `sent` have gone into
    // the socket. Takes them off the backlog and out of `sent`, and, while
    // the producer takes spares, keeps the strings of up to
    // MAX_LOW_PRIO_SPARE of them for it.
    void LowPrioSent(std::deque<Message>& sent, std::size_t count);
    // For the producer of low-priority messages: a string a sent message
    // left (its old text still in it, its capacity kept), or an empty one,
    // so a long download writes its lines into the same few buffers. From
    // now on sent strings are kept.
    std::string TakeLowPrioSpare();
    // Frees the strings kept for the producer, and those of the messages
    // still to be sent go when they are sent (its download is over).
    void DropLowPrioSpares();
    // For a producer of low-priority messages: waits up to `timeout` until
    // no more than `maxBytes` of low-priority messages wait to be sent
    // (queued or taken by the writer but not yet sent); never waits once
    // Wake was called. True when there is room.
    bool WaitForLowPrioRoom(std::size_t maxBytes, std::chrono::milliseconds timeout);
    // Bytes of low-priority messages queued or taken but not yet sent.
    std::size_t LowPrioBacklog() const;
    // The most bytes of low-priority messages queued at once.
    std::size_t LowPrioLimit() const { return m_Limits.lowPrioBytes; }

    // A normal message did not fit.
    bool Overflowed() const;
    std::size_t QueuedBytes() const;
    // The writer waits in Take for a message or a wake-up: whatever is
    // queued now without Notify stays queued until one comes.
    bool WriterWaits() const;

private:
    bool TakeLocked(std::deque<Message>& normal, std::deque<Message>& lowPrio);
    PushResult PushLocked(int requestId, std::string text);

    static constexpr std::size_t MAX_SPARE = 8;
    static constexpr std::size_t MAX_LOW_PRIO_SPARE = 2;

    Limits const m_Limits;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::condition_variable m_LowPrioRoom;
    std::deque<Message> m_Normal;
    std::deque<Message> m_LowPrio;
    std::size_t m_NormalBytes = 0;
    std::size_t m_LowPrioBytes = 0;
    std::size_t m_LowPrioBacklog = 0;
    // Set by Wake: producers waiting for room no longer wait.
    bool m_Closing = false;
    bool m_Overflowed = false;
    bool m_Woken = false;
    bool m_WriterWaits = false;
    std::vector<std::string> m_Spare;
    std::vector<std::string> m_LowPrioSpare;
    bool m_KeepLowPrioSpares = false;
};

} // namespace Corvane::Cri
