#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cri/CriConnection.h"
#include "cri/SendProgress.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

// Whether a client takes the bytes handed to its socket: the verdicts on a
// written history, then the connection on a loopback TCP socket whose
// client reads nothing while the kernel still takes every byte.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
using Cri::SendProgress;
using Verdict = SendProgress::Verdict;

// One step of a history: bytes handed to the socket, or a look at what the
// socket holds with the verdict expected.
struct Step {
    enum class Kind { Hand, Look } kind;
    std::chrono::milliseconds at;
    std::size_t bytes;
    Verdict expected = Verdict::Drained;
};

Step Hand(std::chrono::milliseconds at, std::size_t bytes) { return {Step::Kind::Hand, at, bytes}; }
Step Look(std::chrono::milliseconds at, std::size_t held, Verdict expected)
{
    return {Step::Kind::Look, at, held, expected};
}

struct History {
    char const* name;
    std::vector<Step> steps;
};

void PrintTo(History const& history, std::ostream* out) { *out << history.name; }

class SendProgressTest : public testing::TestWithParam<History> {};

// The stall time is 5 s throughout.
TEST_P(SendProgressTest, StallsOnlyWhenTheClientTakesNothingOfWhatWaits)
{
    SendProgress progress(5s);
    std::chrono::steady_clock::time_point const start{};
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        Step const& step = GetParam().steps[i];
        if (step.kind == Step::Kind::Hand) {
            progress.Handed(step.bytes, start + step.at);
        } else {
            EXPECT_EQ(progress.Look(step.bytes, start + step.at), step.expected) << "step " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Histories, SendProgressTest,
    testing::Values(
        History{"TakenAtOnce", {Hand(0ms, 100), Look(10s, 0, Verdict::Drained), Look(20s, 0, Verdict::Drained)}},
        History{"NothingTaken", {Hand(0ms, 100), Look(5s, 100, Verdict::Taking), Look(5001ms, 100, Verdict::Stalled)}},
        // The kernel takes more and more while the client takes nothing.
        History{"KernelTakesMoreClientNothing",
                {Hand(0ms, 100), Look(1s, 100, Verdict::Taking), Hand(3s, 100'000), Hand(4900ms, 1'000'000),
                 Look(5001ms, 1'100'100, Verdict::Stalled)}},
        // A client that takes a little now and then counts from its last bite.
        History{"TakesSlowly",
                {Hand(0ms, 1000), Look(4s, 900, Verdict::Taking), Look(8s, 900, Verdict::Taking),
                 Look(8500ms, 899, Verdict::Taking), Look(13500ms, 899, Verdict::Taking),
                 Look(13501ms, 899, Verdict::Stalled)}},
        // After a drained look the time counts from the next hand-over.
        History{"DrainedThenHandedAgain",
                {Hand(0ms, 100), Look(1s, 0, Verdict::Drained), Hand(20s, 50), Look(25s, 50, Verdict::Taking),
                 Look(25001ms, 50, Verdict::Stalled)}},
        // A socket that counts its buffers, not bytes, holds more than was
        // handed: the client's reading shows as a smaller count.
        History{"CountsInBuffers",
                {Hand(0ms, 100), Look(1s, 768, Verdict::Taking), Hand(2s, 100), Look(3s, 1536, Verdict::Taking),
                 Look(7s, 768, Verdict::Taking), Look(12s, 768, Verdict::Taking),
                 Look(12001ms, 768, Verdict::Stalled)}}),
    [](testing::TestParamInfo<History> const& info) { return std::string(info.param.name); });

// A connection on a loopback TCP socket with the test's clock; the client's
// end has a small receive buffer and has sent one message.
class CriConnectionStallTest : public testing::Test {
protected:
    class Handler : public Cri::CriConnection::Handler {
    public:
        void OnMessage(std::string_view) override {}
        void OnFailure() override { failed.store(true); }
        void OnReaderEnding() override {}
        void OnWriterStopped() override {}
        void OnClosed() override {}
        std::atomic<bool> failed{false};
    };

    void SetUp() override
    {
        int const listening = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listening, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listening, 1), 0);
        ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_Client = ::socket(AF_INET, SOCK_STREAM, 0);
        int const small = 4096;
        ::setsockopt(m_Client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        ASSERT_EQ(::connect(m_Client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        int const server = ::accept(listening, nullptr, nullptr);
        ::close(listening);
        ASSERT_GE(server, 0);
        m_Server = server;
        Cri::CriConnection::Settings settings;
        settings.teardownPause = 0ms;
        settings.sendStallTimeout = STALL;
        settings.pollInterval = 20ms;
        settings.clock = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_Now.load()));
        };
        m_Connection = std::make_unique<Cri::CriConnection>(server, settings, m_Handler);
        m_Connection->Start();
        std::string const hello = "CRISTART 1 CMD GetVersion CRIEND\n";
        ASSERT_EQ(::send(m_Client, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
        ASSERT_TRUE(WaitUntil([this] { return m_Connection->HasSpoken(); }));
    }

    void TearDown() override
    {
        if (m_Connection) {
            m_Connection->Stop();
        }
        ::close(m_Client);
    }

    // Queues `lines` lines of LINE 's'; true once the writer has handed
    // them all to the socket and waits for more.
    bool QueuedAndHanded(std::size_t lines)
    {
        for (std::size_t i = 0; i < lines; ++i) {
            m_Connection->Queue().Push(-1, std::string(LINE, 's'));
        }
        return WaitUntil(
            [this] { return m_Connection->Queue().QueuedBytes() == 0 && m_Connection->Queue().WriterWaits(); });
    }

    void Advance(std::chrono::milliseconds by) { m_Now += std::chrono::steady_clock::duration(by).count(); }

    // What the server's socket still holds for the client.
    int Held() const
    {
        int held = -1;
        return ::ioctl(m_Server, SIOCOUTQ, &held) == 0 ? held : -1;
    }

    static constexpr std::chrono::milliseconds STALL = 5s;
    static constexpr std::size_t LINE = 1000;
    std::atomic<std::chrono::steady_clock::rep> m_Now{std::chrono::steady_clock::duration(1h).count()};
    int m_Client = -1;
    // The connection's end (it closes it).
    int m_Server = -1;
    Handler m_Handler;
    std::unique_ptr<Cri::CriConnection> m_Connection;
};

// The kernel takes the 64 lines a client never reads: no send waits, the queue
// is empty, and yet the client takes nothing. Once the stall time has passed
// the connection ends, said so. (The client's kernel takes a few kB of them
// within a few tens of milliseconds, which counts as taking: the clock then
// runs on in steps until the end.)
TEST_F(CriConnectionStallTest, AClientThatReadsNothingIsDroppedThoughTheKernelTookEverything)
{
    LogCapture errors(Logging::ERROR);
    ASSERT_TRUE(QueuedAndHanded(64));
    EXPECT_GT(Held(), 0);
    Advance(STALL - 1s);
    EXPECT_FALSE(WaitUntil([this] { return m_Handler.failed.load(); }, 200ms)) << "dropped before the stall time";
    EXPECT_TRUE(WaitUntil([this] {
        Advance(100ms);
        return m_Handler.failed.load();
    }));
    EXPECT_FALSE(m_Connection->IsRunning());
    EXPECT_TRUE(AnyLineContains(errors.Lines(), "CRI-Server: Client does not read its messages, closing connection"));
}

} // namespace
} // namespace Corvane::Test
