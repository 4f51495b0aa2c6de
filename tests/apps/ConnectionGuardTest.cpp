#include "apps/ConnectionGuard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/ThreadActivity.h"
#include "support/WaitUntil.h"

// The app API's listening socket in front of the gRPC server: the
// connection limit, the preface time-out and the pause after failed
// accepts, on real sockets over 127.0.0.1 (the "server" here only records
// the connections handed to it).

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
using Apps::ConnectionGuard;

std::string const PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

int Socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool Connect(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// True when the other side closed the connection within the time.
bool ClosedWithin(int fd, std::chrono::milliseconds limit)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            char byte = 0;
            ssize_t const n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                return true;
            }
        }
    }
    return false;
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    if (DIR* const dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

class ConnectionGuardTest : public testing::Test {
protected:
    void Start(ConnectionGuard::Limits limits)
    {
        m_Guard = std::make_unique<ConnectionGuard>(limits, [this](int socket) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Handed.push_back(socket);
        });
        std::string failure;
        m_Port = m_Guard->Listen("127.0.0.1", 0, failure);
        ASSERT_GT(m_Port, 0) << failure;
        m_Guard->Start();
        TakeLogLines();
    }

    void TearDown() override
    {
        m_Guard.reset();
        for (int fd : m_Handed) {
            ::close(fd);
        }
        for (int fd : m_Clients) {
            ::close(fd);
        }
    }

    int Client(std::string const& sends = {})
    {
        int const fd = Socket();
        m_Clients.push_back(fd);
        EXPECT_TRUE(Connect(fd, m_Port));
        if (!sends.empty()) {
            EXPECT_EQ(::send(fd, sends.data(), sends.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sends.size()));
        }
        return fd;
    }

    std::size_t Handed()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Handed.size();
    }

    std::unique_ptr<ConnectionGuard> m_Guard;
    int m_Port = 0;
    std::mutex m_Lock;
    std::vector<int> m_Handed;
    std::vector<int> m_Clients;
};

namespace {

TEST_F(ConnectionGuardTest, HandsOverOnlyOpenedConnectionsAndRefusesPastTheLimit)
{
    ConnectionGuard::Limits limits;
    limits.maxConnections = 2;
    limits.preface = 300ms;
    Start(limits);
    // The preface in two pieces: handed over once it is whole.
    int const opened = Client(PREFACE.substr(0, 10));
    ::send(opened, PREFACE.data() + 10, PREFACE.size() - 10, MSG_NOSIGNAL);
    ASSERT_TRUE(WaitUntil([this] { return Handed() == 1; }, 5s));
    int const half = Client(PREFACE.substr(0, 5));
    // Two open: the third is closed at once, and so is the next.
    EXPECT_TRUE(ClosedWithin(Client(PREFACE), 2s));
    EXPECT_TRUE(ClosedWithin(Client(PREFACE), 2s));
    // The half-opened one past its time.
    EXPECT_TRUE(ClosedWithin(half, 5s));
    // No HTTP/2 client at all: closed at once.
    EXPECT_TRUE(ClosedWithin(Client("GET / HTTP/1.1\r\n\r\n"), 2s));
    EXPECT_EQ(Handed(), 1u);
    // The guard counts a refused connection off after closing it.
    EXPECT_TRUE(WaitUntil([this] { return m_Guard->Connections() == 1u; }, 5s)) << m_Guard->Connections();
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_EQ(errors, std::vector<std::string>{"AppManager: app API connection refused: 2 connections open (the limit)"});

    // The server closes the handed connection: its place is free again.
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ::close(m_Handed.front());
        m_Handed.clear();
    }
    ASSERT_TRUE(WaitUntil([this] { return m_Guard->Connections() == 0; }, 5s));
    Client(PREFACE);
    Client(PREFACE);
    EXPECT_TRUE(WaitUntil([this] { return Handed() == 2; }, 5s));
}

// With connections handed over and none waiting, the guard has nothing due:
// it sleeps until a client connects (a guard that looked at the handed ones
// every half second wakes twice in any spell below). A waiting connection
// has its deadline, and the guard is awake for it again.
TEST_F(ConnectionGuardTest, SleepsUntilAConnectionComes)
{
    ConnectionGuard::Limits limits;
    limits.preface = 300ms;
    Start(limits);
    Client(PREFACE);
    ASSERT_TRUE(WaitUntil([this] { return Handed() == 1; }, 5s));
    auto const quietFor = [](std::chrono::milliseconds spell) {
        std::optional<long> const before = ThreadSwitches("app-guard");
        std::this_thread::sleep_for(spell); // the spell looked at
        return before && ThreadSwitches("app-guard") == before;
    };
    // Once the hand-over has settled, the guard sleeps through a long spell:
    // a thread that looked every second or two would wake within it.
    ASSERT_TRUE(WaitUntil([&] { return quietFor(300ms); }, 10s));
    EXPECT_TRUE(quietFor(3000ms)) << "the guard woke without a connection";
    // Still on guard: a silent client is closed at its deadline, and the
    // count follows the server closing the handed one.
    EXPECT_TRUE(ClosedWithin(Client(), 5s));
    EXPECT_EQ(m_Guard->Connections(), 1u);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ::close(m_Handed.front());
        m_Handed.clear();
    }
    EXPECT_EQ(m_Guard->Connections(), 0u);
}

TEST_F(ConnectionGuardTest, AcceptFailuresPauseTheListenerInsteadOfSpinning)
{
    ConnectionGuard::Limits limits;
    Start(limits);
    int const waiting = Socket();
    m_Clients.push_back(waiting);
    // The sanitizers check the type of an object at its first virtual call
    // through a pipe, which cannot be opened once the descriptors are gone:
    // every log writer writes a line of each level before.
    for (Logging::LogLevel const level : {Logging::INFO, Logging::WARN, Logging::ERROR}) {
        Log::instance().addInternal(level, "before the descriptors run out");
    }
    TakeLogLines();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = OpenDescriptors() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        filler.push_back(fd);
    }
    // The connection waits in the backlog: every accept fails for want of
    // a descriptor.
    ASSERT_TRUE(Connect(waiting, m_Port));
    bool const reported = WaitUntil(
        [] {
            std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
            return std::any_of(errors.begin(), errors.end(), [](std::string const& e) {
                return e == "AppManager: app API accept failed: Too many open files; pausing accepts";
            });
        },
        5s);
    // A second of failing: a listener that tried again at once would fail
    // thousands of times.
    std::this_thread::sleep_for(1s);
    for (int fd : filler) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(reported);
    ASSERT_EQ(::send(waiting, PREFACE.data(), PREFACE.size(), MSG_NOSIGNAL), static_cast<ssize_t>(PREFACE.size()));
    ASSERT_TRUE(WaitUntil([this] { return Handed() == 1; }, 10s));
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    auto const again = std::find_if(info.begin(), info.end(), [](std::string const& line) {
        return line.rfind("AppManager: app API accepting again after ", 0) == 0;
    });
    ASSERT_NE(again, info.end());
    int const failures = std::stoi(again->substr(std::string("AppManager: app API accepting again after ").size()));
    EXPECT_GE(failures, 1);
    EXPECT_LE(failures, 10) << *again;
    EXPECT_TRUE(TakeLogTexts(Logging::ERROR).empty()) << "said once";
}

} // namespace
} // namespace Corvane::Test

} // namespace
