#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "cri/Frame.h"
#include "cri/SendProgress.h"
#include "cri/SendQueue.h"

namespace Corvane::Cri {

// The transport of one CRI client: a reader thread cuts the client's bytes
// into messages and hands each one to the handler, a writer thread frames
// and sends the queued messages. Every other thread only queues whole
// messages.
//
// Closing: whatever ends the connection (peer gone, read or write failure,
// Fail, RequestStop, Stop) shuts the socket down; the reader's teardown
// then stops and joins the writer and only afterwards closes the
// descriptor, so no byte meant for this client can reach a later one that
// is given the same descriptor number.
class CriConnection {
public:
    struct Settings {
        // Pause of the reader's teardown before the socket closes.
        std::chrono::milliseconds teardownPause{200};
        // Silence inside a begun message that fails the connection.
        std::chrono::milliseconds messageTimeout{1000};
        // A connection that has not completed a message this long after it
        // was accepted is closed, and so is one whose message is not complete
        // this long after its "CRISTART" (however steadily it trickles in).
        std::chrono::milliseconds firstMessageTimeout{5000};
        std::chrono::milliseconds messageDeadline{5000};
        // A client that takes none of the bytes waiting for it this long
        // (the socket's queue for it, however far the kernel's buffers have
        // grown, or a message that makes no progress into the socket) has
        // stopped reading: the connection fails.
        std::chrono::milliseconds sendStallTimeout{5000};
        // Longest sleep of the idle reader and writer: whatever ends a
        // connection also wakes both, this only bounds a missed wake-up.
        std::chrono::milliseconds pollInterval{1000};
        SendQueue::Limits queueLimits;
        // Time base of the deadlines; steady_clock::now when empty.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    // What the connection tells its owner; called on the reader thread
    // unless said otherwise.
    class Handler {
    public:
        virtual ~Handler() = default;
        // One complete message ("CRISTART" through "CRIEND"); an exception
        // ends the connection.
        virtual void OnMessage(std::string_view message) = 0;
        // The connection failed (any thread).
        virtual void OnFailure() = 0;
        // The reader ends: before the teardown pause, once the writer has
        // stopped (the descriptor still open), and once it is closed.
        virtual void OnReaderEnding() = 0;
        virtual void OnWriterStopped() = 0;
        virtual void OnClosed() = 0;
    };

    CriConnection(int socket, Settings settings, Handler& handler);
    // Stops both threads and closes the descriptor.
    ~CriConnection();
    CriConnection(CriConnection const&) = delete;
    CriConnection& operator=(CriConnection const&) = delete;

    void Start();
    // Ends the connection and joins both threads (the descriptor closes in
    // the reader's teardown or at destruction).
    void Stop();
    // Ends the connection from any thread: running off, socket shut down.
    void Fail();
    // Ends the connection after the message being carried out (a client's
    // QUIT).
    void RequestStop();
    // The connection is usable (its reader runs and nothing has failed).
    bool IsRunning() const { return m_Running.load(); }
    // A complete message has come from the client (its first one or later).
    bool HasSpoken() const { return m_Spoken.load(); }

    SendQueue& Queue() { return m_Queue; }
    SendQueue const& Queue() const { return m_Queue; }
    std::chrono::steady_clock::time_point Now() const;

private:
    void ReadLoop();
    void WriteLoop();
    void Teardown();
    // The frame number of a message (its request id, or the next of the
    // connection's counter); none when the text holds a reserved token (it
    // is not sent).
    std::optional<int> FrameNumber(SendQueue::Message const& message);
    // The request id, or the next of the connection's counter.
    int NextNumber(int requestId);
    // Sends the pieces in order; false when that failed (the caller ends the
    // connection).
    bool SendBytes(std::span<std::string_view> pieces);
    // Whether the client takes what its socket holds for it (Drained when
    // the socket cannot say).
    SendProgress::Verdict LookAtClient();
    void ShutdownSocket();
    void CloseSocket();

    Settings const m_Settings;
    Handler& m_Handler;

    std::thread m_ReaderThread;
    std::thread m_WriterThread;
    std::atomic<bool> m_StopRequested{true};
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_WriterStop{false};
    std::atomic<bool> m_Spoken{false};
    // Download lines in one send: at most this many, and together no more
    // bytes than the longest download line unless the first alone is longer,
    // so a reply never waits behind more than one line's worth of bytes
    // (Base64 chunks go one at a time, short text lines many together).
    static constexpr std::size_t LOW_PRIO_BATCH = 64;
    static constexpr std::size_t LOW_PRIO_BATCH_BYTES = 136'536;
    // The normal messages' frames and each download line's head, text and
    // tail.
    static constexpr std::size_t MAX_PIECES = 1 + 3 * LOW_PRIO_BATCH;

    // Writer thread only.
    int m_MessageCounter = 0;
    std::string m_SendBuffer;
    std::array<std::array<char, Frame::HEAD_MAX>, LOW_PRIO_BATCH> m_LineHeads{};
    SendProgress m_Progress;

    // Guards the descriptor against closing while another thread shuts it
    // down.
    mutable std::mutex m_SocketLock;
    int m_SocketFd = -1;

    SendQueue m_Queue;
};

} // namespace Corvane::Cri
