// The Modbus server against a libmodbus client on 127.0.0.1: its life
// cycle, the request dispatcher, the register and coil maps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modbus/ModbusFixture.h"
#include "support/LoopbackPorts.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::IPO;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Drives the Modbus server over real TCP connections on the loopback and checks replies, robot
// state and log lines against each other. Well-formed requests go through a libmodbus client;
// plain sockets serve where frames are cut, broken, queued or left unread. In one direction a test
// writes registers or coils, lets the server and the cycle catch up, and looks at the robot
// master; in the other it publishes a state and reads it back as scaled register words or bits.
// Expected log lines are compared as whole strings, so a change of wording breaks these tests.
long Count(std::vector<std::string> const& lines, std::string const& text)
{
    return std::count(lines.begin(), lines.end(), text);
}

namespace {

// Walks the server through its states: a second Start while running, a Restart while running, a
// Stop, and a Restart while idle. The two kinds of restart differ: the first keeps the tables and
// the listener's start, the second begins a new run.
TEST_F(ModbusServerTest, StartTwiceRestartStopAndStartAgain)
{
    // Created ahead of the first start, because the line counts at the end include it.
    LogCapture info(Logging::INFO);
    Programs::ProgramMemory& memory = RobotMasterProbe(*m_Master).ProgramMemory();
    int const port = StartServer();
    m_Server->Start();
    ASSERT_GT(port, 0);
    Client first(port);
    ASSERT_TRUE(first.Connected());
    EXPECT_TRUE(memory.HasVariable("mb_num_w1"));
    EXPECT_TRUE(memory.HasVariable("mb_pos_w16"));
    // A marker value: register 130 tells kept tables (1234) from fresh ones (0) further down.
    ASSERT_EQ(first.WriteHolding(130, {1234}), 1);

    int const next = FreePort();
    m_Server->SetPort(next);
    m_Server->Restart();
    // Both conditions are needed. The old listener may still be serving when Restart returns, so
    // the bound port has to show that the new one has taken over.
    ASSERT_TRUE(WaitUntil([&] { return m_Server->IsServing() && m_Server->BoundPort() == next; }));
    first.Input(0, 1);
    EXPECT_EQ(first.m_Result, -1) << "the restart drops the clients";
    Client second(next);
    EXPECT_THAT(second.Holding(130, 1), ElementsAre(1234)) << "the tables stay";
    EXPECT_EQ(m_Server->GetPort(), next);

    m_Server->Stop();
    // Stop returns before the listener is through. The check of the released variables below holds
    // once the listener has ended, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return !m_Server->IsRunning(); }));
    second.Input(0, 1);
    EXPECT_EQ(second.m_Result, -1);
    memory.Clear();
    EXPECT_FALSE(memory.HasVariable("mb_num_w1")) << "released when the listener ended";

    // Restart while idle starts.
    m_Server->Restart();
    int const again = WaitListening();
    Client third(again);
    // Register 180 was not written by any client here, so 500 is the value a new run presets.
    EXPECT_THAT(third.Holding(180, 1), ElementsAre(500)) << "a new run starts from fresh tables";
    EXPECT_THAT(third.Holding(130, 1), ElementsAre(0));
    EXPECT_TRUE(memory.HasVariable("mb_num_w1"));

    std::vector<std::string> const lines = info.Lines();
    // Two runs were begun, by StartServer and by the Restart while idle; the second Start and the
    // Restart while running add none. The third "started" line comes from the running restart,
    // which opens a new port within the same run, so 2 runs give 3 of them.
    EXPECT_EQ(Count(lines, "Modbus: Initializing"), 2) << "one listener per start";
    EXPECT_EQ(Count(lines, "Modbus: Starting server"), 2);
    EXPECT_EQ(Count(lines, "Modbus: Restarting server"), 1);
    EXPECT_EQ(Count(lines, "Modbus Server started"), 3);
}

// The limit of five holds against clients that have all spoken: the newcomer is turned away and
// none of the five loses its place.
TEST_F(ModbusServerTest, SixthClientIsClosedAndTheFiveGoOn)
{
    LogCapture errors(Logging::ERROR);
    int const port = StartServer();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        // The read is more than a check: a client that has sent no request may be closed to make
        // room for a newcomer. Once each of the five has been served, the sixth finds no slot to
        // take over.
        EXPECT_THAT(clients.back()->Input(0, 1), ElementsAre(980));
    }
    Client sixth(port);
    // Whether the close shows up while connecting or afterwards is left open; the failed read
    // covers both.
    sixth.Input(0, 1);
    EXPECT_EQ(sixth.m_Result, -1);
    for (auto const& client : clients) {
        EXPECT_THAT(client->Input(1, 1), ElementsAre(14));
    }
    EXPECT_THAT(errors.Lines(), Contains("Modbus: Cannot accept new client (limit 5 reached), closing connection"));
    EXPECT_EQ(m_Server->ClientCount(), 5U);
}

// Malformed requests go out one after another on a single connection. Each must be answered with
// its exception, change nothing, and leave the connection usable for the next.
TEST_F(ModbusServerTest, RefusedRequestsExecuteNothingAndTheNextIsServed)
{
    LogCapture info(Logging::INFO);
    int const port = StartServer();
    Client client(port);
    struct Case {
        char const* name;
        std::vector<std::uint8_t> request;
        std::vector<std::uint8_t> reply;
    };
    // Requests start at the function code, followed by address and count, high byte first. A
    // refusal is the function code plus 0x80 and an exception code: 1 illegal function, 2 illegal
    // address, 3 illegal value. So a refused 16 comes back as 0x90. The coil count 0x07D1 is 2001,
    // one above the protocol's limit of 2000.
    Case const cases[] = {
        // Override 50 % with a byte count of 3 for one register.
        {"wrong byte count", {16, 0, 187, 0, 1, 3, 0x13, 0x88, 0}, {0x90, 3}},
        // Coil 52 (reset) with a byte count of 2 for one coil.
        {"wrong coil byte count", {15, 0, 52, 0, 1, 2, 1, 0}, {0x8F, 3}},
        // Override and beyond the end of the table.
        {"write past the table", {16, 2, 237, 0, 2, 4, 0x13, 0x88, 0, 0}, {0x90, 2}},
        {"illegal function code", {0x41, 0, 0, 0, 1}, {0xC1, 1}},
        {"too many coils", {1, 0, 0, 0x07, 0xD1}, {0x81, 3}},
        {"input registers past the table", {4, 0x02, 0xE4, 0, 20}, {0x84, 2}},
        {"single register past the table", {6, 0x03, 0x20, 0, 1}, {0x86, 2}},
        {"single coil past the table", {5, 0x01, 0xF4, 0xFF, 0}, {0x85, 2}},
        {"truncated read", {3, 0, 187}, {0x83, 3}},
        {"override with a byte too many", {6, 0, 187, 0x13, 0x88, 0}, {0x86, 3}},
        {"truncated multiple write", {16, 0, 187, 0, 1, 2, 0x13}, {0x90, 3}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(client.Raw(c.request), c.reply) << c.name;
    }
    // Several refused writes carried 0x1388, which is 5000 or 50 %. The register still reading
    // 10000 (100 %) shows that none of them got through, not even in part.
    EXPECT_THAT(client.Holding(187, 1), ElementsAre(10000));
    EXPECT_FLOAT_EQ(m_Master->Override(), 100.0F);
    EXPECT_EQ(Count(info.Lines(), "Modbus: Reset requested"), 0);
    EXPECT_EQ(m_Saves.load(), 0);
}

// A TCP connection without libmodbus, for frames sent in pieces.
int RawConnect(int port)
{
    int const s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Bounds each receive to ten seconds, so a reply that does not come fails the test instead of
    // hanging it.
    timeval const timeout{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. The
    // descriptor is returned even after a failed connect, and the caller has to close it.
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return s;
}

// Two framing cases: a frame that arrives in two pieces must be put together without blocking
// other clients, and a header that cannot be Modbus must close its own connection and no other.
TEST_F(ModbusServerTest, HalfSentFrameHoldsUpNoOneAndABrokenHeaderEndsItsClient)
{
    int const port = StartServer();
    // One read of input register 0: transaction 7, protocol 0, length 6, unit 1, then function 4,
    // address 0, count 1. Twelve bytes in all, the first seven of them the header.
    std::vector<std::uint8_t> const read = {0, 7, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    int const slow = RawConnect(port);
    // Five bytes end in the middle of the length field, so the server cannot yet know how long the
    // frame is.
    ASSERT_EQ(::send(slow, read.data(), 5, 0), 5);
    Client other(port);
    EXPECT_THAT(other.Input(1, 1), ElementsAre(14));
    ASSERT_EQ(::send(slow, read.data() + 5, read.size() - 5, 0), static_cast<ssize_t>(read.size() - 5));
    std::uint8_t reply[11] = {};
    // Seven header bytes, the function code, the byte count and one register make 11. MSG_WAITALL
    // collects them even if they arrive in pieces.
    ASSERT_EQ(::recv(slow, reply, sizeof(reply), MSG_WAITALL), 11);
    EXPECT_EQ(reply[1], 7) << "the transaction";
    EXPECT_EQ((reply[9] << 8) | reply[10], 980);

    int const broken = RawConnect(port);
    // Bytes 2 and 3 are the protocol identifier, which is 0 for Modbus; here it is 1. With the
    // header unusable there is no telling where the next frame begins, so the server closes the
    // connection instead of answering.
    std::uint8_t const header[] = {0, 1, 0, 1, 0, 6, 1};
    ASSERT_EQ(::send(broken, header, sizeof(header), 0), 7);
    EXPECT_EQ(::recv(broken, reply, sizeof(reply), 0), 0) << "closed by the server";
    EXPECT_THAT(other.Input(0, 1), ElementsAre(980));
    ::close(slow);
    ::close(broken);
}

// Four clients misbehave, each in its own way, and must lose their slots by the deadline that
// fits. With the honest client they fill the five slots exactly, so nobody is turned away by the
// limit.
TEST_F(ModbusServerTest, SilentHalfSentAndNonReadingClientsLoseTheirSlotsAndAnHonestOneIsServed)
{
    LogCapture info(Logging::INFO);
    // Short deadlines keep the test brief: one for the first request, one for completing a
    // request, one for a client that takes no replies. They are set before the server starts.
    Modbus::ModbusServer::Timeouts timeouts;
    timeouts.firstRequest = std::chrono::milliseconds(300);
    timeouts.request = std::chrono::milliseconds(300);
    timeouts.replyStall = std::chrono::milliseconds(300);
    m_Server->SetTimeouts(timeouts);
    int const port = StartServer();
    std::vector<std::uint8_t> const read = {0, 7, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    int const silent = RawConnect(port);
    int const halfHeader = RawConnect(port);
    ASSERT_EQ(::send(halfHeader, read.data(), 5, 0), 5);
    int const halfFrame = RawConnect(port);
    // Seven bytes are the whole header, which announces six more including the unit, but no
    // function code follows. The request stays incomplete just as the one cut inside its header
    // does.
    ASSERT_EQ(::send(halfFrame, read.data(), 7, 0), 7);
    // A client that sends request after request and reads no reply: the
    // replies fill its socket, then what the server keeps for it.
    int const deaf = RawConnect(port);
    // A small receive buffer fills after few replies, so the server soon has to keep the rest
    // itself.
    int const small = 4096;
    ::setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    // Without a send timeout the flood would block for good once the server stops reading. With
    // it, send gives up after 100 ms and the loop can look at the client count.
    timeval const brief{0, 100'000};
    ::setsockopt(deaf, SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof(brief));
    std::string flood;
    // 2000 requests of 12 bytes give 24000 bytes for each send.
    for (int i = 0; i < 2000; ++i) {
        flood.append(read.begin(), read.end());
    }
    // Until the server has dropped it: its send fails, or only the honest
    // client is left (the others go at their deadlines).
    auto const floodUntilClosed = [&] {
        for (int round = 0; round < 2000; ++round) {
            // EAGAIN and EWOULDBLOCK mean the timeout ran out on a connection that is still open;
            // other errors mean it is gone. MSG_NOSIGNAL turns the SIGPIPE of a closed connection,
            // which would end the test process, into such an error.
            if (::send(deaf, flood.data(), flood.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return true;
            }
            if (m_Server->ClientCount() == 1) {
                return true;
            }
        }
        // The bounded rounds turn a server that keeps the deaf client into a failed check, not an
        // endless loop.
        return false;
    };
    Client honestBefore(port);
    EXPECT_THAT(honestBefore.Input(1, 1), ElementsAre(14)) << "served while the others hold their slots";
    EXPECT_TRUE(floodUntilClosed()) << "the deaf client is dropped";
    // Served all along: a client that keeps asking.
    EXPECT_THAT(honestBefore.Input(0, 1), ElementsAre(980));
    ASSERT_TRUE(WaitUntil([this] { return m_Server->ClientCount() == 1; }));
    // A second honest client proves that the slots were really given back and can be taken again.
    Client honest(port);
    EXPECT_THAT(honest.Input(0, 1), ElementsAre(980));
    std::vector<std::string> const lines = info.Lines();
    EXPECT_EQ(Count(lines, "Modbus: Closing client: no request since it connected"), 1);
    // Two lines, for the connection cut inside the header and the one cut after it: both have
    // begun a request and fall under the same deadline. The silent one never began any and has a
    // message of its own.
    EXPECT_EQ(Count(lines, "Modbus: Closing client: request not complete in time"), 2);
    EXPECT_EQ(Count(lines, "Modbus: Closing client: it does not take its replies"), 1);
    for (int fd : {silent, halfHeader, halfFrame, deaf}) {
        ::close(fd);
    }
}

// Five connections that never send a request, opened again as soon as they
// are closed, keep no PLC out: it takes the place of the oldest of them
// and is served within a second.
TEST_F(ModbusServerTest, SilentConnectionsGiveTheirSlotsToAClientThatSpeaks)
{
    LogCapture info(Logging::INFO);
    int const port = StartServer();
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(RawConnect(port));
    }
    // The slots must all be taken before the first PLC connects; otherwise it could get a free one
    // and prove nothing.
    ASSERT_TRUE(WaitUntil([this] { return m_Server->ClientCount() == 5; }));
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    // Plays the returning peers. While this thread runs it alone touches the list of sockets; the
    // main thread closes them after the join.
    std::thread peers([&] {
        while (!stop.load()) {
            for (int& peer : silent) {
                char byte = 0;
                // A receive that does not wait returns 0 when the server has closed the
                // connection, and -1 while it is open with nothing to read.
                if (::recv(peer, &byte, 1, MSG_DONTWAIT) == 0) {
                    ::close(peer);
                    peer = RawConnect(port);
                    ++reconnects;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 3; ++round) {
        Client plc(port);
        // One second and no microseconds: this is what turns "served within a second" into a
        // failed read when it takes longer.
        modbus_set_response_timeout(*plc, 1, 0);
        EXPECT_THAT(plc.Input(0, 1), ElementsAre(980)) << "round " << round;
    }
    // The peers notice their closed connections on their own time (a busy
    // machine may not have run them yet): at least one comes back.
    EXPECT_TRUE(WaitUntil([&] { return reconnects.load() >= 1; }));
    stop.store(true);
    peers.join();
    for (int peer : silent) {
        ::close(peer);
    }
    // A lower bound, because how often the peers win their places back depends on scheduling.
    EXPECT_GE(Count(info.Lines(), "Modbus: All connections in use, closing the oldest client that has sent no request"),
              1);
}

TEST_F(ModbusServerTest, AClientThatReadsLateGetsEveryReplyInOrder)
{
    // More replies than the sockets hold: the rest wait in the server.
    constexpr int READS = 300;
    // Seven header bytes, function code and byte count make 9; 100 registers add 200, so a reply
    // is 209 bytes and 300 of them come to 62700.
    constexpr std::size_t REPLY = 9 + 2 * 100;
    int const port = StartServer();
    int const s = RawConnect(port);
    int const small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    timeval const patience{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    std::vector<std::uint8_t> requests;
    // The transaction number is the reply's place in the sequence, high byte first: 300 goes out
    // as 1 and 44. Counting from 1 leaves 0 to the write at the end.
    for (int t = 1; t <= READS; ++t) {
        std::vector<std::uint8_t> const read = {
            static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t), 0, 0, 0, 6, 1, 4, 0, 0, 0, 100};
        requests.insert(requests.end(), read.begin(), read.end());
    }
    // Last, the override: once it is set, every read before it was answered.
    std::vector<std::uint8_t> const write = {0, 0, 0, 0, 0, 6, 1, 6, 0, 187, 0x0F, 0xA0};
    requests.insert(requests.end(), write.begin(), write.end());
    ASSERT_EQ(::send(s, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));
    // Nothing has been received up to here, so the replies have piled up by the time the override
    // reads 40 % (0x0FA0 is 4000 hundredths). Receiving earlier would drain the socket and miss
    // the case under test.
    ASSERT_TRUE(WaitUntil([this] { return m_Master->Override() == 40.0F; }));

    std::vector<std::uint8_t> replies(READS * REPLY);
    ASSERT_EQ(::recv(s, replies.data(), replies.size(), MSG_WAITALL), static_cast<ssize_t>(replies.size()));
    for (int t = 1; t <= READS; ++t) {
        // Replies have equal length, so the one for transaction t starts at (t - 1) * 209. A lost,
        // doubled or cut reply would shift the ones behind it and fail the transaction check.
        std::uint8_t const* reply = replies.data() + (t - 1) * REPLY;
        ASSERT_EQ((reply[0] << 8) | reply[1], t) << "replies in the order of their requests";
        ASSERT_EQ(reply[7], 4);
        ASSERT_EQ((reply[9] << 8) | reply[10], 980);
    }
    ::close(s);
}

// Four frames go out in one send: two to refuse, one to pass over in silence and one to answer.
// The last proves that the others did not cost the frames behind them.
TEST_F(ModbusServerTest, RefusalsKeepTheRequestsQueuedBehindAndExceptionFramesGetNoReply)
{
    int const port = StartServer();
    int const s = RawConnect(port);
    std::vector<std::uint8_t> const frames = {
        0, 1, 0, 0, 0, 2, 1, 0x41,                      // unknown function code
        0, 2, 0, 0, 0, 6, 1, 3, 0, 0, 0, 126,           // too many registers
        0, 3, 0, 0, 0, 3, 1, 0x83, 2,                   // an exception reply sent as a request
        0, 4, 0, 0, 0, 6, 1, 3, 0, 187, 0, 1,           // the override
    };
    ASSERT_EQ(::send(s, frames.data(), frames.size(), 0), static_cast<ssize_t>(frames.size()));
    // The replies for transactions 1 and 2 are followed directly by the one for 4. A reply to
    // transaction 3 would take its place in the comparison. The final 0x2710 is 10000, an override
    // of 100 %.
    std::vector<std::uint8_t> const expected = {
        0, 1, 0, 0, 0, 3, 1, 0xC1, 1,
        0, 2, 0, 0, 0, 3, 1, 0x83, 3,
        0, 4, 0, 0, 0, 5, 1, 3, 2, 0x27, 0x10,
    };
    std::vector<std::uint8_t> replies(expected.size() + 1);
    // libmodbus's own refusal of the first two would discard the frames queued
    // behind them.
    ASSERT_EQ(::recv(s, replies.data(), expected.size(), MSG_WAITALL), static_cast<ssize_t>(expected.size()));
    replies.resize(expected.size());
    EXPECT_EQ(replies, expected);
    ::close(s);
}

// The override and the motion mode read as the cycle published them: a
// change made off the cycle shows from the next publication on.
TEST_F(ModbusServerTest, OverrideAndMotionModeReadAsTheCyclePublishedThem)
{
    Client client(StartServer());
    m_Master->SetOverride(30.0F, "Test");
    m_Master->Submit(Commands::SetMotionMode{RobotMaster::PLATFORM});
    // Both changes have been asked for, yet the registers still give the published 100 % and mode
    // 0.
    EXPECT_THAT(client.Holding(187, 2), ElementsAre(10000, 0));
    PublishStatus();
    EXPECT_THAT(client.Holding(187, 2), ElementsAre(3000, 3));
}

// One request writes register 187 and reads register 188. The reply must hold the current motion
// mode, and refreshing that register must not count as a write to it.
TEST_F(ModbusServerTest, ReadWriteRequestReadsBeforeItWrites)
{
    int const port = StartServer();
    Client client(port);
    m_Master->Submit(Commands::SetMotionMode{RobotMaster::PLATFORM});
    PublishStatus();
    std::uint16_t const written = 5000;
    std::uint16_t read = 0;
    // The write comes first in the arguments, 187 with one register, then the read, 188 with one
    // register.
    ASSERT_EQ(client.Call([&] { return modbus_write_and_read_registers(*client, 187, 1, &written, 188, 1, &read); }),
              1);
    EXPECT_EQ(read, 3) << "the reply carries the refreshed motion mode";
    Sync(client);
    EXPECT_FLOAT_EQ(m_Master->Status().overridePercent, 50.0F);
    EXPECT_EQ(m_Master->Status().motionMode, RobotMaster::PLATFORM) << "only the written register acts";
    EXPECT_EQ(m_Saves.load(), 1);
}

// Sets values on the fake hardware and in the published state, then checks their place, scale and
// sign in the input registers.
TEST_F(ModbusServerTest, InputRegistersReportTheRobot)
{
    m_Fake->AddAxes(1, 1);
    m_Fake->m_Supply = 24000.0F;
    m_Fake->m_Axes[0]->m_ErrorCode.store(0x0012);
    m_Fake->m_External[0]->m_ErrorCode.store(0x0001);
    // Arrays in the state are packed: with one external axis, E1 is at index 6 and T1 right behind
    // it at 7. The registers instead keep three places for each kind, so T1's board temperature
    // moves from index 7 to register 53, that is 44 + 6 + 3.
    Publish([](DataTypes::RobotState& s) {
        s.tcp.SetTranslation(-12.34F, 5.0F, 300.0F);
        s.A = 90.0F;
        s.jointSetPoints[0] = 45.5F;
        s.gripperValues[2] = -1.0F;
        s.boardTemperatures[0] = 31.5F;
        s.boardTemperatures[6] = 40.0F; // E1
        s.boardTemperatures[7] = -2.5F; // T1
        s.motorTemperatures[7] = 55.0F;
        s.currents[6] = 700;
        s.currentTotal = 1500;
        s.kinematicState = 23;
        s.digitalInputs[0] = true;
        s.digitalInputs[17] = true;
    });
    Client client(StartServer());
    std::vector<std::uint16_t> const r = client.Input(0, 100);
    EXPECT_THAT(std::vector<std::uint16_t>(r.begin(), r.begin() + 4), ElementsAre(980, 14, 2, 2));
    EXPECT_EQ(r[13], 40) << "4 ms x10";
    EXPECT_THAT(std::vector<std::uint16_t>(r.begin() + 20, r.begin() + 25), ElementsAre(6, 1, 1, 0, 0));
    EXPECT_EQ(r[25], 0x12);
    EXPECT_EQ(r[31], 0x01) << "E1's error word";
    EXPECT_EQ(r[44], 315);
    EXPECT_EQ(r[50], 400) << "E1's board temperature";
    EXPECT_EQ(r[53], 65511) << "T1's board temperature, -2.5 x10";
    for (int kept : {51, 52, 54, 55}) {
        EXPECT_EQ(r[static_cast<std::size_t>(kept)], 0) << kept;
    }
    EXPECT_EQ(r[69], 550);
    EXPECT_EQ(r[82], 700);
    EXPECT_EQ(r[92], 2400) << "24000 mV in units of 10 mV";
    EXPECT_EQ(r[93], 1500);
    EXPECT_EQ(r[95], 23);
    EXPECT_EQ(r[96], 0);

    std::vector<std::uint16_t> const pose = client.Input(130, 36);
    // Lengths are in hundredths over two registers, low word first: -12.34 becomes -1234, whose
    // low word is 65536 - 1234 = 64302 and whose high word is 65535.
    EXPECT_THAT(std::vector<std::uint16_t>(pose.begin(), pose.begin() + 2), ElementsAre(64302, 65535));
    EXPECT_EQ(Modbus::RegisterEncoding::GetPair(pose.data(), 4), 30000);
    EXPECT_EQ(Modbus::RegisterEncoding::GetPair(pose.data(), 6), 9000);
    EXPECT_EQ(Modbus::RegisterEncoding::GetPair(pose.data(), 12), 4550);
    EXPECT_EQ(Modbus::RegisterEncoding::GetPair(pose.data(), 34), -100) << "gripper value 3";
    // Sixteen inputs to a register, lowest bit first: input index 17 is bit 1 of the second
    // register, hence 0x0002.
    EXPECT_THAT(client.Input(207, 4), ElementsAre(0x0001, 0x0002, 0, 0));
    EXPECT_THAT(client.Input(265, 2), ElementsAre(65535, 4)) << "no current command; last stop SHUTDOWN";

    Publish([](DataTypes::RobotState& s) { s.currentTotal = 1600; });
    EXPECT_THAT(client.Input(93, 1), ElementsAre(1600)) << "the request after a publication shows it";
}

TEST_F(ModbusServerTest, HoldingRegistersCommandTheRobot)
{
    LogCapture info(Logging::INFO);
    // The file must exist before its name is written below, as a name without a file unloads the
    // program.
    WriteProgram("main.xml", JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
    Client client(StartServer());

    struct Override {
        std::uint16_t value;
        float percent;
        int saves;
    };
    // The cases build on each other and the saves add up. 20000 is cut to 100 %. From there 10005
    // and 9992 change and save nothing, while 9980 is far enough away to be taken as 99.8 % and
    // saved.
    for (Override const o :
         {Override{150, 1.5F, 1}, {20000, 100.0F, 2}, {10005, 100.0F, 2}, {9992, 100.0F, 2}, {9980, 99.8F, 3}}) {
        ASSERT_EQ(client.WriteHolding(187, {o.value}), 1);
        Sync(client);
        EXPECT_FLOAT_EQ(m_Master->Status().overridePercent, o.percent) << o.value;
        EXPECT_EQ(m_Saves.load(), o.saves) << o.value;
    }
    // The motion type goes the robot's way: its jog ramp reset and log line.
    client.WriteHolding(188, {2});
    Sync(client);
    EXPECT_EQ(m_Master->Status().motionMode, RobotMaster::ROBOT_CART_TOOL);
    EXPECT_THAT(info.Lines(), Contains("RobotMaster:  Changing motion mode to ROBOT-CART-TOOL"));
    client.WriteHolding(188, {7});
    Sync(client);
    EXPECT_EQ(m_Master->Status().motionMode, RobotMaster::ROBOT_JOINT);
    EXPECT_THAT(info.Lines(), Contains("RobotMaster:  Changing motion mode to ROBOT-JOINT"));

    // Program names: a missing file unloads, an existing one loads.
    std::vector<std::uint16_t> name(32);
    Modbus::RegisterEncoding::StringToRegisters("missing.xml", name.data(), 32);
    client.WriteHolding(267, name);
    Sync(client);
    EXPECT_THAT(info.Lines(),
                Contains("Modbus: Robot program file 'missing.xml' requested but does not exist, "
                         "clearing loaded program"));
    Modbus::RegisterEncoding::StringToRegisters("main.xml", name.data(), 32);
    client.WriteHolding(267, name);
    // The load is not finished when the write is answered, so the name is awaited in the published
    // files.
    ASSERT_TRUE(WaitUntil([&] { return m_Master->ProgramFiles(RobotStatus::Which::Main)->Name(0) == "main.xml"; }));
    EXPECT_EQ(client.Holding(267, 32), name);
    EXPECT_THAT(info.Lines(), Contains("Modbus: Loading motion program 'main.xml' requested"));

    // Run control: 1 starts, 2 pauses, anything else stops.
    m_Master->Submit(Commands::EnableMotors{});
    struct Run {
        std::uint16_t value;
        IPO::RunState state;
    };
    // The order gives each value a state to change: 5 stops from a pause and 0 stops a running
    // program, so both show that other values than 1 and 2 stop.
    for (Run const r :
         {Run{1, IPO::RUNNING}, {2, IPO::PAUSED}, {5, IPO::STOPPED}, {1, IPO::RUNNING}, {0, IPO::STOPPED}}) {
        client.WriteHolding(260, {r.value});
        ASSERT_TRUE(WaitUntil([&] { return PublishedMain().runState == r.state; })) << r.value;
        EXPECT_THAT(client.Holding(260, 1), ElementsAre(Modbus::RegisterEncoding::FromRunState(r.state)));
    }
    EXPECT_EQ(PublishedMain().lastStopReason, IPO::MODBUS);

    client.WriteHolding(261, {2});
    Sync(client);
    EXPECT_EQ(m_Master->MainReplayMode(), IPO::STEP);
    EXPECT_THAT(info.Lines(), Contains("Modbus: Replaymode 'STEP' requested"));

    // Global signals and outputs by bit groups.
    client.WriteHolding(200, {0x8001, 0, 0, 0, 0, 0, 0xFFFF});
    client.WriteHolding(207, {0x0004});
    Sync(client);
    // A cycle has to run before the written signals and outputs show in the published state.
    Tick();
    DataTypes::RobotState const s = Published();
    EXPECT_TRUE(s.globalSignals[0]);
    EXPECT_TRUE(s.globalSignals[15]);
    EXPECT_FALSE(s.globalSignals[1]);
    EXPECT_TRUE(s.globalSignals[99]);
    EXPECT_TRUE(s.digitalOutputs[2]);
    // The seventh signal register starts after 6 * 16 = 96 signals and has just four left, so
    // 0xFFFF reads back as 0x000F.
    EXPECT_THAT(client.Holding(206, 2), ElementsAre(0x000F, 0x0004)) << "register 206 holds signals 97-100 only";
}

// Registers 181, 183 and 185 hold the velocities of E1 to E3 in tenths, each as a signed pair with
// the low word first.
TEST_F(ModbusServerTest, ExternalAxisVelocitiesForTheControlCycle)
{
    Client client(StartServer());
    float v = -1.0F;
    EXPECT_FALSE(m_Server->GetExternalJointVelocity(0, v));
    // The robot master takes velocities only while the motors are on: a
    // refusal reaches the PLC as every other refused write does.
    errno = 0;
    EXPECT_EQ(client.WriteHolding(181, {25, 0}), -1);
    EXPECT_EQ(errno, EMBXSFAIL) << modbus_strerror(errno);
    m_Master->Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    ASSERT_EQ(client.WriteHolding(181, {25, 0}), 2);
    // The pair 0xFFFFFFF6 is -10, that is -1.0.
    ASSERT_EQ(client.WriteHolding(185, {0xFFF6, 0xFFFF}), 2);
    Sync(client);
    EXPECT_TRUE(m_Server->GetExternalJointVelocity(0, v));
    EXPECT_FLOAT_EQ(v, 2.5F);
    EXPECT_FALSE(m_Server->GetExternalJointVelocity(1, v));
    EXPECT_EQ(v, 0.0F);
    EXPECT_TRUE(m_Server->GetExternalJointVelocity(2, v));
    EXPECT_FLOAT_EQ(v, -1.0F) << "E1 stays when E3 alone is written";
    // A nonzero start value shows that the getter clears its output even for an index outside 0 to
    // 2.
    v = 7.0F;
    EXPECT_FALSE(m_Server->GetExternalJointVelocity(3, v));
    EXPECT_EQ(v, 0.0F);
    EXPECT_FALSE(m_Server->GetExternalJointVelocity(-1, v));

    m_Server->ResetExternalJointVelocities();
    EXPECT_FALSE(m_Server->GetExternalJointVelocity(0, v));
    ASSERT_EQ(client.WriteHolding(183, {30, 0}), 2);
    Sync(client);
    EXPECT_TRUE(m_Server->GetExternalJointVelocity(1, v));
    EXPECT_FALSE(m_Server->GetExternalJointVelocity(0, v)) << "a reset is not undone by a later write of E2";

    m_Server->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !m_Server->IsRunning(); }));
    // E2 was still set to 3.0 before the stop, so a server that no longer runs hands out no
    // leftover velocity.
    EXPECT_FALSE(m_Server->GetExternalJointVelocity(1, v));
}

TEST_F(ModbusServerTest, ProgramVariablesThroughTheirRegisters)
{
    LogCapture errors(Logging::ERROR);
    Programs::ProgramMemory& memory = RobotMasterProbe(*m_Master).ProgramMemory();
    Client client(StartServer());

    client.WriteHolding(440, {static_cast<std::uint16_t>(-5)});
    Sync(client);
    Tick(); // the cycle applies the writes
    EXPECT_DOUBLE_EQ(memory.GetVariable("mb_num_w1").value, -5.0);
    // The written -5 does not come back: reading the address of a write variable gives 0.
    EXPECT_THAT(client.Holding(440, 1), ElementsAre(0));
    memory.SetVariableSingle("mb_num_r1", 70000.0, true);
    memory.SetVariableSingle("mb_num_r2", 2.5, true);
    // Reading limits and rounds: 70000 does not fit a register and becomes 65535, and 2.5 becomes
    // 3.
    EXPECT_THAT(client.Input(440, 2), ElementsAre(65535, 3));

    memory.SetVariablePosJoint("mb_pos_r2", 10, -20, 30, 0, 0, 0, 0, 0, 0, true);
    // Position variables take 16 registers each, so the second begins at 456 + 16 = 472. Joints
    // are in tenths: -20 degrees is -200, sent as 65336.
    std::vector<std::uint16_t> const read = client.Input(472, 16);
    EXPECT_THAT(std::vector<std::uint16_t>(read.begin(), read.begin() + 3), ElementsAre(100, 65336, 300));

    // Offset 15: 0 stores as written, 7 stores nothing, 1 computes the pose.
    std::vector<std::uint16_t> block(16, 0);
    // Offset 0 is the first joint, 90.0 degrees, and offset 9 the x position, 123.4.
    block[0] = 900;
    block[9] = 1234;
    client.WriteHolding(456, block);
    Sync(client);
    Tick();
    Programs::MemoryPosition stored = memory.GetVariable("mb_pos_w1");
    EXPECT_FLOAT_EQ(stored.state.jointSetPoints[0], 90.0F);
    EXPECT_FLOAT_EQ(stored.state.tcp(0, 3), 123.4F);
    block[0] = 100;
    block[15] = 7;
    client.WriteHolding(456, block);
    Sync(client);
    Tick();
    // The first joint still holds 90, not the 10 just sent, so the whole block was dropped.
    EXPECT_FLOAT_EQ(memory.GetVariable("mb_pos_w1").state.jointSetPoints[0], 90.0F);
    block[15] = 1;
    client.WriteHolding(456, block);
    Sync(client);
    Tick();
    stored = memory.GetVariable("mb_pos_w1");
    EXPECT_FLOAT_EQ(stored.state.jointSetPoints[0], 10.0F);
    // The block still carries 1234 for x. A stored x well away from 123.4 shows that it was
    // computed from the joints instead.
    EXPECT_GT(std::abs(stored.state.tcp(0, 3) - 123.4F), 1.0F) << "the pose comes from the joints";

    // A missing read variable ends only that request.
    memory.SetModbusVariablesEnabled(false);
    memory.Clear();
    std::vector<std::uint16_t> const missing = client.Input(456, 16);
    // The failure is logged on the server's side and the client still receives all 16 registers.
    EXPECT_EQ(client.m_Result, 16) << "the reply still goes out";
    EXPECT_THAT(errors.Lines(),
                Contains("Exception in Modbus::OnReadInputRegisters (address 456, num 16): "
                         "Variable name \"mb_pos_r1\" not defined!"));
    EXPECT_THAT(client.Input(0, 1), ElementsAre(980));
}

TEST_F(ModbusServerTest, CommandCoilsActOnRisingEdges)
{
    LogCapture info(Logging::INFO);
    Client client(StartServer());
    auto const write = [&](int coil, bool value) {
        client.WriteCoil(coil, value);
        Sync(client);
    };
    write(52, true);
    // The coil is already on, so this second write is no edge and must not log another reset.
    write(52, true);
    EXPECT_EQ(Count(info.Lines(), "Modbus: Reset requested"), 1);
    write(52, false);
    write(52, true);
    EXPECT_EQ(Count(info.Lines(), "Modbus: Reset requested"), 2);

    write(53, true);
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_TRUE(m_Fake->m_Enabled);
    write(53, false);
    // The same coil switches both ways, depending on the motors: the first edge enabled them, this
    // one disables them. The write of false in between is what makes it an edge.
    write(53, true);
    ASSERT_TRUE(TickUntilCommandsDone());
    EXPECT_FALSE(m_Fake->m_Enabled);
    EXPECT_EQ(Count(info.Lines(), "Modbus: Reset+Enable motors requested"), 1);
    EXPECT_EQ(Count(info.Lines(), "Modbus: Disable motors requested"), 1);

    write(111, true);
    write(111, true);
    EXPECT_EQ(Count(info.Lines(), "Modbus: Zero torque mode requested"), 2) << "a level, not an edge";

    // Reading the coils shows the status map and triggers nothing.
    client.Coils(0, 428);
    write(52, true);
    // Coil 52 was last written as on. The count staying at 2 shows that reading the status map did
    // not replace that remembered level, which would have made this write a new edge.
    EXPECT_EQ(Count(info.Lines(), "Modbus: Reset requested"), 2);

    write(51, true);
    EXPECT_EQ(m_Shutdowns.load(), 1);
    EXPECT_EQ(client.WriteCoil(500, true), -1);
}

TEST_F(ModbusServerTest, DirectMovesByCoilGroups)
{
    m_Master->Submit(Commands::EnableMotors{});
    Client client(StartServer());
    IPO& moveTo = RobotMasterProbe(*m_Master).MoveToIPO();
    // Only 101 rises, but each group looks at its first coil alone.
    client.WriteCoils(100, {0, 1, 0, 0, 0});
    Sync(client);
    EXPECT_FALSE(moveTo.IsProgramLoaded());
    client.WriteCoil(101, false);
    // Written by itself after being lowered, coil 101 is now the first coil of its request, and
    // its rise starts the move.
    client.WriteCoil(101, true);
    Sync(client);
    EXPECT_TRUE(moveTo.IsProgramLoaded());
    EXPECT_EQ(moveTo.GetRunState(), IPO::RUNNING);
    // Ends the first move, so that the loaded and running state seen below belongs to the second.
    m_Master->Submit(Commands::StopProgram{IPO::USER});

    // Joint 1 to 90 degrees at velocity 50.0 (register 180's preset).
    std::vector<std::uint16_t> joints(12, 0);
    // Hundredths of a degree: 9000 is 90.00. It fits the low word, so the register behind it stays
    // 0.
    joints[0] = 9000;
    client.WriteHolding(142, joints);
    client.WriteCoil(103, true);
    Sync(client);
    ASSERT_EQ(moveTo.GetRunState(), IPO::RUNNING);
    EXPECT_TRUE(TickUntil([&] { return std::abs(Published().jointSetPoints[0] - 90.0F) < 0.01F; }));
}

// A direct move the robot master refuses is answered with an exception,
// not acknowledged: a velocity of 0 with 3 (illegal data value), a move
// while the program runs with 4 (server device failure); nothing moves and
// the program keeps the arm.
TEST_F(ModbusServerTest, RefusedDirectMovesAnswerAnException)
{
    m_Master->Submit(Commands::EnableMotors{});
    // The motors must be on, so that the velocity of 0 is what gets the move refused.
    ASSERT_TRUE(TickUntilCommandsDone());
    Client client(StartServer());
    IPO& moveTo = RobotMasterProbe(*m_Master).MoveToIPO();
    ASSERT_EQ(client.WriteHolding(180, {0}), 1);
    errno = 0;
    EXPECT_EQ(client.WriteCoil(103, true), -1);
    EXPECT_EQ(errno, EMBXILVAL);
    EXPECT_FALSE(moveTo.IsProgramLoaded());

    ASSERT_EQ(client.WriteHolding(180, {500}), 1);
    // Lowers the coil that the refused write had raised; without this the next write of true would
    // be no edge and would ask for no move.
    ASSERT_EQ(client.WriteCoil(103, false), 1);
    LoadMain(JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(client.WriteCoil(122, true), 1);
    ASSERT_TRUE(WaitUntil([&] { return PublishedMain().runState == IPO::RUNNING; }));
    errno = 0;
    EXPECT_EQ(client.WriteCoil(103, true), -1);
    EXPECT_EQ(errno, EMBXSFAIL);
    EXPECT_EQ(PublishedMain().runState, IPO::RUNNING);
    EXPECT_FALSE(moveTo.IsRunning());
    EXPECT_THAT(client.Input(0, 1), ElementsAre(980)) << "the client is served on";
}

// Builds a robot with two external axes and one tool axis, some errors, signals and a running
// program, and checks the bits a PLC sees for them, first while running and then after a stop.
TEST_F(ModbusServerTest, StatusBitsOfCoilsAndDiscreteInputs)
{
    m_Fake->AddAxes(2, 1);
    for (auto const& axis : m_Fake->m_External) {
        axis->m_Referenced = true;
    }
    m_Fake->m_Tool[0]->m_Referenced = true;
    // The enable runs on the robot master's command worker, driven by the
    // cycles: over before the state below is published.
    m_Master->Submit(Commands::EnableMotors{});
    ASSERT_TRUE(TickUntilCommandsDone());
    m_Fake->m_Axes[0]->m_ErrorCode.store(0x0012);
    m_Fake->m_Axes[3]->m_ErrorCode.store(0x0001);
    Publish([](DataTypes::RobotState& s) {
        s.kinematicState = 31;
        s.globalSignals[99] = true;
        s.digitalInputs[63] = true;
    });
    LoadMain(JointMove(1, {10, 0, 0, 0, 0, 0, 0, 0, 0}));
    Client client(StartServer());
    client.WriteCoil(122, true);
    ASSERT_TRUE(WaitUntil([&] { return PublishedMain().runState == IPO::RUNNING; }));

    std::vector<std::uint8_t> const coils = client.Coils(0, 428);
    // Read while nothing else changes the state, so the two tables can be compared bit by bit.
    EXPECT_EQ(client.DiscreteInputs(0, 428), coils) << "one status map for both tables";
    auto const bits = [&](int first, int count) {
        return std::vector<std::uint8_t>(coils.begin() + first, coils.begin() + first + count);
    };
    EXPECT_THAT(bits(10, 5), ElementsAre(1, 1, 1, 0, 0));
    EXPECT_THAT(bits(20, 11), ElementsAre(0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0));
    EXPECT_THAT(bits(37, 8), ElementsAre(0, 0, 0, 0, 0, 0, 1, 0));
    EXPECT_THAT(bits(50, 5), ElementsAre(1, 0, 0, 1, 1));
    // Twelve places, for six joints, three external axes and three tool axes. With two external
    // axes and one tool axis present, the third external place and the last two tool places stay
    // 0.
    EXPECT_THAT(bits(61, 12), ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0));
    EXPECT_THAT(bits(120, 5), ElementsAre(1, 0, 1, 0, 0));
    // Global signals start at coil 200, so index 99 is coil 299. The input with index 63 is the
    // last coil of the map, 427.
    EXPECT_EQ(coils[299], 1);
    EXPECT_EQ(coils[427], 1);

    client.WriteCoil(124, true);
    ASSERT_TRUE(WaitUntil([&] { return PublishedMain().runState == IPO::STOPPED; }));
    EXPECT_THAT(client.Input(266, 1), ElementsAre(7)) << "stopped by Modbus";
    EXPECT_THAT(client.DiscreteInputs(122, 3), ElementsAre(0, 0, 1));
}

// These coils carry a level: the state written is the state set, for on and off alike and without
// an edge.
TEST_F(ModbusServerTest, SignalAndOutputCoilsAreLevels)
{
    Client client(StartServer());
    std::vector<std::uint8_t> pattern(100);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 1 : 0);
    }
    // The 100 coils cross a border: 250 to 299 are global signals 50 to 99, and 300 to 349 are
    // outputs 0 to 49. One request has to reach both groups, with the pattern running on unbroken
    // across the border.
    client.WriteCoils(250, pattern);
    Sync(client);
    Tick();
    DataTypes::RobotState const s = Published();
    for (int i = 0; i < 100; ++i) {
        bool const expected = pattern[static_cast<std::size_t>(i)] != 0;
        if (i < 50) {
            EXPECT_EQ(s.globalSignals[50 + i], expected) << i;
        } else {
            EXPECT_EQ(s.digitalOutputs[i - 50], expected) << i;
        }
    }
}

} // namespace

} // namespace
