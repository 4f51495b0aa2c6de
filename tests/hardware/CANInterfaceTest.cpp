/*
 * Checks the bus behaviour that needs no real socket, using the simulated interface. Deliver and
 * the BusPeer feed frames in; from there they go to the last-message table, the dump and the
 * hooks, while WriteMessage sends frames out to the peers. The results are checked directly after
 * each call, without waiting. Time comes from a fake clock, which decides both the dump's time
 * stamps and whether a stored frame is recent enough to count as an answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/support/BusPeer.h"
#include "hardware/support/FakeClock.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

class CANInterfaceTest : public ::testing::Test {
protected:
    // The peer refers to the bus and is declared after it, so it is destroyed first. The mode
    // source reads m_Mode when asked, which lets a test switch modes by assigning the member.
    CANInterfaceTest() : m_Bus(2048, m_Clock.Function()), m_Peer(m_Bus)
    {
        m_Bus.SetOperationModeSource([this] { return m_Mode; });
    }

    // Builds an eight-byte frame that is told apart by its first byte. A negative `after` stamps
    // it in the past.
    CanMessage Frame(int id, std::uint8_t first, std::chrono::steady_clock::duration after = 0ms)
    {
        std::uint8_t const bytes[8] = {first, 0, 0, 0, 0, 0, 0, 0};
        return CanMessage(CanId(id), 8, bytes, m_Clock.Now() + after);
    }

    Corvane::Test::FakeClock m_Clock;
    CANInterfaceSimulation m_Bus;
    Corvane::Test::BusPeer m_Peer;
    int m_Mode = 0;
};

namespace {

TEST_F(CANInterfaceTest, LastMessageCountsOnlyFramesSinceTheLatestConnect)
{
    // Filled with recognisable values, so that a failed lookup which wrote to its output would be
    // noticed.
    CanMessage out = Frame(0x7FF, 0xEE);
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x21), out)); // closed
    ASSERT_TRUE(m_Bus.Connect());
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x21), out)); // placeholder
    EXPECT_EQ(out.m_Id.Id(), 0x7FF);                      // untouched

    ASSERT_TRUE(m_Bus.Deliver(Frame(0x21, 1, -1ms))); // stamped before the connect
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x21), out));
    // Stamped at the very time of the connect, since the clock has not moved, and it counts: only
    // earlier frames are ignored, as the one 1 ms before it was.
    ASSERT_TRUE(m_Bus.Deliver(Frame(0x21, 2)));
    ASSERT_TRUE(m_Bus.GetLastMessage(CanId(0x21), out));
    EXPECT_EQ(out.m_Data[0], 2);

    // Without this step the stored frame would carry the same time as the reconnect and would
    // still count as an answer.
    m_Clock.Advance(1s);
    m_Bus.Disconnect();
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x21), out));
    ASSERT_TRUE(m_Bus.Connect());
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x21), out)); // older than the reconnect
}

TEST_F(CANInterfaceTest, InvalidIdsThrowAndIdsOutsideASmallTableAreNoAnswer)
{
    ASSERT_TRUE(m_Bus.Connect());
    CanMessage out;
    // The two nearest values outside the 11-bit range 0 to 2047. These are caller errors and
    // throw, while a valid identifier without a frame just gives false.
    for (int bad : {-1, 2048}) {
        try {
            m_Bus.GetLastMessage(CanId(bad), out);
            ADD_FAILURE() << bad << " did not throw";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "invalid message id!");
        }
    }
    // Identifier 0x30 is 48: valid in itself but beyond a table of 16 entries. Delivering it must
    // not write past the table, and looking it up is no error.
    CANInterfaceSimulation small(16, m_Clock.Function());
    ASSERT_TRUE(small.Connect());
    ASSERT_TRUE(small.Deliver(Frame(0x30, 1)));
    EXPECT_FALSE(small.GetLastMessage(CanId(0x30), out));
}

TEST_F(CANInterfaceTest, BridgeSeesFramesFirstOnlyInBridgeMode)
{
    std::vector<std::string> calls;
    bool bridgeTakes = true;
    // A true result means the bridge has taken the frame, and the protocol hook is then skipped.
    m_Bus.m_BridgeCallback = [&](CanMessage const& m) {
        calls.push_back("bridge " + m.m_Id.to_string());
        return bridgeTakes;
    };
    m_Bus.m_ReceiveCallback = [&](CanMessage const& m) {
        calls.push_back("protocol " + m.m_Id.to_string());
        return true;
    };
    ASSERT_TRUE(m_Bus.Connect());

    m_Bus.Deliver(Frame(0x11, 0));
    m_Mode = 2;
    m_Bus.Deliver(Frame(0x12, 0));
    bridgeTakes = false;
    m_Bus.Deliver(Frame(0x13, 0));
    m_Bus.m_BridgeCallback = nullptr; // empty hook: not taken
    m_Bus.Deliver(Frame(0x14, 0));

    // 0x11 arrives in mode 0, so the bridge is not asked. In mode 2 it keeps 0x12 to itself, turns
    // down 0x13, which then reaches both hooks, and is absent for 0x14.
    EXPECT_EQ(calls, (std::vector<std::string>{"protocol 0x11", "bridge 0x12", "bridge 0x13", "protocol 0x13",
                                               "protocol 0x14"}));
    CanMessage out;
    EXPECT_TRUE(m_Bus.GetLastMessage(CanId(0x12), out)); // a consumed frame is still stored
}

TEST_F(CANInterfaceTest, FlaggedIdsReachDumpAndHooksButNotTheTable)
{
    std::vector<int> seen;
    m_Bus.m_ReceiveCallback = [&](CanMessage const& m) {
        seen.push_back(m.m_Id.Id());
        return true;
    };
    m_Bus.SetCanDumpSize(4);
    ASSERT_TRUE(m_Bus.Connect());
    // The result is 0x40000021. Cutting off the flag would file the frame under 0x21, which the
    // lookup below rules out. The second frame, 2048, is the first identifier past the table.
    int const remote = 0x40000000 | 0x21;
    m_Bus.Deliver(Frame(remote, 1));
    m_Bus.Deliver(Frame(2048, 1));

    EXPECT_EQ(seen, (std::vector<int>{remote, 2048}));
    CanMessage out;
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x21), out));
    // Created after the dump size was set, so the line logged by that call is not among the two
    // counted.
    Corvane::Test::LogCapture info(Logging::INFO);
    m_Bus.WriteCanDump();
    EXPECT_EQ(info.Lines().size(), 2U);
}

TEST_F(CANInterfaceTest, HookExceptionsAreLoggedAndTheNextFrameGoesOn)
{
    int calls = 0;
    // The first byte picks the outcome: 1 throws a standard exception, 2 throws a plain int that
    // has no message to log, and 3 returns normally.
    m_Bus.m_ReceiveCallback = [&](CanMessage const& m) -> bool {
        ++calls;
        if (m.m_Data[0] == 1) {
            throw std::runtime_error("bad answer");
        }
        if (m.m_Data[0] == 2) {
            throw 42;
        }
        return true;
    };
    ASSERT_TRUE(m_Bus.Connect());
    Corvane::Test::LogCapture errors(Logging::ERROR);
    m_Bus.Deliver(Frame(0x31, 1));
    m_Bus.Deliver(Frame(0x31, 2));
    m_Bus.Deliver(Frame(0x31, 3));
    // All three frames reached the hook, so an exception neither escapes from Deliver nor stops
    // later frames.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(errors.Lines(), (std::vector<std::string>{"Exception during CAN receive: bad answer",
                                                        "Exception during CAN receive: unknown exception"}));
    CanMessage out;
    ASSERT_TRUE(m_Bus.GetLastMessage(CanId(0x31), out));
    EXPECT_EQ(out.m_Data[0], 3);
}

TEST_F(CANInterfaceTest, DumpRingKeepsTheNewestAndWritesThemOnce)
{
    ASSERT_TRUE(m_Bus.Connect());
    Corvane::Test::LogCapture info(Logging::INFO);
    m_Bus.SetCanDumpSize(3);
    m_Bus.SetCanDumpSize(3); // same size: neither logged nor cleared
    EXPECT_EQ(info.Lines(), std::vector<std::string>{"Setting CAN Dump size to 3 messages"});

    std::uint8_t const bytes[8] = {0x00, 0x3f, 0x12, 0xa0, 0x00, 0xc8, 0x01, 0xd3};
    // One event every 500 ms. The ring holds three entries, so the frames at 0.5, 1.0 and 1.5 s
    // are pushed out by the write at 2.0 s, the frame at 2.5 s and the entry added by hand.
    for (int i = 1; i <= 5; ++i) {
        m_Clock.Advance(500ms);
        if (i == 4) {
            m_Bus.WriteMessage(CanId(0x123), 0, bytes); // sent, no data bytes
        } else {
            m_Bus.Deliver(CanMessage(CanId(0x10 + i), 8, bytes, m_Clock.Now()));
        }
    }
    // Stamped 12.034 s after the current 2.5 s, hence 14.534 in the dump. Passing false makes it
    // an outgoing line.
    m_Bus.AddCanDumpEntry(CanMessage(CanId(5), 2, bytes, m_Clock.Now() + 12s + 34ms), false, 0);
    m_Bus.WriteCanDump();
    // The second call adds no lines, because writing the dump also empties it.
    m_Bus.WriteCanDump();

    // The numbers 0 to 2 count the lines of this dump, not the messages since the connect: the
    // first line is the fourth event.
    EXPECT_EQ(info.Lines(), (std::vector<std::string>{
                                "Setting CAN Dump size to 3 messages",
                                "O <--   0  2.000 ID: 0x123 DLC: 0 MSG:",
                                "I -->   1  2.500 ID: 0x15 DLC: 8 MSG: 00 3f 12 a0 00 c8 01 d3",
                                "O <--   2 14.534 ID: 0x05 DLC: 2 MSG: 00 3f",
                            }));
}

TEST_F(CANInterfaceTest, DumpOffRecordsNothingAndResizingDropsEntries)
{
    ASSERT_TRUE(m_Bus.Connect());
    m_Bus.Deliver(Frame(0x11, 0));
    Corvane::Test::LogCapture info(Logging::INFO);
    m_Bus.WriteCanDump();
    // No size was ever set, so the dump is off and the frame above was not recorded.
    EXPECT_TRUE(info.Lines().empty());

    m_Bus.SetCanDumpSize(2);
    m_Bus.Deliver(Frame(0x11, 0));
    // Changing the size discards what was recorded: the frame delivered at size 2 never appears,
    // and only the two size lines are logged.
    m_Bus.SetCanDumpSize(5);
    m_Bus.WriteCanDump();
    EXPECT_EQ(info.Lines(), (std::vector<std::string>{"Setting CAN Dump size to 2 messages",
                                                      "Setting CAN Dump size to 5 messages"}));
}

TEST_F(CANInterfaceTest, PeersSeeTheControllersFramesWhichAreNeverEchoed)
{
    int received = 0;
    m_Bus.m_ReceiveCallback = [&](CanMessage const&) {
        ++received;
        return true;
    };
    Corvane::Test::BusPeer second(m_Bus);
    m_Bus.WriteMessage(CanId(0x40), 1, 7, 0, 0, 0, 0, 0, 0, 0); // closed: nothing
    EXPECT_TRUE(m_Peer.Take().empty());

    ASSERT_TRUE(m_Bus.Connect());
    m_Bus.WriteMessage(CanId(0x40), 2, 7, 8, 0, 0, 0, 0, 0, 0);
    auto const sent = m_Peer.Take();
    // Exactly one frame, so the simulated connect sends no greeting, unlike the SocketCAN one.
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].m_Id.Id(), 0x40);
    EXPECT_EQ(sent[0].m_Length, 2U);
    EXPECT_EQ(sent[0].m_Timestamp, m_Clock.Now());
    // The second peer sees the same single frame, which also shows that the write on the closed
    // bus did not reach it.
    EXPECT_EQ(second.Take().size(), 1U);
    // The controller's own frames must not come back as input, or it could take its own request
    // for a module's answer.
    EXPECT_EQ(received, 0);
    CanMessage out;
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x40), out));

    // Writing reports a bad identifier as out_of_range, the same type as a bad length, whereas
    // GetLastMessage throws invalid_argument.
    EXPECT_THROW(m_Bus.WriteMessage(CanId(-1), 1, 0, 0, 0, 0, 0, 0, 0, 0), std::out_of_range);
    EXPECT_THROW(m_Bus.WriteMessage(CanId(0x40), 9, 0, 0, 0, 0, 0, 0, 0, 0), std::out_of_range);
}

TEST_F(CANInterfaceTest, UnpluggedBusLosesFramesBothWaysWhileStayingOpen)
{
    ASSERT_TRUE(m_Bus.Connect());
    m_Bus.SetPlugged(false);
    m_Bus.WriteMessage(CanId(0x40), 1, 1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(m_Peer.Send(CanId(0x41), {1}, m_Clock.Now()));
    // A pulled cable is not an error the interface can see: both directions lose their frames
    // without an exception, and the connection state stays as it was.
    EXPECT_TRUE(m_Bus.IsConnected());
    EXPECT_TRUE(m_Peer.Take().empty());
    CanMessage out;
    EXPECT_FALSE(m_Bus.GetLastMessage(CanId(0x41), out));

    m_Bus.SetPlugged(true);
    EXPECT_TRUE(m_Peer.Send(CanId(0x41), {1}, m_Clock.Now()));
    EXPECT_TRUE(m_Bus.GetLastMessage(CanId(0x41), out));
}

} // namespace

} // namespace
