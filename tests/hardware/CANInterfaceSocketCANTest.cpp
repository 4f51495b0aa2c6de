/*
 * Runs the SocketCAN controller against a local socket pair instead of a CAN device: the opener
 * given to its constructor returns one end, and the test exchanges raw frames over the other. A
 * reader thread inside the controller handles incoming frames, whose effects show in the receive
 * hook, the last-message table, the dump and the log. The tests therefore wait with WaitUntil or a
 * bounded Receive, and a mutex guards what the hook collects. A fake clock, moved by hand,
 * supplies time stamps and the bus-off delay. Taking log lines removes them, so a test must drain
 * or keep them before comparing.
 */
#include <gtest/gtest.h>

#include <linux/can/error.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/CANInterfaceSocketCAN.h"
#include "hardware/support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

using Corvane::Test::WaitUntil;

namespace {

// The controller's bus on one end of a socket pair carrying 16-byte
// can_frame records; the test is the other end.
class SocketCANTest : public ::testing::Test {
protected:
    // Sets the hook before any Connect, because the reader thread may call it as soon as the bus
    // is open. The last step throws away what the setup logged, so each test starts with an empty
    // log.
    SocketCANTest()
    {
        int pair[2];
        // SOCK_SEQPACKET keeps record boundaries: one send of 16 bytes arrives as one recv of 16
        // bytes, never merged with the next frame.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            throw std::runtime_error("socketpair");
        }
        m_Peer = pair[1];
        m_Can = std::make_unique<CANInterfaceSocketCAN>(
            2048,
            [this, fd = pair[0]] {
                // Counted when the controller calls the opener, not when it is constructed, so
                // tests can tell a fresh open from a Connect that did nothing.
                ++m_Opened;
                return fd;
            },
            m_Clock.Function());
        m_Can->m_ReceiveCallback = [this](CanMessage const& m) {
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Hooked.push_back(m);
            return true;
        };
        m_Can->SetCanDumpSize(20);
        Corvane::Test::TakeLogLines();
    }
    ~SocketCANTest() override
    {
        // The controller has to go first. Its hook uses m_Lock and m_Hooked, which are declared
        // after m_Can and would otherwise be destroyed before it, while the reader could still be
        // calling the hook.
        m_Can.reset();
        if (m_Peer >= 0) {
            ::close(m_Peer);
        }
        Corvane::Test::TakeLogLines();
    }

    // A failed ASSERT_EQ leaves only this helper; the calling test carries on with the failure
    // recorded.
    void Send(can_frame const& frame) { ASSERT_EQ(::send(m_Peer, &frame, sizeof frame, 0), 16); }
    void Send(canid_t id, std::uint8_t dlc, std::uint8_t first = 0)
    {
        can_frame frame{};
        frame.can_id = id;
        frame.can_dlc = dlc;
        frame.data[0] = first;
        Send(frame);
    }
    // The next frame the controller wrote, if one comes within a second.
    bool Receive(can_frame& frame)
    {
        // The poll bounds the wait, so a frame that never comes gives false instead of a hang. A
        // closed far end also ends in false, because recv then does not return 16 bytes.
        pollfd readable{m_Peer, POLLIN, 0};
        return ::poll(&readable, 1, 1000) == 1 && ::recv(m_Peer, &frame, sizeof frame, 0) == 16;
    }
    // Returns a copy made under the lock, so the caller can inspect it while the reader keeps
    // appending.
    std::vector<CanMessage> Hooked()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return m_Hooked;
    }
    // The dump's lines; what else was logged stays for Logged.
    std::vector<std::string> DumpLines()
    {
        // Earlier log lines are moved to m_Log first. What is taken after WriteCanDump is then the
        // dump plus whatever the reader logged in between, and the loop separates the two by their
        // prefix.
        Keep();
        m_Can->WriteCanDump();
        std::vector<std::string> dump;
        for (auto& line : Corvane::Test::TakeLogLines()) {
            bool const dumpLine = line.second.rfind("I --> ", 0) == 0 || line.second.rfind("O <-- ", 0) == 0;
            if (dumpLine) {
                dump.push_back(std::move(line.second));
            } else {
                m_Log.push_back(std::move(line)); // logged by the reader meanwhile
            }
        }
        return dump;
    }
    // The texts logged so far that begin with `prefix`, dump lines apart.
    std::vector<std::string> Logged(std::string const& prefix)
    {
        // m_Log only grows between calls, so asking twice for the same prefix returns the earlier
        // lines again. rfind with position 0 matches at the start of the text only.
        Keep();
        std::vector<std::string> texts;
        for (auto const& line : m_Log) {
            if (line.second.rfind(prefix, 0) == 0) {
                texts.push_back(line.second);
            }
        }
        return texts;
    }
    void Keep()
    {
        for (auto& line : Corvane::Test::TakeLogLines()) {
            m_Log.push_back(std::move(line));
        }
    }

    Corvane::Test::FakeClock m_Clock;
    int m_Peer = -1;
    // Atomic so that it can be read whichever thread runs the opener.
    std::atomic<int> m_Opened{0};
    std::unique_ptr<CANInterfaceSocketCAN> m_Can;
    std::mutex m_Lock;
    std::vector<CanMessage> m_Hooked;
    std::vector<Corvane::Test::LogLine> m_Log;
};

namespace {

TEST_F(SocketCANTest, ConnectSendsTheGreetingAndASecondConnectChangesNothing)
{
    ASSERT_TRUE(m_Can->Connect());
    can_frame greeting{};
    ASSERT_TRUE(Receive(greeting));
    EXPECT_EQ(greeting.can_id, 0x10U);
    EXPECT_EQ(greeting.can_dlc, 8);
    EXPECT_EQ(greeting.data[0], 0x42);
    EXPECT_EQ(greeting.data[1], 0x43);

    EXPECT_TRUE(m_Can->Connect());
    // The second Connect reports success, yet the opener ran once and the dump below holds a
    // single greeting, so nothing was reopened or sent again.
    EXPECT_EQ(m_Opened.load(), 1);
    EXPECT_EQ(Logged("Tried"), std::vector<std::string>{"Tried to connect to CAN bus but already connected"});

    auto const dump = DumpLines();
    ASSERT_EQ(dump.size(), 1U);
    EXPECT_EQ(dump[0], "O <--   0  0.000 ID: 0x10 DLC: 8 MSG: 42 43 00 00 00 00 00 00");
}

TEST_F(SocketCANTest, ReaderPassesFramesOnAndSurvivesWhatItCannotUse)
{
    ASSERT_TRUE(m_Can->Connect());
    // Moved before the first send, so that the frames read below are stamped 1.5 s after the
    // connect and appear as 1.500 in the dump.
    m_Clock.Advance(1500ms);
    Send(0x21, 0);                   // length 0: no trace at all
    Send(CAN_EFF_FLAG | 0x1234, 2);  // extended frame: refused
    can_frame tooLong{};
    tooLong.can_id = 0x22;
    tooLong.can_dlc = 9;
    Send(tooLong);                   // refused
    Send(CAN_RTR_FLAG | 0x23, 1, 5); // flagged identifier: hooks and dump only
    Send(0x21, 3, 7);
    // Frames are read in order, so once the fifth one has reached the hook the four before it are
    // dealt with. The table and dump are checked right after, which requires a frame to be in both
    // before its hook is called.
    ASSERT_TRUE(WaitUntil([&] { return Hooked().size() == 2; }));

    auto const hooked = Hooked();
    // The flag stays part of the identifier: 0x40000000 | 0x23 gives 0x40000023. That is why
    // looking up plain 0x23 below finds nothing.
    EXPECT_EQ(hooked[0].m_Id.Id(), static_cast<int>(CAN_RTR_FLAG | 0x23));
    EXPECT_EQ(hooked[1].m_Id.Id(), 0x21);
    EXPECT_EQ(hooked[1].m_Length, 3U);
    EXPECT_EQ(hooked[1].m_Timestamp, m_Clock.Now());
    CanMessage out;
    ASSERT_TRUE(m_Can->GetLastMessage(CanId(0x21), out));
    EXPECT_EQ(out.m_Data[0], 7);
    EXPECT_FALSE(m_Can->GetLastMessage(CanId(0x23), out));

    auto const dump = DumpLines();
    // Entry 0 is the greeting. Of the five frames sent, only the flagged one and the last one are
    // recorded, so refused and empty frames use up no dump entry.
    ASSERT_EQ(dump.size(), 3U);
    EXPECT_EQ(dump[1], "I -->   1  1.500 ID: 0x40000023 DLC: 1 MSG: 05");
    EXPECT_EQ(dump[2], "I -->   2  1.500 ID: 0x21 DLC: 3 MSG: 07 00 00");
    EXPECT_EQ(Logged("SocketCAN ReadLoop: frame"),
              (std::vector<std::string>{"SocketCAN ReadLoop: frame 0x80001234 dropped: CAN ID out of range",
                                        "SocketCAN ReadLoop: frame 0x00000022 dropped: invalid CAN message length"}));
}

TEST_F(SocketCANTest, DisconnectRightAfterConnectReturnsAndClosesEverything)
{
    // No pause between the two calls, so Disconnect often meets a reader that has barely started.
    // Repeating it gives an ordering problem between them several chances to show.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(m_Can->Connect());
        m_Can->Disconnect();
        EXPECT_FALSE(m_Can->IsConnected());
    }
    EXPECT_EQ(m_Opened.load(), 20);
    // The greetings and their dump entries have to be gone first; otherwise the checks after the
    // write could not tell an old frame from one sent on the closed bus.
    can_frame frame{};
    while (Receive(frame)) {
    } // the greetings
    DumpLines();

    m_Can->WriteMessage(CanId(0x20), 1, 1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(Receive(frame));
    EXPECT_TRUE(DumpLines().empty());
    CanMessage out;
    EXPECT_FALSE(m_Can->GetLastMessage(CanId(0x10), out));
}

// The control cycle closes the bus while the reader is still busy in a
// receive hook: the request returns at once and the bus counts as closed;
// the next Connect waits for the reader and opens a fresh socket.
TEST(SocketCANRequestTest, ADisconnectRequestNeverWaitsForABusyReader)
{
    std::mutex peersLock;
    std::vector<int> peers;
    // Each opening makes a new pair here, unlike in the fixture, so that the old and the new
    // socket can be observed separately as peer(0) and peer(1).
    CANInterfaceSocketCAN can(2048, [&] {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            throw std::runtime_error("socketpair");
        }
        std::lock_guard<std::mutex> const lock(peersLock);
        peers.push_back(pair[1]);
        return pair[0];
    });
    Corvane::Test::TakeLogLines();
    std::mutex gate;
    std::condition_variable opened;
    bool release = false;
    std::atomic<bool> inHook{false};
    std::atomic<int> released{0};
    // Blocks the reader until the test sets `release`, and counts only the calls that ended that
    // way. A timeout after 10 s leaves `released` unchanged. Since `release` stays true, later
    // frames pass straight through.
    can.m_ReceiveCallback = [&](CanMessage const&) {
        inHook = true;
        std::unique_lock<std::mutex> lock(gate);
        // Bounded, so a request that waited shows as a failure, not a hang.
        if (opened.wait_for(lock, 10s, [&] { return release; })) {
            ++released;
        }
        inHook = false;
        return true;
    };
    auto peer = [&](std::size_t i) {
        std::lock_guard<std::mutex> const lock(peersLock);
        return peers.at(i);
    };
    auto receive = [](int fd, can_frame& frame) {
        pollfd readable{fd, POLLIN, 0};
        return ::poll(&readable, 1, 1000) == 1 && ::recv(fd, &frame, sizeof frame, 0) == 16;
    };

    ASSERT_TRUE(can.Connect());
    can_frame frame{};
    ASSERT_TRUE(receive(peer(0), frame)); // the greeting
    frame = can_frame{};
    frame.can_id = 0x21;
    frame.can_dlc = 1;
    ASSERT_EQ(::send(peer(0), &frame, sizeof frame, 0), 16);
    // The reader must be inside the hook before the request is made, or the test would not
    // exercise a busy reader at all.
    ASSERT_TRUE(WaitUntil([&] { return inHook.load(); }));

    can.RequestDisconnect();
    // The gate is still shut, so inHook can turn false only through the 10 s timeout. If it is
    // still true here, the request did not wait for the hook.
    EXPECT_TRUE(inHook.load()) << "the request waited for the reader";
    EXPECT_FALSE(can.IsConnected());
    can.WriteMessage(CanId(0x20), 1, 7, 0, 0, 0, 0, 0, 0, 0); // refused
    {
        std::lock_guard<std::mutex> const lock(gate);
        release = true;
    }
    opened.notify_all();

    ASSERT_TRUE(can.Connect());
    // Connect has returned, and the blocked hook call has finished with it: the old reader was
    // waited for, not left running beside the new one.
    EXPECT_EQ(released.load(), 1);
    // The old socket was closed by its reader with nothing more sent on it.
    EXPECT_FALSE(receive(peer(0), frame));
    ASSERT_TRUE(receive(peer(1), frame));
    EXPECT_EQ(frame.can_id, 0x10U);
    // Only the identifier is changed; length and data are still those of the greeting just
    // received. The frame shows that the new reader delivers to the same hook.
    frame.can_id = 0x22;
    ASSERT_EQ(::send(peer(1), &frame, sizeof frame, 0), 16);
    EXPECT_TRUE(WaitUntil([&] { return released.load() == 2; }));

    // A request and then the joining Disconnect: the reader is gone after.
    can.RequestDisconnect();
    // The reader must be joined before the test ends. The hook refers to `gate`, `opened` and the
    // counters, which are declared after `can` and are therefore destroyed before it.
    can.Disconnect();
    EXPECT_FALSE(receive(peer(1), frame));
    // Two sockets were opened, so two readers ran, and each must have logged its end exactly once.
    auto const stopped = Corvane::Test::TakeLogLines();
    EXPECT_EQ(std::count_if(stopped.begin(), stopped.end(),
                            [](auto const& line) { return line.second == "SocketCAN ReadLoop stopped"; }),
              2);
    for (int const fd : peers) {
        ::close(fd);
    }
}

TEST_F(SocketCANTest, RepeatedWriteErrorsAreLoggedWithTheirCount)
{
    ASSERT_TRUE(m_Can->Connect());
    can_frame greeting{};
    // The greeting is read before the close, because closing with unread data resets the pair and
    // could yield a different error from EPIPE.
    ASSERT_TRUE(Receive(greeting));
    ::close(m_Peer);
    // Tells the destructor that this end is already closed. A second close could hit an unrelated
    // descriptor that has been given the same number.
    m_Peer = -1;
    DumpLines();
    // Eleven failures give two lines: the first in full, and one carrying the count 10. The other
    // nine stay silent, so a broken bus does not flood the log.
    for (int i = 0; i < 11; ++i) {
        m_Can->WriteMessage(CanId(0x20), 1, 7, 0, 0, 0, 0, 0, 0, 0);
    }
    std::string const error = std::strerror(EPIPE);
    EXPECT_EQ(Logged("CAN write failed"), (std::vector<std::string>{"CAN write failed on ID 0x20 (first byte 7): " + error,
                                                    "CAN write failed on ID 0x20 (first byte 7): " + error + " (10)"}));
    // The reader may add its own entries for the closed peer meanwhile, so the
    // failed write is looked for among the dump's lines.
    auto const dump = DumpLines();
    auto const failedWrite = std::find_if(dump.begin(), dump.end(), [&](std::string const& line) {
        return line.rfind("O <-- ", 0) == 0 && line.find("ID: 0x20 DLC: 1 MSG: 07 ERROR: " + error) != std::string::npos;
    });
    EXPECT_NE(failedWrite, dump.end());
}

TEST_F(SocketCANTest, ASuccessfulWriteMakesTheNextFailureLogInFull)
{
    ASSERT_TRUE(m_Can->Connect());
    can_frame frame{};
    ASSERT_TRUE(Receive(frame)); // greeting
    std::string const full = std::string("CAN write failed on ID 0x20 (first byte 1): ") + std::strerror(EAGAIN);
    // Fills the peer's queue until a write fails, then makes room.
    auto failOnce = [&] {
        std::size_t const before = Logged("CAN write failed").size();
        for (int i = 0; i < 100'000 && Logged("CAN write failed").size() == before; ++i) {
            m_Can->WriteMessage(CanId(0x20), 1, 1, 0, 0, 0, 0, 0, 0, 0);
        }
        while (::recv(m_Peer, &frame, sizeof frame, MSG_DONTWAIT) == 16) {
        }
    };
    failOnce();
    m_Can->WriteMessage(CanId(0x20), 1, 1, 0, 0, 0, 0, 0, 0, 0); // succeeds
    failOnce();
    // If a success did not restart the count, the second failure would be silent and the loop
    // would go on until the line ending in "(10)", which differs from `full`.
    EXPECT_EQ(Logged("CAN write failed"), (std::vector<std::string>{full, full}));
}

TEST_F(SocketCANTest, ADeadSocketIsReadWithBackOffAndLoggedOnce)
{
    ASSERT_TRUE(m_Can->Connect());
    can_frame greeting{};
    ASSERT_TRUE(Receive(greeting)); // closing with unread data would reset the pair
    ::close(m_Peer);
    m_Peer = -1;
    // Each failed read leaves an entry with its error in the dump.
    int failures = 0;
    // DumpLines empties the dump, so `failures` adds up over the polls without counting an entry
    // twice. The other log lines it meets are kept in m_Log for the check at the end.
    ASSERT_TRUE(WaitUntil([&] {
        for (std::string const& line : DumpLines()) {
            failures += line.find("ERROR: ") != std::string::npos ? 1 : 0;
        }
        return failures >= 3;
    }));
    // Joins the reader before the log is compared, so no further line can arrive. At least three
    // reads failed, yet a single line is expected.
    m_Can->Disconnect();
    EXPECT_EQ(Logged("SocketCAN ReadLoop: failed"), std::vector<std::string>{std::string("SocketCAN ReadLoop: failed to read: ") +
                                                          std::strerror(ENOTCONN)});
}

// The controller's error frames: warnings, overflows and error passive are
// logged (error passive also counted) and the bus goes on; bus-off makes the
// bus dead at once. None of them reaches the receive hooks.
TEST_F(SocketCANTest, ErrorFramesAreLoggedAndOnlyBusOffMakesTheBusDead)
{
    // One error frame and its expected effect: `status` goes into data byte 1, where SocketCAN
    // puts the controller status, and `dead` tells whether the bus must close.
    struct Row {
        char const* name;
        canid_t id;
        std::uint8_t status;
        bool dead;
        char const* logged;
    };
    // The order matters. The first three rows share the fixture's controller, the last two share
    // the fresh one made after the first bus-off, so the second bus-off hits a controller that has
    // already been error passive.
    std::vector<Row> const rows = {
        {"warning", CAN_ERR_FLAG | CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING, false,
         "SocketCAN: receive error warning, transmit error warning"},
        {"overflow", CAN_ERR_FLAG | CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW, false, "SocketCAN: receive buffer overflow"},
        {"restarted", CAN_ERR_FLAG | CAN_ERR_RESTARTED, 0, false, "SocketCAN: controller restarted"},
        {"bus off", CAN_ERR_FLAG | CAN_ERR_BUSOFF, 0, true, "SocketCAN: bus off: bus dead"},
        {"error passive", CAN_ERR_FLAG | CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE, false,
         "SocketCAN: transmit error passive"},
        {"bus off", CAN_ERR_FLAG | CAN_ERR_BUSOFF, 0, true, "SocketCAN: bus off: bus dead"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        if (!m_Can->IsConnected()) {
            // A new controller is needed as well as a new pair: the fake clock stands still in
            // this test, so the old one would refuse to reconnect this soon after its bus-off.
            if (&row != &rows.front()) {
                // The dead bus closed the controller's end: a fresh pair.
                m_Can.reset();
                ::close(m_Peer);
                int pair[2];
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
                m_Peer = pair[1];
                m_Can = std::make_unique<CANInterfaceSocketCAN>(2048, [fd = pair[0]] { return fd; },
                                                                m_Clock.Function());
                m_Can->m_ReceiveCallback = [this](CanMessage const& m) {
                    std::lock_guard<std::mutex> const lock(m_Lock);
                    m_Hooked.push_back(m);
                    return true;
                };
            }
            ASSERT_TRUE(m_Can->Connect());
            can_frame greeting{};
            ASSERT_TRUE(Receive(greeting));
        }
        {
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Hooked.clear();
        }
        // Pulls in pending lines before clearing, so that nothing logged for the previous row is
        // counted for this one.
        Keep();
        m_Log.clear();

        can_frame error{};
        error.can_id = row.id;
        error.can_dlc = CAN_ERR_DLC;
        error.data[1] = row.status;
        Send(error);
        if (row.dead) {
            // The log is read as soon as the bus counts as closed, so the controller has to log
            // the bus-off before it changes that state.
            ASSERT_TRUE(WaitUntil([&] { return !m_Can->IsConnected(); }));
            EXPECT_EQ(Logged("SocketCAN: "), std::vector<std::string>{row.logged});
            EXPECT_TRUE(Hooked().empty());
            continue;
        }
        Send(0x21, 1, 9); // the reader goes on
        ASSERT_TRUE(WaitUntil([&] { return !Hooked().empty(); }));
        EXPECT_TRUE(m_Can->IsConnected());
        // The data frame was sent after the error frame and is the only one in the hook, so the
        // error frame was consumed without being passed on.
        ASSERT_EQ(Hooked().size(), 1U);
        EXPECT_EQ(Hooked()[0].m_Id.Id(), 0x21);
        ASSERT_TRUE(WaitUntil([&] { return !Logged("SocketCAN: ").empty(); }));
        // The colon right after the name keeps the "SocketCAN ReadLoop" lines out of this
        // comparison.
        EXPECT_EQ(Logged("SocketCAN: "), std::vector<std::string>{row.logged});
        EXPECT_EQ(m_Can->ErrorPassiveCount(), std::string(row.name) == "error passive" ? 1u : 0u);
    }
}

TEST(SocketCANOpenTest, WithoutCanSupportTheConnectFailsWithTheReason)
{
    int const probe = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    // Saved at once, before another call can overwrite errno. The controller's own attempt is
    // expected to fail for the same reason, and its log line is compared with this text.
    int const error = errno;
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "this kernel has CAN sockets";
    }
    CANInterfaceSocketCAN can;
    Corvane::Test::LogCapture errors(Logging::ERROR);
    EXPECT_FALSE(can.Connect());
    EXPECT_FALSE(can.IsConnected());
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{"Could not connect to CAN module via SocketCAN! (1): Could "
                                                        "not create socket: " +
                                                        std::string(std::strerror(error))});
    can.WriteMessage(CanId(0x20), 1, 1, 0, 0, 0, 0, 0, 0, 0); // closed: nothing, no crash
}

// The wait is 10 ms doubled for each further failure: the 7th gives 10 * 2^6 = 640, the 8th would
// give 1280 and is cut to 1000. The value 50 checks that long runs stay at the cap, where plain
// doubling would exceed 32 bits.
TEST(SocketCANOpenTest, ReadBackOffDoublesUpToOneSecond)
{
    std::vector<long> waits;
    for (int failures : {0, 1, 2, 3, 7, 8, 50}) {
        waits.push_back(static_cast<long>(CANInterfaceSocketCAN::ReadFailureBackoff(failures).count()));
    }
    EXPECT_EQ(waits, (std::vector<long>{0, 10, 20, 40, 640, 1000, 1000}));
}

} // namespace

} // namespace

namespace {

// After a bus-off the bus is not reopened before the controller had the
// time to restart: a connect sooner is refused without opening a socket
// (logged), one after the back-off opens it afresh.
TEST(SocketCANBusOffTest, AReconnectWaitsForTheControllersRestart)
{
    Corvane::Test::FakeClock clock;
    std::mutex lock;
    std::vector<int> peers;
    int opened = 0;
    auto can = std::make_unique<CANInterfaceSocketCAN>(
        2048,
        [&] {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
                throw std::runtime_error("socketpair");
            }
            std::lock_guard<std::mutex> const guard(lock);
            peers.push_back(pair[1]);
            ++opened;
            return pair[0];
        },
        clock.Function());
    ASSERT_TRUE(can->Connect());
    can_frame busOff{};
    busOff.can_id = CAN_ERR_FLAG | CAN_ERR_BUSOFF;
    busOff.can_dlc = CAN_ERR_DLC;
    {
        std::lock_guard<std::mutex> const guard(lock);
        ASSERT_EQ(::send(peers.back(), &busOff, sizeof busOff, 0), 16);
    }
    // The bus-off must be handled before the clock moves, so that the controller dates it at the
    // start and the steps below give exactly 999 and 1000 ms.
    ASSERT_TRUE(WaitUntil([&] { return !can->IsConnected(); }));
    // Drops the bus-off line itself, leaving only the refusal for the comparison below.
    Corvane::Test::TakeLogLines();

    clock.Advance(CANInterfaceSocketCAN::BUS_OFF_RECONNECT_AFTER - 1ms);
    EXPECT_FALSE(can->Connect());
    EXPECT_EQ(opened, 1) << "no socket opened on a controller still off";
    EXPECT_EQ(Corvane::Test::TakeLogTexts(Logging::WARN),
              std::vector<std::string>{
                  "SocketCAN: bus off 999 ms ago, not reconnected before the controller's restart (1000 ms)"});

    // Brings the elapsed time to exactly 1000 ms, which is already enough: the limit belongs to
    // the allowed side.
    clock.Advance(1ms);
    EXPECT_TRUE(can->Connect());
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(can->IsConnected());
    // Ends the reader before the far ends are closed, so it never sees a closed peer.
    can.reset();
    for (int const peer : peers) {
        ::close(peer);
    }
}

} // namespace
