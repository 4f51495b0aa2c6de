/*
 * Carries messages over one socket with two threads. The reader polls the socket, feeds the
 * received bytes to a FrameReader and runs the handler on its own thread for each complete
 * message. The writer takes batches from the send queue, frames them and hands them to the kernel
 * in one gathered send. Both watch the same stop flags, and shutting the socket down is what gets
 * the other thread out of its wait. The reader's teardown ends the connection: it joins the
 * writer, closes the descriptor and reports each stage to the handler.
 */
#include "cri/CriConnection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "cri/Frame.h"
#include "cri/FrameReader.h"
#include "cri/ReadDeadlines.h"
#include "foundation/Log.h"

namespace Corvane::Cri {

namespace {

constexpr std::size_t READ_CHUNK = 4096;

std::string SystemError(int error) { return std::strerror(error); }

// Joins a thread unless it is the calling one (a connection released on
// its own thread).
void JoinUnlessSelf(std::thread& thread)
{
    // False for a thread that never started and for one already joined, so Stop can follow a
    // Teardown that has joined the writer.
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

} // namespace

// The parameter is moved from first, so the later initialisers read m_Settings; it has to be
// declared ahead of m_Progress and m_Queue in the class.
CriConnection::CriConnection(int socket, Settings settings, Handler& handler)
    : m_Settings(std::move(settings)), m_Handler(handler), m_Progress(m_Settings.sendStallTimeout), m_SocketFd(socket),
      m_Queue(m_Settings.queueLimits)
{
}

CriConnection::~CriConnection()
{
    Stop();
    // A connection whose threads never ran still owns its socket.
    CloseSocket();
}

// A supplied clock moves the deadlines and stall checks, while the poll timeouts and the teardown
// pause still pass in real time.
std::chrono::steady_clock::time_point CriConnection::Now() const
{
    return m_Settings.clock ? m_Settings.clock() : std::chrono::steady_clock::now();
}

void CriConnection::Start()
{
    // Both flags are set before either thread exists: a reader that saw m_Running false would skip
    // its loop and go straight to the teardown.
    m_StopRequested.store(false);
    m_Running.store(true);
    // The writer first: the reader's teardown joins it, so its thread object
    // is complete before the reader runs.
    m_WriterThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "cri-writer");
        WriteLoop();
    });
    m_ReaderThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "cri-reader");
        ReadLoop();
    });
}

// Waits for the reader first, because its teardown still uses and joins the writer. The steps
// after that matter when the reader never ran, or when Stop is called on the reader thread itself,
// which is then detached instead of joined.
void CriConnection::Stop()
{
    m_StopRequested.store(true);
    ShutdownSocket();
    JoinUnlessSelf(m_ReaderThread);
    m_Running.store(false);
    m_WriterStop.store(true);
    m_Queue.Wake();
    JoinUnlessSelf(m_WriterThread);
}

// Joins nothing, so either thread may call it on itself. The shutdown makes the reader see the end
// of the stream, and it may then report OnFailure once more, so the handler has to bear repeated
// calls.
void CriConnection::Fail()
{
    m_Running.store(false);
    m_Handler.OnFailure();
    ShutdownSocket();
    m_Queue.Wake();
}

// Sets flags without waking anyone. Called from within OnMessage, it makes the reader leave right
// after that message; a thread asleep in a wait notices when the wait ends.
void CriConnection::RequestStop()
{
    m_Running.store(false);
    m_StopRequested.store(true);
}

// Shutdown wakes a thread waiting on the socket but keeps the descriptor number reserved, so that
// thread cannot hit an unrelated file that reused it. The lock keeps this from overlapping with
// the close.
void CriConnection::ShutdownSocket()
{
    std::lock_guard<std::mutex> lock(m_SocketLock);
    if (m_SocketFd >= 0) {
        ::shutdown(m_SocketFd, SHUT_RDWR);
    }
}

void CriConnection::CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_SocketLock);
    if (m_SocketFd < 0) {
        return;
    }
    if (::close(m_SocketFd) != 0) {
        Log::instance().addInternal(Logging::ERROR, "Error while closing socket: %s", SystemError(errno));
    }
    // Cleared even when close reported an error, since Linux has released the number by then and a
    // second close could hit another file. It also makes the destructor's call after a teardown do
    // nothing.
    m_SocketFd = -1;
}

void CriConnection::ReadLoop()
{
    FrameReader frames;
    // Both the reason and the exit condition: any non-empty text ends the loop. It stays empty
    // when only the flags ended it, and then no failure is reported.
    std::string failure;
    ReadDeadlines::Limits limits;
    limits.messageTimeout = m_Settings.messageTimeout;
    limits.firstMessageTimeout = m_Settings.firstMessageTimeout;
    limits.messageDeadline = m_Settings.messageDeadline;
    limits.pollInterval = m_Settings.pollInterval;
    ReadDeadlines deadlines(limits, Now());
    char chunk[READ_CHUNK];
    try {
        while (m_Running.load() && !m_StopRequested.load() && failure.empty()) {
            auto const due = deadlines.Check(Now());
            if (due != ReadDeadlines::Verdict::Open) {
                failure = deadlines.Reason(due);
                break;
            }
            pollfd ready{m_SocketFd, POLLIN, 0};
            auto const wait = deadlines.Wait(Now(), frames.InMessage());
            int const polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
            // Covers a timeout as well as an interrupted poll. The reason is empty while the
            // silence is still within its limit, and the loop goes on.
            if (polled <= 0) {
                failure = deadlines.Reason(deadlines.CheckSilence(Now(), frames.InMessage()));
                continue;
            }
            // Does not block even if the data poll announced is gone; EAGAIN just leads back to
            // the deadline checks.
            ssize_t const received = ::recv(m_SocketFd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (received <= 0) {
                if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                std::string const reason = received == 0 ? std::string("end of stream") : SystemError(errno);
                failure = (frames.InMessage() ? "41 (read failed at body of message), "
                                              : "40 (read failed at head of message), ") +
                    reason;
                break;
            }
            deadlines.Received(Now());
            // One chunk may end one message and begin the next, so the reader state carries over
            // from byte to byte and from chunk to chunk.
            for (ssize_t i = 0; i < received; ++i) {
                switch (frames.Feed(chunk[i])) {
                case FrameReader::Result::Message:
                    deadlines.MessageComplete();
                    m_Spoken.store(true);
                    // Runs the request right here, so no further input is read until it returns.
                    // An exception from it reaches the catch below and ends the connection.
                    m_Handler.OnMessage(frames.Message());
                    break;
                case FrameReader::Result::Overflow:
                    Log::addWarn("CRI-Server: Read buffer filled without CRIEND token, skipping message");
                    break;
                case FrameReader::Result::None:
                    break;
                }
                // Looked at after each byte, so that messages behind one that ended the connection
                // are not carried out, even if they came in the same chunk.
                if (!m_Running.load() || m_StopRequested.load()) {
                    break;
                }
            }
            deadlines.ChunkDone(frames.InMessage(), Now());
        }
    } catch (std::exception const& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        m_Running.store(false);
        // A client that closes between two messages has simply left.
        // A reset counts too: a client that closes with part of the status
        // stream still unread resets the connection.
        bool const left = failure == "40 (read failed at head of message), end of stream" ||
            failure == "40 (read failed at head of message), " + SystemError(ECONNRESET);
        Log::instance().addInternal(left ? Logging::INFO : Logging::ERROR, "CRIServer read error %s", failure);
        m_Handler.OnFailure();
    }
    Teardown();
}

// The order matters: the descriptor is closed only after the writer is joined, as the writer uses
// it without the lock. No member is touched after OnClosed, so a handler may release the
// connection there.
void CriConnection::Teardown()
{
    m_Running.store(false);
    m_Handler.OnReaderEnding();
    // Replies queued by the last requests still go out meanwhile.
    std::this_thread::sleep_for(m_Settings.teardownPause);
    ShutdownSocket();
    m_WriterStop.store(true);
    m_Queue.Wake();
    JoinUnlessSelf(m_WriterThread);
    m_Handler.OnWriterStopped();
    CloseSocket();
    m_Handler.OnClosed();
}

void CriConnection::WriteLoop()
{
    std::deque<SendQueue::Message> normal;
    std::deque<SendQueue::Message> lowPrio;
    try {
        while (!m_StopRequested.load() && !m_WriterStop.load()) {
            bool const taken = m_Queue.Take(normal, lowPrio, m_Settings.pollInterval);
            // Also while nothing new is queued: the kernel may hold
            // megabytes a client that reads nothing never takes.
            if (LookAtClient() == SendProgress::Verdict::Stalled) {
                Log::addError("CRI-Server: Client does not read its messages, closing connection");
                Fail();
                break;
            }
            if (!taken) {
                continue;
            }
            if (m_Queue.Overflowed()) {
                Log::addError("CRI-Server: Client does not read its messages, closing connection");
                Fail();
                break;
            }
            // Every normal message taken, then the download lines taken, as
            // many as one send carries, in one send; each download line goes
            // from its own string, uncopied.
            m_SendBuffer.clear();
            for (auto const& message : normal) {
                // A message that cannot be framed is left out and the rest of the batch still
                // goes.
                if (std::optional<int> const number = FrameNumber(message)) {
                    Frame::Append(*number, message.second, m_SendBuffer);
                }
            }
            m_Queue.Recycle(normal);
            std::array<std::string_view, MAX_PIECES> pieces{};
            std::size_t used = 0;
            pieces[used++] = m_SendBuffer;
            std::size_t lines = 0;
            std::size_t lineBytes = 0;
            for (; lines < lowPrio.size() && lines < LOW_PRIO_BATCH; ++lines) {
                std::string const& text = lowPrio[lines].second;
                // The first line goes whatever its size, or an oversized one would never leave.
                // With a limit of 100 bytes, lines of 60 and 50 make 110, so the second waits for
                // a later round.
                if (lines > 0 && lineBytes + text.size() > LOW_PRIO_BATCH_BYTES) {
                    break;
                }
                lineBytes += text.size();
                // Each line has a head buffer of its own, because the pieces only point to it and
                // must stay intact until the send is over.
                char* const head = m_LineHeads[lines].data();
                pieces[used++] = std::string_view(head, Frame::Head(NextNumber(lowPrio[lines].first), head));
                pieces[used++] = text;
                pieces[used++] = Frame::TAIL;
            }
            if (!m_WriterStop.load() && !SendBytes(std::span(pieces.data(), used))) {
                Fail();
            }
            m_SendBuffer.clear();
            if (lines > 0) {
                // Passes the count, since lowPrio may hold more lines than this send carried.
                m_Queue.LowPrioSent(lowPrio, lines);
            }
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "CRIServer write error %s", std::string(e.what()));
    }
    // Also reached after an exception: the shutdown then wakes the reader, which does the
    // teardown.
    m_Running.store(false);
    ShutdownSocket();
}

// The token check comes before the number is drawn, so a dropped message leaves no gap in the
// count. Download lines bypass this check; the download code looks for tokens before it queues
// them.
std::optional<int> CriConnection::FrameNumber(SendQueue::Message const& message)
{
    if (Frame::HasReservedToken(message.second)) {
        Log::instance().addInternal(
            Logging::ERROR, "CRI-Server: Could not send message to CRI client, it contains a reserved token: %s",
            message.second);
        return std::nullopt;
    }
    return NextNumber(message.first);
}

int CriConnection::NextNumber(int requestId)
{
    if (requestId >= 0) {
        return requestId;
    }
    int const number = m_MessageCounter;
    // The counter runs from 0 to 999 and then starts again at 0; messages that carry a request id
    // do not advance it.
    m_MessageCounter = (m_MessageCounter + 1) % 1000;
    return number;
}

bool CriConnection::SendBytes(std::span<std::string_view> pieces)
{
    std::array<iovec, MAX_PIECES> vectors{};
    std::size_t count = 0;
    for (std::string_view const piece : pieces) {
        // Empty pieces are skipped; if none is left, nothing is sent and the call succeeds. A send
        // of nothing would return 0, which below counts as a broken pipe.
        if (!piece.empty() && count < vectors.size()) {
            vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        }
    }
    std::size_t first = 0;
    auto lastProgress = Now();
    while (first < count) {
        msghdr header{};
        header.msg_iov = vectors.data() + first;
        header.msg_iovlen = count - first;
        // Without MSG_NOSIGNAL a client that has gone would raise SIGPIPE, which by default ends
        // the whole process.
        ssize_t const sent = ::sendmsg(m_SocketFd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            // Drops what went out: whole pieces, then the front of a part-sent one.
            auto done = static_cast<std::size_t>(sent);
            // With pieces of 10, 20 and 30 bytes and 25 sent, the first is dropped, 15 remain, and
            // the second is left with its last 5 bytes.
            while (first < count && done >= vectors[first].iov_len) {
                done -= vectors[first].iov_len;
                ++first;
            }
            if (first < count) {
                vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + done;
                vectors[first].iov_len -= done;
            }
            lastProgress = Now();
            m_Progress.Handed(static_cast<std::size_t>(sent), lastProgress);
            continue;
        }
        int const error = sent < 0 ? errno : EPIPE;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            // A client that has left (closed or reset) is no error; the read
            // side reports how it left.
            bool const left = error == EPIPE || error == ECONNRESET;
            Log::instance().addInternal(left ? Logging::INFO : Logging::ERROR,
                                        "CRI-Server: Could not write to stream, closing connection (%s)",
                                        SystemError(error));
            return false;
        }
        if (m_WriterStop.load() || m_StopRequested.load()) {
            return true; // closing anyway: the rest is abandoned
        }
        // Two kinds of stall: the kernel has accepted nothing for too long, or it holds bytes that
        // the client does not take.
        if (Now() - lastProgress > m_Settings.sendStallTimeout || LookAtClient() == SendProgress::Verdict::Stalled) {
            Log::instance().addInternal(
                Logging::ERROR, "CRI-Server: Could not write to stream, closing connection (%s)", SystemError(error));
            return false;
        }
        pollfd ready{m_SocketFd, POLLOUT, 0};
        ::poll(&ready, 1, static_cast<int>(m_Settings.pollInterval.count()));
    }
    return true;
}

// SIOCOUTQ gives the bytes still in the socket's send queue. If it cannot be read, the client
// counts as drained, so a failed look alone does not close the connection.
SendProgress::Verdict CriConnection::LookAtClient()
{
    int held = 0;
    if (::ioctl(m_SocketFd, SIOCOUTQ, &held) != 0 || held < 0) {
        return SendProgress::Verdict::Drained;
    }
    return m_Progress.Look(static_cast<std::size_t>(held), Now());
}

} // namespace Corvane::Cri
