/*
 * Plays the client's side of a CRI connection over a local socket pair and compares frames, log
 * lines and the connection's end with exact expectations. All tests but the last build on the
 * CriClientTest fixture: Connect makes both ends without starting the server, so that a test can
 * queue frames or set callbacks first, and Start does both steps. The last test drives a
 * CriConnection directly with a recording handler. Time-outs are tested either with short real
 * delays or with a settable clock passed in through Settings. Where an ending is tested, the order
 * is to provoke it, wait until it is seen, call StopServer and only then take the log, so that the
 * lines written while closing are included.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cri/CriConnection.h"
#include "cri/CriClientFixture.h"
#include "cri/FrameReader.h"
#include "support/RobotMasterProbe.h"
#include "support/WaitUntil.h"

// The transport of one connection on a socket pair: frames in both
// directions, the two send queues, the watchdog, operator messages, the
// legacy warning and the end of a connection.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

namespace {

// Everything is queued before StartServer, so the order of the frames depends on the queue alone
// and not on when the writer thread runs. A message sent without an id takes the next counter
// value, while one sent with an id carries that id and leaves the counter alone: the numbers
// expected are 0, 42, 1 and then 2 onwards.
TEST_F(CriClientTest, NumbersFramesByCounterOrRequestIdAndNeverSendsReservedTokens)
{
    Connect();
    m_Server->SendToClient("CMDACK 42");
    m_Server->SendToClient(42, "INFO FileList Programs");
    m_Server->SendToClient("MESSAGE a CRIEND b");
    m_Server->SendToClient("CMDERROR 43 invalid GSig number");
    for (int i = 0; i < 1000; ++i) {
        m_Server->SendToClient("n");
    }
    m_Server->StartServer();

    auto frame = m_Client->Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->number, 0);
    EXPECT_EQ(frame->text, "CMDACK 42");
    frame = m_Client->Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->number, 42);
    // The text with a reserved token is dropped without using a number.
    frame = m_Client->Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->number, 1);
    EXPECT_EQ(frame->text, "CMDERROR 43 invalid GSig number");
    for (int i = 0; i < 1000; ++i) {
        frame = m_Client->Next();
        ASSERT_TRUE(frame) << i;
        // The counter has already given out 0 and 1, so the first of these frames has 2. It wraps
        // after 999: i = 997 gives 999, i = 998 gives 0 and i = 999 gives 1.
        EXPECT_EQ(frame->number, (i + 2) % 1000) << i;
    }
    m_Server->StopServer();
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR),
                         "CRI-Server: Could not send message to CRI client, it contains a reserved token: MESSAGE a "
                         "CRIEND b"));
}

// The low-priority lines are queued first on purpose: a single first-in, first-out queue would
// send DL0 first. Both kinds wait before the server starts, so the writer has the full choice from
// its first frame. Within each kind the order of queueing is kept.
TEST_F(CriClientTest, SendsAllNormalMessagesBeforeEachDownloadLine)
{
    Connect();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_Server->SendToClientLowPrio(-1, "DL" + std::to_string(i)));
    }
    for (int i = 0; i < 5; ++i) {
        m_Server->SendToClient("ST" + std::to_string(i));
    }
    m_Server->StartServer();
    std::vector<std::string> order;
    for (int i = 0; i < 8; ++i) {
        auto const frame = m_Client->Next();
        ASSERT_TRUE(frame);
        order.push_back(frame->text);
    }
    std::vector<std::string> const expected{"ST0", "ST1", "ST2", "ST3", "ST4", "DL0", "DL1", "DL2"};
    EXPECT_EQ(order, expected);
}

TEST_F(CriClientTest, FindsRequestsInAByteStreamWithGarbageAndSplitWrites)
{
    Start();
    // The piece ends in a broken start token, and the next begins with a whole one, so the reader
    // sees "CRISTCRISTART 5". The search has to take up the second "C" as a new beginning after
    // the partial match fails. The request's body and its end token are then split over two
    // further writes.
    ASSERT_TRUE(m_Client->Send("\n\ngarbage CRIST"));
    ASSERT_TRUE(m_Client->Send("CRISTART 5 CMD GetVer"));
    ASSERT_TRUE(m_Client->Send("sion CRIEND"));
    auto const frame = m_Client->NextReply();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->text, "INFO Version Corvane 17");

    // Too long without "CRIEND": dropped with a warning, the next one is served.
    std::string const flood = "CRISTART 6 CMD ListFiles " + std::string(Cri::FrameReader::MAX_MESSAGE, 'x');
    // The body alone has MAX_MESSAGE characters, so with its header the message is over the limit
    // before its "CRIEND" arrives. That late end token must not complete anything; request 6 gets
    // no reply, and the next one seen is the acknowledgement of request 7.
    ASSERT_TRUE(m_Client->Send(flood + " CRIEND CRISTART 7 CMD GSIG 1 true CRIEND"));
    auto const reply = m_Client->NextReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDACK 7");
    EXPECT_TRUE(
        AnyLineContains(TakeLogTexts(Logging::WARN), "CRI-Server: Read buffer filled without CRIEND token, skipping message"));
}

// The message time-out runs only while a message is incomplete. A client may therefore stay quiet
// between requests, but one that stops halfway through a message is cut off.
TEST_F(CriClientTest, SilenceInsideAMessageEndsTheConnectionSilenceBetweenMessagesDoesNot)
{
    Cri::CriClient::Settings settings;
    settings.messageTimeout = 200ms;
    Start(settings);
    // A line feed after "CRIEND", then silence longer than the time-out.
    ASSERT_TRUE(m_Client->Send("CRISTART 1 CMD GetVersion CRIEND\n"));
    ASSERT_TRUE(m_Client->NextReply());
    // The pause is 600 ms against a time-out of 200 ms. The line feed already sent must not count
    // as the start of a message, or the connection would be gone before the second request.
    std::this_thread::sleep_for(3 * settings.messageTimeout);
    auto const later = Ask(2, "CMD GetVersion");
    ASSERT_TRUE(later);
    EXPECT_TRUE(m_Server->IsRunning());

    // A start token without an end token leaves the reader inside the body, which is reported as
    // read error 41. A failure while waiting for a message to begin is reported as error 40.
    ASSERT_TRUE(m_Client->Send("CRISTART 3 CMD Get"));
    EXPECT_TRUE(m_Client->WaitClosed());
    EXPECT_FALSE(m_Server->IsRunning());
    m_Server->StopServer();
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), "CRIServer read error 41 (read failed at body of message), "));
}

// Covers the two deadlines that the time-out between bytes cannot enforce: one from connecting to
// the first whole message, and one from the start of a message to its end. Each case makes a new
// connection through Start, which replaces the fixture's server and client.
TEST_F(CriClientTest, SilentAndTricklingClientsLoseTheirConnectionAtTheirDeadline)
{
    struct Case {
        char const* what;
        // What the client sends, one piece every 50 ms.
        std::vector<std::string> pieces;
        std::string error; // empty: the connection stays
    };
    // After a first whole message, the next one a byte at a time.
    std::vector<std::string> trickle(30, "x");
    trickle.insert(trickle.begin(), {"CRISTART 1 CMD GetVersion CRIEND\n", "CRISTART 2 CMD GetVersion "});
    for (Case const& c : std::vector<Case>{
             {"silent from the start", {}, "CRIServer read error 40 (no complete message within 300 ms of connecting)"},
             {"garbage, never a message", {"no", "start", "token"},
              "CRIServer read error 40 (no complete message within 300 ms of connecting)"},
             {"a message a byte at a time", trickle, "CRIServer read error 41 (message not complete within 600 ms)"},
             {"one message, then silent", {"CRISTART 1 CMD GetVersion CRIEND\n"}, ""},
         }) {
        SCOPED_TRACE(c.what);
        Cri::CriClient::Settings settings;
        // The pieces come every 50 ms, so this limit of 200 ms is not reached between them. The
        // trickling client can only be stopped by the 600 ms deadline, which further bytes do not
        // extend.
        settings.messageTimeout = 200ms;
        settings.firstMessageTimeout = 300ms;
        settings.messageDeadline = 600ms;
        Start(settings);
        // Drops the lines logged so far, including those of the case before, so that the error
        // found below belongs to this connection.
        TakeLogLines();
        auto const began = std::chrono::steady_clock::now();
        for (std::string const& piece : c.pieces) {
            // A failed send is expected in the trickling case, where the server closes the
            // connection before all pieces are out. It ends the sending and is not a test failure.
            if (!m_Client->Send(piece)) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (c.error.empty()) {
            // Well past both deadlines, still served.
            while (std::chrono::steady_clock::now() - began < 1s) {
                std::this_thread::sleep_for(50ms);
            }
            auto const reply = Ask(2, "CMD GetVersion");
            ASSERT_TRUE(reply);
            EXPECT_TRUE(m_Server->IsRunning());
            m_Server->StopServer();
            continue;
        }
        EXPECT_TRUE(m_Client->WaitClosed());
        EXPECT_FALSE(m_Server->IsRunning());
        m_Server->StopServer();
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::ERROR), c.error));
    }
}

// The watchdog goes by elapsed time and is checked when GetJogValues is called, so neither the
// number of calls nor their rate may matter. It is armed by the first ALIVEJOG; before that a
// client may stay without one for any time.
TEST_F(CriClientTest, WatchdogClosesOnlyAfterNoAliveJogCameForItsTime)
{
    // The clock function below holds a reference to this variable and may be called from the
    // server's threads, hence the atomic. Only the test thread writes it, so a load followed by a
    // store loses no update.
    std::atomic<std::chrono::milliseconds> now{std::chrono::hours(1)};
    Cri::CriClient::Settings settings;
    settings.clock = [&now] { return std::chrono::steady_clock::time_point{} + now.load(); };
    Start(settings);
    std::array<float, 9> values{};
    // Never an ALIVEJOG: never closed, however long.
    for (int i = 0; i < 1000; ++i) {
        now.store(now.load() + 10ms);
        m_Server->GetJogValues(values);
    }
    EXPECT_TRUE(m_Server->IsRunning());

    ASSERT_TRUE(m_Client->Request(1, "ALIVEJOG 10 -20 150 nan 5"));
    ASSERT_TRUE(Ask(2, "CMD GetVersion")); // the jog request was handled before it
    // Many more calls than a hundred within the time: a fast main loop
    // keeps the connection.
    for (int i = 0; i < 1000; ++i) {
        m_Server->GetJogValues(values);
    }
    // Exactly the watchdog's time has passed since the jog request, and this is still allowed. One
    // millisecond more, below, closes the connection and zeroes the values.
    now.store(now.load() + settings.jogWatchdog);
    m_Server->GetJogValues(values);
    // Conversion stops at the first value that does not read.
    EXPECT_EQ(values, (std::array<float, 9>{10.0F, -20.0F, 150.0F, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(m_Server->IsRunning());

    // A slow main loop: one call after the time is enough.
    now.store(now.load() + 1ms);
    m_Server->GetJogValues(values);
    EXPECT_EQ(values, (std::array<float, 9>{}));
    EXPECT_FALSE(m_Server->IsRunning());
    EXPECT_TRUE(m_Client->WaitClosed());
    m_Server->StopServer();
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO),
                         "CRI-Server: client does not send anymore (watchdog), closing connection"));
}

// Twelve messages arrive while the server runs, M1 to M11 and the error dialog's text. With room
// for ten, M1 and M2 are pushed out, leaving M3 to M11 and the dialog's text as the last. Nothing
// is sent from this store until SendServerMessage is called.
TEST_F(CriClientTest, KeepsTheTenNewestOperatorMessagesWhileRunning)
{
    Connect();
    m_Server->OnServerMessage("before start"); // not running: dropped
    m_Server->StartServer();
    for (int i = 1; i <= 11; ++i) {
        m_Server->OnServerMessage(std::string("M").append(std::to_string(i)));
    }
    m_Server->ShowErrorDialog("no tool", false);
    m_Server->SendServerMessage();
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) {
        auto const frame = m_Client->Next();
        ASSERT_TRUE(frame);
        texts.push_back(frame->text);
    }
    EXPECT_EQ(texts.front(), "MESSAGE M3");
    EXPECT_EQ(texts.back(), "MESSAGE ErrorMsg no tool");
}

TEST_F(CriClientTest, WarnsALegacyClientOnceAfterFiveSeconds)
{
    for (bool modern : {false, true}) {
        SCOPED_TRACE(modern);
        // The reader's deadlines read the clock too: it is shared.
        std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1h};
        Cri::CriClient::Settings settings;
        // Refers to a variable of this loop pass, so the server has to be destroyed before the
        // pass ends; the reset at the bottom does that.
        settings.clock = [&now] { return now.load(); };
        Start(settings);
        if (modern) {
            m_Server->SetModernClientSeen();
        }
        // The first pass below runs at exactly five seconds, the next two a nanosecond later.
        // However many passes see the limit exceeded, a legacy client gets one warning in all.
        now.store(now.load() + 5s);
        m_Server->PublishData();
        m_Server->SendServerMessage();
        now.store(now.load() + 1ns);
        m_Server->PublishData();
        m_Server->PublishData();
        m_Server->SendServerMessage();
        // Marks the end of what the test has to read. Normal messages keep their order, so any
        // warning queued before it has been received once this text arrives.
        m_Server->SendToClient("END");
        std::vector<std::string> texts;
        while (auto frame = m_Client->Next()) {
            if (frame->text == "END") {
                break;
            }
            // Operator messages besides those of the greeting.
            bool const greeting = CriTestClient::IsGreeting(frame->text) &&
                                  frame->text.rfind("MESSAGE Serious Failure ", 0) != 0;
            // A frame beginning "MESSAGE Serious Failure " is counted even if IsGreeting matches
            // it, since the legacy warning itself begins that way.
            if (frame->text.rfind("MESSAGE ", 0) == 0 && !greeting) {
                texts.push_back(frame->text);
            }
        }
        if (modern) {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1U);
            EXPECT_EQ(texts[0],
                      "MESSAGE Serious Failure You seem to be using a legacy client. Please update "
                      "Ovix/Wexplan on your PC to V14! Ignore this if you are using a custom CRI "
                      "application.");
        }
        m_Server.reset();
    }
}

// A client that closes between two messages has left normally (INFO); one
// cut off inside a message is an error (above).
TEST_F(CriClientTest, AClientLeavingBetweenMessagesIsNoError)
{
    Start();
    ASSERT_TRUE(Ask(1, "CMD GetVersion"));
    ::shutdown(m_Client->Fd(), SHUT_WR);
    // Only the sending direction was shut down, so the client can still read and notice the server
    // closing its end.
    EXPECT_TRUE(m_Client->WaitClosed());
    m_Server->StopServer();
    // The log is taken once and then filtered by level, so both checks look at the same lines.
    auto const lines = TakeLogLines();
    EXPECT_FALSE(AnyLineContains(TextsOf(lines, Logging::ERROR), "read error"));
    EXPECT_TRUE(
        AnyLineContains(TextsOf(lines, Logging::INFO), "CRIServer read error 40 (read failed at head of message), end of stream"));
}

// A client that closes with replies still unread resets the connection
// rather than ending it: that is a client leaving as well, on the read side
// and on the write side, and no error.
TEST_F(CriClientTest, AClientClosingWithRepliesUnreadIsNoError)
{
    Start();
    ASSERT_TRUE(Ask(1, "CMD GetVersion"));
    ASSERT_TRUE(m_Client->Request(2, "CMD GetVersion"));
    pollfd waiting{m_Client->Fd(), POLLIN, 0};
    // Waits until bytes lie unread in the socket. Closing a Unix stream socket in that state gives
    // the peer a connection reset, where an empty one would give a plain end of stream.
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    m_Client.reset(); // closes with the reply unread
    ASSERT_TRUE(WaitUntil([this] { return !m_Server->IsRunning(); }, std::chrono::seconds(10)));
    m_Server->StopServer();
    auto const lines = TakeLogLines();
    EXPECT_EQ(TextsOf(lines, Logging::ERROR), std::vector<std::string>{});
    std::vector<std::string> const infos = TextsOf(lines, Logging::INFO);
    // The reader and the writer run independently, and either may be the first to meet the reset,
    // so one of the two lines is enough.
    EXPECT_TRUE(AnyLineContains(infos, "CRIServer read error 40 (read failed at head of message), Connection reset by peer") ||
                AnyLineContains(infos, "CRI-Server: Could not write to stream, closing connection"));
}

// Runs once for an active and once for a passive connection. Closing the active one takes the
// operation mode from 2 to 0; closing the passive one must leave it at 2, because that client was
// not in control.
TEST_F(CriClientTest, ClosingZeroesJogValuesClosesTheSocketAndReportsOnce)
{
    struct Case {
        bool active;
        int modeAfter;
    };
    for (Case const c : {Case{true, 0}, Case{false, 2}}) {
        SCOPED_TRACE(c.active);
        SetProcessMode(static_cast<OperationMode>(2));
        Connect();
        m_Server->SetPassive(!c.active);
        std::mutex lock;
        std::condition_variable closed;
        int reports = 0;
        // Set before StartServer, because it is called from a server thread. It captures locals of
        // this loop pass by reference, so the server is stopped and destroyed before they go.
        m_Server->connectionClosedCallback = [&](Cri::CriClient*) {
            std::lock_guard<std::mutex> guard(lock);
            ++reports;
            closed.notify_all();
        };
        m_Server->StartServer();
        ASSERT_TRUE(m_Client->Request(1, "ALIVEJOG 50 0 0 0 0 0 0 0 0"));
        // The client's last request, then its end of the stream: the reply
        // still goes out during the closing pause.
        ASSERT_TRUE(m_Client->Request(2, "CMD GetVersion"));
        ::shutdown(m_Client->Fd(), SHUT_WR);
        auto const reply = m_Client->NextReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, "INFO Version Corvane 17");
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(closed.wait_for(guard, 5s, [&] { return reports > 0; }));
        }
        EXPECT_TRUE(m_Client->WaitClosed());
        // The first element starts at 1, so the comparison fails if GetJogValues leaves the array
        // untouched instead of writing zeros.
        std::array<float, 9> values{1};
        m_Server->GetJogValues(values);
        EXPECT_EQ(values, (std::array<float, 9>{}));
        EXPECT_EQ(static_cast<int>(m_Process->Mode()), c.modeAfter);
        m_Server->StopServer();
        // Checked after StopServer, so a second report from stopping a connection that had already
        // closed would be counted too.
        EXPECT_EQ(reports, 1);
        m_Server.reset();
    }
}

// The client never reads, so the socket's buffer fills, the writer stalls and messages pile up in
// the queue. Two limits apply: the queue stays within its 64 KiB, and the connection is closed
// rather than kept with a client that takes nothing.
TEST_F(CriClientTest, AClientThatNeverReadsCannotGrowTheQueues)
{
    Cri::CriClient::Settings settings;
    settings.queueLimits.normalBytes = 64 * 1024;
    settings.sendStallTimeout = 300ms;
    Start(settings);
    std::string const line(1000, 's');
    std::size_t most = 0;
    auto const end = std::chrono::steady_clock::now() + 10s;
    // The ten seconds only keep the test from running forever; the check after the loop tells a
    // closed connection from an expired wait.
    while (m_Server->IsRunning() && std::chrono::steady_clock::now() < end) {
        m_Server->SendToClient(line);
        most = std::max(most, m_Server->Queue().QueuedBytes());
    }
    EXPECT_FALSE(m_Server->IsRunning());
    EXPECT_LE(most, settings.queueLimits.normalBytes);
    m_Server->StopServer();
    auto const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_TRUE(AnyLineContains(errors, "CRI-Server: Client does not read its messages, closing connection") ||
                AnyLineContains(errors, "CRI-Server: Could not write to stream, closing connection"));
}

TEST_F(CriClientTest, QuitEndsTheConnectionAndNothingAfterItIsCarriedOut)
{
    Start();
    // Both requests go out in one write, so the second may already be in the server's buffer when
    // QUIT is handled. It must be discarded there, which the signal still being false shows below.
    ASSERT_TRUE(m_Client->Send("CRISTART 1 QUIT CRIEND CRISTART 2 CMD GSIG 4 true CRIEND"));
    EXPECT_TRUE(m_Client->WaitClosed());
    EXPECT_FALSE(m_Client->NextReply(100ms));
    m_Server->StopServer();
    EXPECT_FALSE(RobotMasterProbe(*m_Robot).State().globalSignals[4]);
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(Logging::INFO), "CRI-Server: Client requested disconnect"));
}

// The transport alone, with a handler that records what it is told: the
// messages cut from a stream written in pieces, then the end of the
// connection in its order, the descriptor still open until the writer has
// stopped and closed before the last report.
TEST(CriConnectionTest, HandsOnMessagesAndReportsItsEndInOrder)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int const fd = pair[0];
    // Its methods are called from the connection's threads while the test reads the events, so the
    // list is reached only under the lock.
    class Recorder : public Cri::CriConnection::Handler {
    public:
        explicit Recorder(int descriptor) : m_Fd(descriptor) {}
        void OnMessage(std::string_view message) override { Add(std::string(message)); }
        void OnFailure() override { Add("failure"); }
        void OnReaderEnding() override { Add("ending"); }
        // F_GETFD fails on a closed descriptor, which makes it a test for whether the number is
        // still open. It holds only as long as nothing else in the process opens a descriptor that
        // is given the same number.
        void OnWriterStopped() override { Add(::fcntl(m_Fd, F_GETFD) != -1 ? "writer stopped, open" : "closed early"); }
        void OnClosed() override { Add(::fcntl(m_Fd, F_GETFD) == -1 ? "closed" : "closed, still open"); }
        std::vector<std::string> Events()
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            return m_Events;
        }

    private:
        void Add(std::string event)
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Events.push_back(std::move(event));
        }
        int const m_Fd;
        std::mutex m_Lock;
        std::vector<std::string> m_Events;
    };
    Recorder handler(fd);
    Cri::CriConnection::Settings settings;
    settings.teardownPause = 0ms;
    // Declared after the handler it refers to, and so destroyed before it.
    Cri::CriConnection connection(fd, settings, handler);
    connection.Queue().Push(-1, "CMD Active true");
    connection.Start();
    // The first message is split before its end token and has garbage in front, yet must arrive
    // whole and without the garbage. The transport hands QUIT on like any other message; what ends
    // this connection is the test closing its own end.
    for (std::string_view const piece : {"garbage CRISTART 1 CMD GetActive", " CRIEND", "CRISTART 2 QUIT CRIEND"}) {
        ASSERT_EQ(::write(pair[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    char reply[64] = {};
    ssize_t const got = ::read(pair[1], reply, sizeof(reply) - 1);
    // A failed or empty read gives an empty string here, so it shows up as a mismatch and a
    // negative length is never converted.
    EXPECT_EQ(std::string(reply, got > 0 ? static_cast<std::size_t>(got) : 0U), "CRISTART 0 CMD Active true CRIEND\n");
    ::close(pair[1]);
    // Six events are two messages and four reports of the end. Waiting for them before Stop shows
    // that the connection winds down by itself, and the exact comparison afterwards shows that
    // Stop adds no further report.
    ASSERT_TRUE(WaitUntil([&handler] { return handler.Events().size() >= 6; }, 10s));
    connection.Stop();
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"CRISTART 1 CMD GetActive CRIEND", "CRISTART 2 QUIT CRIEND",
                                                           "failure", "ending", "writer stopped, open", "closed"}));
    EXPECT_FALSE(connection.IsRunning());
}

} // namespace
} // namespace Corvane::Test

} // namespace
