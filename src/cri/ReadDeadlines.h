#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace Corvane::Cri {

// The deadlines of a connection's reader, on the connection's clock: the
// first message must be complete soon after the connection was accepted,
// every message soon after it began (however steadily it trickles in), and
// a begun message may not fall silent. The reader tells what it saw (bytes,
// complete messages) and asks what is due and how long it may wait for the
// socket; nothing here reads a clock or sleeps.
class ReadDeadlines {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Limits {
        // Silence inside a begun message.
        std::chrono::milliseconds messageTimeout{1000};
        // From the accept to the end of the first message.
        std::chrono::milliseconds firstMessageTimeout{5000};
        // From the start of a message to its end.
        std::chrono::milliseconds messageDeadline{5000};
        // Longest wait for the socket.
        std::chrono::milliseconds pollInterval{1000};
    };

    enum class Verdict {
        Open,
        // No message complete within firstMessageTimeout of connecting.
        NoFirstMessage,
        // A message not complete within messageDeadline of its start.
        MessageTooLong,
        // A begun message silent for longer than messageTimeout.
        MessageSilent,
    };

    ReadDeadlines(Limits limits, TimePoint connected);

    // The first-message and whole-message deadlines at `now`.
    Verdict Check(TimePoint now) const;
    // After a wait for the socket that brought nothing: a begun message
    // that has been silent too long.
    Verdict CheckSilence(TimePoint now, bool inMessage) const;
    // How long the reader may wait for the socket at `now` before a
    // deadline needs a look (never negative).
    std::chrono::milliseconds Wait(TimePoint now, bool inMessage) const;

    // Bytes arrived at `now`.
    void Received(TimePoint now);
    // A message was complete.
    void MessageComplete();
    // The bytes of one read are handled, at `now`: a message still open
    // began then unless it began earlier, and a silence begins then. The
    // time spent handling the messages ahead of it in the read is the
    // reader's own, not the client's.
    void ChunkDone(bool inMessage, TimePoint now);

    // The reader's failure text of a verdict ("40 (...)", "41 (...)").
    std::string Reason(Verdict verdict) const;

private:
    Limits const m_Limits;
    TimePoint const m_Connected;
    TimePoint m_LastByte;
    bool m_FirstMessage = true;
    std::optional<TimePoint> m_MessageBegan;
};

} // namespace Corvane::Cri
