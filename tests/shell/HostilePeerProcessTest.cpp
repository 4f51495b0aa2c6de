// The real controller in simulation against one kind of hostile peer at a
// time, on each of its servers (CRI, Modbus, the app API): a burst of
// connections that come and go, peers that send half a message and then
// nothing, and peers that send requests and never read the replies. After
// each, a client that connects anew is served within a second, the server
// holds no more descriptors than before, and the peers' connections end.

#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriTestClient.h"
#include "shell/ControllerProcess.h"
#include "shell/HostileAppClients.h"
#include "shell/HostileTraffic.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
using PeerClock = std::chrono::steady_clock;

enum class Server { Cri, Modbus, AppApi };

struct ServerCase {
    char const* name;
    Server server;
    // What a half-open peer sends before it falls silent.
    std::string half;
    // What a peer that never reads sends once, then over and over: requests
    // with long answers (pings, on the app API).
    std::string opening;
    std::string request;
};

void PrintTo(ServerCase const& serverCase, std::ostream* out) { *out << serverCase.name; }

// How long a client that connects anew may wait for its answer.
constexpr auto SERVED_WITHIN = 1s;
// The same right after a burst of connections: the system may have dropped
// the client's first connection request while the burst filled the
// server's queue of connections not yet taken (five for CRI), and it asks
// again after a second.
constexpr auto SERVED_AFTER_BURST = 3s;
// The ceiling of every wait for the controller (connections closed, a log
// line): generous, since a busy machine makes it late, and a wait that is
// met ends at once.
constexpr auto PEER_PATIENCE = 60s;
// The connections each server takes at once (CRI and the project's Modbus
// setting); half-open peers hold that many.
constexpr int SLOTS = 5;
// What a peer that never reads may add to the controller's resident memory
// while it floods: the replies the CRI server keeps for it (two queues of
// 4 MiB), and what the sanitizer keeps of freed memory (16 MB), about 30 MB
// in all. Measured from a controller that has served clients for a while
// (below), as the clients served meanwhile add only what the sanitizer
// records of each allocation: a few kB per connection.
constexpr long MAX_UNREAD_GROWTH_KB = 48 * 1024;
// How long clients connect anew, as fast as they are served, before the
// flood's measure starts. Under the address sanitizer their first few
// hundred connections grow the controller by 40-50 MB that the clients
// during the flood would count as the flood's: the sanitizer's hold of
// freed memory (16 MB, and a cache per thread) filling, and its records of
// where memory was allocated, one for each new call path (the libraries'
// code, which keeps no frame pointers, gives nearly every connection new
// ones). Once it has filled, a connection adds a few kB.
constexpr auto CLIENTS_WARM_UP = 3s;

long OpenDescriptors(pid_t pid)
{
    std::error_code error;
    long count = 0;
    std::filesystem::path const fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = std::filesystem::directory_iterator(fds, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return count;
}

long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// True once the peer's socket shows the server's end (end of stream or a
// reset), reading and dropping what came before; false after the time.
bool ClosedByServer(int fd, std::chrono::milliseconds timeout)
{
    auto const end = PeerClock::now() + timeout;
    do {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) {
            continue;
        }
        char chunk[65536];
        ssize_t const received = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    } while (PeerClock::now() < end);
    return false;
}

class HostilePeerProcessTest : public testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        m_ModbusPort = PrepareHostileProject(m_Dir.path(), SLOTS, {{"soak", SOAK_APP}});
        ASSERT_GT(m_ModbusPort, 0);

#if defined(__SANITIZE_ADDRESS__) || defined(CORVANE_ADDRESS_SANITIZER)
        // The address sanitizer keeps freed memory resident (up to 256 MB by
        // default) to catch a use after the free: a smaller hold keeps the
        // resident memory near what is in use.
        std::string const asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
        ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=16").c_str(), 1);
        m_Controller = std::make_unique<ControllerProcess>(m_Dir.path(), std::vector<std::string>{"--simulate"});
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#else
        m_Controller = std::make_unique<ControllerProcess>(m_Dir.path(), std::vector<std::string>{"--simulate"});
#endif
        ASSERT_TRUE(m_Controller->Started());
        ASSERT_TRUE(m_Controller->WaitFor("Modbus Server started")) << m_Controller->Output();
        ASSERT_TRUE(m_Controller->WaitFor("Corvane: ready.")) << m_Controller->Output();
        m_CriPort = m_Controller->CriPort();
        static constexpr std::string_view APP_LINE = "gRPC-Server listening on 0.0.0.0:";
        std::string const output = m_Controller->Output();
        std::size_t const appAt = output.find(APP_LINE);
        ASSERT_NE(appAt, std::string::npos) << output;
        m_AppPort = std::atoi(output.c_str() + appAt + APP_LINE.size());
        ASSERT_GT(m_CriPort, 0);
        ASSERT_GT(m_AppPort, 0);
    }

    int Port() const
    {
        switch (GetParam().server) {
        case Server::Cri:
            return m_CriPort;
        case Server::Modbus:
            return m_ModbusPort;
        case Server::AppApi:
            break;
        }
        return m_AppPort;
    }

    pid_t Pid() const { return m_Controller->Pid(); }

    // A client of the server under test connects anew and is answered
    // rightly within `within`; what went wrong otherwise.
    std::string ServedAnew(std::chrono::milliseconds within = SERVED_WITHIN) const
    {
        auto const asked = PeerClock::now();
        std::string failure;
        switch (GetParam().server) {
        case Server::Cri: {
            auto client = CriTestClient::Connect(m_CriPort);
            if (!client || !client->Request(1, "CMD GetVersion")) {
                return "not connected";
            }
            std::optional<CriTestClient::Frame> const reply = client->NextStartingWith("INFO Version", within);
            failure = !reply ? "no version" : reply->text != "INFO Version Corvane 17" ? reply->text : "";
            break;
        }
        case Server::Modbus: {
            std::unique_ptr<modbus_t, void (*)(modbus_t*)> const plc(modbus_new_tcp("127.0.0.1", m_ModbusPort),
                                                                     [](modbus_t* m) {
                                                                         modbus_close(m);
                                                                         modbus_free(m);
                                                                     });
            auto const seconds = std::chrono::duration_cast<std::chrono::microseconds>(within).count();
            modbus_set_response_timeout(plc.get(), static_cast<std::uint32_t>(seconds / 1'000'000),
                                        static_cast<std::uint32_t>(seconds % 1'000'000));
            std::uint16_t speed = 0;
            if (modbus_connect(plc.get()) != 0) {
                return "not connected";
            }
            failure = modbus_read_input_registers(plc.get(), 0, 1, &speed) != 1 ? "no registers"
                : speed != 980                                                  ? "register 0 " + std::to_string(speed)
                                                                                : "";
            break;
        }
        case Server::AppApi: {
            auto const stub = corvaneapp::CorvaneApp::NewStub(AppChannel(m_AppPort));
            corvaneapp::RobotStateRequest request;
            request.set_app_name(SOAK_APP);
            corvaneapp::RobotState state;
            grpc::Status const status = stub->GetRobotState(AppContext(within).get(), request, &state);
            failure = !status.ok() ? "robot state: " + status.error_message()
                : state.joints_size() < 6 ? "robot state incomplete"
                                          : "";
            break;
        }
        }
        auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(PeerClock::now() - asked);
        if (failure.empty() && took > within) {
            failure = "answered after " + std::to_string(took.count()) + " ms";
        }
        return failure;
    }

    // Descriptors back to at most `before`, within the patience.
    bool DescriptorsBack(long before) const
    {
        for (auto const end = PeerClock::now() + PEER_PATIENCE; PeerClock::now() < end;) {
            if (OpenDescriptors(Pid()) <= before) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return OpenDescriptors(Pid()) <= before;
    }

    TempDir m_Dir;
    int m_ModbusPort = 0;
    int m_CriPort = -1;
    int m_AppPort = -1;
    std::unique_ptr<ControllerProcess> m_Controller;
};

// Two hundred connections in a burst, closed at once, reset, or closed in
// the middle of a message: right afterwards a new client is served, every
// descriptor they took is given back, and a client is then served within a
// second.
TEST_P(HostilePeerProcessTest, AConnectStormLeavesNoDescriptorAndANewClientIsServed)
{
    // Once served, so that what the server sets up on first use is there.
    ASSERT_EQ(ServedAnew(PEER_PATIENCE), "");
    long const before = OpenDescriptors(Pid());
    for (int round = 0; round < 200; ++round) {
        RawClient peer(Port());
        ASSERT_TRUE(peer.Open()) << "connection " << round;
        if (round % 3 == 1) {
            peer.Reset();
        } else if (round % 3 == 2) {
            peer.Send(GetParam().half);
        }
    }
    EXPECT_EQ(ServedAnew(SERVED_AFTER_BURST), "");
    EXPECT_TRUE(DescriptorsBack(before)) << OpenDescriptors(Pid()) << " descriptors, " << before << " before";
    EXPECT_EQ(ServedAnew(), "");
}

// Peers that send half a message and then nothing, as many as the server
// takes at once: a new client is served within a second all the same, and
// the server ends every one of them (the newcomer's need, or the deadline
// of a first message).
TEST_P(HostilePeerProcessTest, HalfOpenPeersKeepNoClientOutAndAreClosed)
{
    ASSERT_EQ(ServedAnew(PEER_PATIENCE), "");
    long const before = OpenDescriptors(Pid());
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < SLOTS; ++i) {
        peers.push_back(std::make_unique<RawClient>(Port()));
        ASSERT_TRUE(peers.back()->Open());
        ASSERT_TRUE(peers.back()->Send(GetParam().half));
    }
    EXPECT_EQ(ServedAnew(), "");
    auto const end = PeerClock::now() + PEER_PATIENCE;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - PeerClock::now());
        EXPECT_TRUE(ClosedByServer(peers[i]->Fd(), std::max(left, 0ms))) << "half-open peer " << i << " kept";
    }
    EXPECT_TRUE(DescriptorsBack(before)) << OpenDescriptors(Pid()) << " descriptors, " << before << " before";
    EXPECT_EQ(ServedAnew(), "");
}

// A peer with a small receive buffer that sends requests and never reads
// what they are answered: while it does, clients that connect anew are
// served within a second each and the controller's memory stays within a
// bound; the server ends the connection, once the peer has taken nothing for
// the server's stall time or its replies fill what the server keeps for it.
// The clients connect anew from the start, for the warm-up, and the memory
// is measured from its end.
TEST_P(HostilePeerProcessTest, APeerThatNeverReadsHoldsUpNoOneAndIsDropped)
{
    ASSERT_EQ(ServedAnew(PEER_PATIENCE), "");
    long const before = OpenDescriptors(Pid());
    std::string burst;
    for (int i = 0; i < 100; ++i) {
        burst += GetParam().request;
    }
    std::atomic<bool> flooding{true};
    std::atomic<int> bursts{0};
    std::atomic<int> servedWarmingUp{0};
    std::atomic<int> servedWhileFlooding{0};
    std::string failure;
    std::atomic<bool> failed{false};
    // Asks over and over from the warm-up on, while the peer floods too;
    // counts apart the answers that were asked for after its first burst.
    std::thread honest([&] {
        while (flooding.load()) {
            bool const during = bursts.load() > 0;
            std::string const result = ServedAnew();
            if (!result.empty() && failure.empty()) {
                failure = result;
                failed.store(true);
            }
            (during ? servedWhileFlooding : servedWarmingUp) += result.empty() ? 1 : 0;
        }
    });
    auto const warm = PeerClock::now() + CLIENTS_WARM_UP;
    while (PeerClock::now() < warm && !failed.load()) {
        std::this_thread::sleep_for(10ms);
    }
    long const residentBefore = ResidentKb(Pid());
    RawClient peer(Port(), 4096);
    if (!peer.Open()) {
        flooding.store(false);
        honest.join();
        FAIL() << "the peer could not connect";
    }
    peer.Send(GetParam().opening);
    long residentPeak = residentBefore;
    auto const end = PeerClock::now() + PEER_PATIENCE;
    peer.Send(burst);
    ++bursts;
    // The server may drop the peer within a few bursts; one client asked
    // while the peer's replies lie unread is served before it floods on.
    while (servedWhileFlooding.load() == 0 && !failed.load() && PeerClock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(peer.Open()) << "the peer was dropped after one burst, before a client could show it held no one up";
    while (peer.Open() && PeerClock::now() < end) {
        peer.Send(burst);
        ++bursts;
        residentPeak = std::max(residentPeak, ResidentKb(Pid()));
    }
    flooding.store(false);
    honest.join();
    EXPECT_FALSE(peer.Open()) << "a peer that never reads kept its connection";
    EXPECT_EQ(failure, "") << "a new client while a peer left its replies unread";
    EXPECT_GT(servedWhileFlooding.load(), 0);
    std::printf("never-reading peer: %d bursts, %d clients served meanwhile (%d before); resident %ld kB before, %ld "
                "kB at the peak (%+ld kB)\n",
                bursts.load(), servedWhileFlooding.load(), servedWarmingUp.load(), residentBefore, residentPeak,
                residentPeak - residentBefore);
    EXPECT_LE(residentPeak - residentBefore, MAX_UNREAD_GROWTH_KB);
    EXPECT_TRUE(DescriptorsBack(before)) << OpenDescriptors(Pid()) << " descriptors, " << before << " before";
    EXPECT_EQ(ServedAnew(), "");
}

// The CRI server streams its status to every client unasked.
class CriStreamPeerProcessTest : public HostilePeerProcessTest {};

// A CRI peer with a small receive buffer that sends one request and then
// reads nothing while the status stream comes: the kernel takes megabytes of
// the stream before a send of the server's would wait, yet the server ends
// the connection once the peer has taken nothing for its stall time (5 s),
// and a client that connects anew is served. The peer asks again now and
// then, as the server's end shows to a peer that reads nothing only as the
// reset that answers its bytes.
TEST_P(CriStreamPeerProcessTest, APeerThatReadsNothingOfTheStatusStreamIsDroppedWithinSeconds)
{
    ASSERT_EQ(ServedAnew(PEER_PATIENCE), "");
    RawClient peer(Port(), 4096);
    ASSERT_TRUE(peer.Open());
    auto const connected = PeerClock::now();
    ASSERT_TRUE(peer.Send("CRISTART 1 CMD GetVersion CRIEND\n"));
    while (peer.Open() && PeerClock::now() < connected + PEER_PATIENCE) {
        std::this_thread::sleep_for(100ms);
        peer.Send("CRISTART 2 CMD GetVersion CRIEND\n");
    }
    auto const kept = std::chrono::duration_cast<std::chrono::milliseconds>(PeerClock::now() - connected);
    EXPECT_FALSE(peer.Open()) << "a peer that reads nothing of the status stream kept its connection";
    std::printf("peer reading nothing of the status stream: connection %s after %lld ms\n",
                peer.Open() ? "still open" : "ended", static_cast<long long>(kept.count()));
    EXPECT_EQ(ServedAnew(), "");
}

INSTANTIATE_TEST_SUITE_P(Cri, CriStreamPeerProcessTest, testing::Values(ServerCase{"Cri", Server::Cri, "", "", ""}),
                         [](testing::TestParamInfo<ServerCase> const& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Servers, HostilePeerProcessTest,
    testing::Values(ServerCase{"Cri", Server::Cri, "CRISTART 12 CMD GetVer", "",
                               "CRISTART 3 CMD ListFiles Programs CRIEND\n"},
                    // 125 holding registers each
                    ServerCase{"Modbus", Server::Modbus, std::string("\x00\x07\x00\x00\x00\x06\x01", 7), "",
                               std::string("\x00\x09\x00\x00\x00\x06\x01\x03\x00\x00\x00\x7D", 12)},
                    ServerCase{"AppApi", Server::AppApi, "PRI * HTTP/2.0\r\n", PingFloodOpening(), PingFloodBurst()}),
    [](testing::TestParamInfo<ServerCase> const& info) { return std::string(info.param.name); });

} // namespace
} // namespace Corvane::Test
