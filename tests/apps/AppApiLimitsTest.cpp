#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(CORVANE_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
#define CORVANE_TEST_SANITIZER_ALLOCATOR 1
// From the sanitizer's run-time library (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "apps/AppApiFixture.h"
#include "support/LoopbackPorts.h"

// The app API's limits against clients that hold its resources, seen by a
// raw HTTP/2 peer that does what no gRPC client library would: it ignores
// the server's stream limit, never finishes opening the protocol, or floods
// pings and never reads their acks.

using namespace Corvane::Test;

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t DATA = 0x0;
constexpr std::uint8_t HEADERS = 0x1;
constexpr std::uint8_t RST_STREAM = 0x3;
constexpr std::uint8_t SETTINGS = 0x4;
constexpr std::uint8_t PING = 0x6;
constexpr std::uint8_t GOAWAY = 0x7;
constexpr std::uint8_t END_STREAM = 0x1;
constexpr std::uint8_t END_HEADERS = 0x4;
constexpr std::uint8_t ACK = 0x1;
constexpr std::uint16_t SETTINGS_MAX_CONCURRENT_STREAMS = 0x3;

struct Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
};

std::string Encode(Frame const& f)
{
    auto const length = static_cast<std::uint32_t>(f.payload.size());
    std::string bytes{static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
                      static_cast<char>(f.type),       static_cast<char>(f.flags),    static_cast<char>(f.stream >> 24),
                      static_cast<char>(f.stream >> 16), static_cast<char>(f.stream >> 8), static_cast<char>(f.stream)};
    return bytes + f.payload;
}

// A header field as a literal without indexing, no Huffman coding.
std::string Literal(std::string const& name, std::string const& value)
{
    return std::string(1, '\0') + static_cast<char>(name.size()) + name + static_cast<char>(value.size()) + value;
}

std::uint32_t Number(std::string const& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

class RawHttp2Peer {
public:
    // A receive buffer of the given size when it is not 0: a peer that never
    // reads fills it at once.
    explicit RawHttp2Peer(int port, int receiveBuffer = 0)
    {
        m_Fd = ConnectLoopback(port, receiveBuffer, m_Connected);
    }
    ~RawHttp2Peer() { ::close(m_Fd); }
    RawHttp2Peer(RawHttp2Peer const&) = delete;
    RawHttp2Peer& operator=(RawHttp2Peer const&) = delete;

    bool Connected() const { return m_Connected; }

    bool Send(std::string const& bytes)
    {
        return ::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The next frame; empty when the server closed the connection or none
    // came in time.
    std::optional<Frame> Next(std::chrono::milliseconds timeout = 10s)
    {
        if (!Fill(9, timeout)) {
            return std::nullopt;
        }
        std::size_t const length = Number(m_Buffer, 0, 3);
        if (!Fill(9 + length, timeout)) {
            return std::nullopt;
        }
        Frame f{static_cast<std::uint8_t>(m_Buffer[3]), static_cast<std::uint8_t>(m_Buffer[4]),
                Number(m_Buffer, 5, 4) & 0x7FFFFFFF, m_Buffer.substr(9, length)};
        m_Buffer.erase(0, 9 + length);
        return f;
    }

    // True once the server has closed the connection, within the time.
    bool ClosedWithin(std::chrono::milliseconds timeout)
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{m_Fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char chunk[4096];
            if (::recv(m_Fd, chunk, sizeof chunk, 0) <= 0) {
                return true;
            }
        }
    }

    // Sends the bytes over and over without reading anything, as fast as the
    // server takes them; true once the server has cut the connection off,
    // false when it still held it at the end of the time.
    bool FloodUntilCutOff(std::string const& bytes, std::chrono::milliseconds timeout)
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        std::size_t at = 0;
        while (std::chrono::steady_clock::now() < end) {
            ssize_t const sent = ::send(m_Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                at = (at + static_cast<std::size_t>(sent)) % bytes.size();
            } else if (errno == EAGAIN || errno == EINTR) {
                pollfd ready{m_Fd, POLLOUT, 0};
                ::poll(&ready, 1, 50);
            } else {
                return true;
            }
        }
        return false;
    }

    // Sends what the socket takes now of `bytes` from `at` on (moving `at`
    // round), without waiting; false when it took nothing.
    bool SendSome(std::string const& bytes, std::size_t& at)
    {
        ssize_t const sent = ::send(m_Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) {
            return false;
        }
        at = (at + static_cast<std::size_t>(sent)) % bytes.size();
        return true;
    }

private:
    bool Fill(std::size_t size, std::chrono::milliseconds timeout)
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        while (m_Buffer.size() < size) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{m_Fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char chunk[4096];
            ssize_t const received = ::recv(m_Fd, chunk, sizeof chunk, 0);
            if (received <= 0) {
                return false;
            }
            m_Buffer.append(chunk, static_cast<std::size_t>(received));
        }
        return true;
    }

    int m_Fd = -1;
    bool m_Connected = false;
    std::string m_Buffer;
};

std::string const PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The stream limit the server announced in its settings, once the peer has
// acknowledged them; empty when there is none.
std::optional<std::uint32_t> OpenWithLimit(RawHttp2Peer& peer)
{
    if (!peer.Send(PREFACE + Encode({SETTINGS, 0, 0, ""}))) {
        return std::nullopt;
    }
    std::optional<Frame> settings = peer.Next();
    while (settings && (settings->type != SETTINGS || (settings->flags & ACK) != 0)) {
        settings = peer.Next();
    }
    std::optional<std::uint32_t> limit;
    for (std::size_t at = 0; settings && at + 6 <= settings->payload.size(); at += 6) {
        if (Number(settings->payload, at, 2) == SETTINGS_MAX_CONCURRENT_STREAMS) {
            limit = Number(settings->payload, at + 2, 4);
        }
    }
    if (!peer.Send(Encode({SETTINGS, ACK, 0, ""}))) {
        return std::nullopt;
    }
    return limit;
}

// Opens `count` state streams of the started app at once.
bool OpenStateStreams(RawHttp2Peer& peer, std::uint32_t count)
{
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    std::string const body = request.SerializeAsString();
    std::string message{'\0', '\0', '\0', '\0', static_cast<char>(body.size())};
    message += body;
    // :method POST and :scheme http from the static table.
    std::string const block = "\x83\x86" + Literal(":path", "/corvaneapp.CorvaneApp/GetRobotStateStream") +
        Literal(":authority", "corvane") + Literal("content-type", "application/grpc") + Literal("te", "trailers");
    std::string opening;
    for (std::uint32_t stream = 1; stream < 2 * count; stream += 2) {
        opening += Encode({HEADERS, END_HEADERS, stream, block}) + Encode({DATA, END_STREAM, stream, message});
    }
    return peer.Send(opening);
}

// Resident memory of this process, the server's included.
long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The memory the process holds for good: the heap in use, from the
// sanitizer's allocator or from the C library's. Resident memory would not
// do: the allocator keeps an arena for each thread the server's pools start
// during a flood, and freed memory may stay resident, so it moves by tens of
// megabytes with nothing held.
long FootprintKilobytes()
{
#ifdef CORVANE_TEST_SANITIZER_ALLOCATOR
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    struct mallinfo2 const heap = mallinfo2();
    return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
#endif
}

std::string PingFrame(std::uint64_t payload)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(payload >> (56 - 8 * i));
    }
    return Encode({PING, 0, 0, bytes});
}

class AppApiLimitsTest : public AppApiFixture {};

namespace {

// The server announces how many streams a connection may hold at once: as
// many as an app needs (its action stream and a state stream at least). A
// peer within it is served on every stream; one that ignores it loses the
// connection.
TEST_F(AppApiLimitsTest, APeerPastTheAnnouncedStreamLimitLosesItsConnection)
{
    RawHttp2Peer within(m_Apps->GrpcPort());
    RawHttp2Peer past(m_Apps->GrpcPort());
    ASSERT_TRUE(within.Connected());
    ASSERT_TRUE(past.Connected());
    std::optional<std::uint32_t> const limit = OpenWithLimit(within);
    ASSERT_TRUE(limit) << "no stream limit announced";
    EXPECT_GE(*limit, 2U);
    EXPECT_LE(*limit, 16U);
    ASSERT_EQ(OpenWithLimit(past), limit);

    ASSERT_TRUE(OpenStateStreams(within, *limit));
    std::vector<std::uint32_t> served;
    while (served.size() < *limit) {
        std::optional<Frame> const f = within.Next();
        ASSERT_TRUE(f) << served.size() << " streams served";
        ASSERT_NE(f->type, RST_STREAM) << "stream " << f->stream;
        if (f->type == DATA && std::find(served.begin(), served.end(), f->stream) == served.end()) {
            served.push_back(f->stream);
        }
    }

    ASSERT_TRUE(OpenStateStreams(past, *limit + 1));
    EXPECT_TRUE(past.ClosedWithin(10s));
    // The other connection keeps its streams: the next state reaches them.
    // It differs from the one each stream began with (a stream that joins
    // the feed with the state it sent already gets nothing new). The
    // server's flow-control and ping frames may come before it.
    Corvane::DataTypes::RobotState moved;
    moved.jointPositions[0] = 1.0F;
    m_Publisher.Publish(moved);
    std::optional<Frame> next = within.Next();
    while (next && next->type != DATA) {
        ASSERT_NE(next->type, RST_STREAM) << "stream " << next->stream;
        ASSERT_NE(next->type, GOAWAY);
        next = within.Next();
    }
    ASSERT_TRUE(next) << "no state came";
    EXPECT_NE(std::find(served.begin(), served.end(), next->stream), served.end()) << "stream " << next->stream;
}

// Reads `peer`'s frames until each of its streams 1, 3, ... (`count` of
// them) had a message more; false (with the reason) at a refusal, a reset or
// when the messages do not come.
testing::AssertionResult EachStreamGetsAMessage(RawHttp2Peer& peer, std::uint32_t count)
{
    std::vector<bool> got(count, false);
    for (std::uint32_t left = count; left > 0;) {
        std::optional<Frame> const f = peer.Next();
        if (!f) {
            return testing::AssertionFailure() << left << " streams without a message";
        }
        if (f->type == RST_STREAM || f->type == GOAWAY || (f->type == HEADERS && (f->flags & END_STREAM) != 0)) {
            return testing::AssertionFailure() << "stream " << f->stream << " ended, frame type " << int(f->type);
        }
        std::size_t const index = (f->stream - 1) / 2;
        if (f->type == DATA && index < count && !got[index]) {
            got[index] = true;
            --left;
        }
    }
    return testing::AssertionSuccess();
}

// Every state stream the limits let the connections hold is served at
// once (each holds one of the server's threads while it is open), and
// further calls are still answered meanwhile.
TEST_F(AppApiLimitsTest, EveryStreamTheConnectionsMayHoldIsServedAndCallsStillAnswered)
{
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    corvaneapp::RobotState state;
    ASSERT_TRUE(m_Stub->GetRobotState(Context().get(), request, &state).ok());
    std::vector<std::unique_ptr<RawHttp2Peer>> peers;
    std::uint32_t limit = 0;
    for (int i = 1; i < Corvane::Apps::AppManager::MAX_API_CONNECTIONS; ++i) {
        peers.push_back(std::make_unique<RawHttp2Peer>(m_Apps->GrpcPort()));
        ASSERT_TRUE(peers.back()->Connected());
        std::optional<std::uint32_t> const announced = OpenWithLimit(*peers.back());
        ASSERT_TRUE(announced) << "no stream limit announced";
        limit = *announced;
        ASSERT_TRUE(OpenStateStreams(*peers.back(), limit));
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        ASSERT_TRUE(EachStreamGetsAMessage(*peers[i], limit)) << "connection " << i;
    }
    EXPECT_EQ(m_Apps->RunningStateStreams(), static_cast<int>(peers.size() * limit));
    EXPECT_TRUE(m_Stub->GetRobotState(Context(5s).get(), request, &state).ok());
    // Each stream gets the next state.
    Corvane::DataTypes::RobotState moved;
    moved.jointPositions[0] = 1.0F;
    m_Publisher.Publish(moved);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        ASSERT_TRUE(EachStreamGetsAMessage(*peers[i], limit)) << "connection " << i;
    }
}

// An app may ping as often as it likes, with no call open: every ping is
// answered and the connection stays usable, it is not closed for pinging
// too often.
TEST_F(AppApiLimitsTest, APeerPingingOftenIsAnsweredAndKeepsItsConnection)
{
    RawHttp2Peer peer(m_Apps->GrpcPort());
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(OpenWithLimit(peer));
    for (std::uint64_t ping = 1; ping <= 20; ++ping) {
        ASSERT_TRUE(peer.Send(PingFrame(ping)));
        // Settings and window updates of the server's own pass by.
        std::optional<Frame> f = peer.Next();
        while (f && f->type != GOAWAY && (f->type != PING || (f->flags & ACK) == 0)) {
            f = peer.Next();
        }
        ASSERT_TRUE(f) << "ping " << ping << " not answered";
        ASSERT_EQ(f->type, PING) << "closed at ping " << ping;
        EXPECT_EQ(f->payload, PingFrame(ping).substr(9));
    }
    ASSERT_TRUE(OpenStateStreams(peer, 1));
    std::optional<Frame> f = peer.Next();
    while (f && f->type != DATA && f->type != GOAWAY && f->type != RST_STREAM) {
        f = peer.Next();
    }
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, DATA);
}

// A peer that floods pings and never reads their acks costs the server no
// more than the acks it queues before it stops reading from that peer; it
// is cut off within seconds, and other apps are served all along.
TEST_F(AppApiLimitsTest, APingFloodThatIsNeverReadHoldsLittleMemoryAndIsCutOff)
{
    // The server's first answers allocated before memory is measured.
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    corvaneapp::RobotState state;
    ASSERT_TRUE(m_Stub->GetRobotState(Context().get(), request, &state).ok());
    long const before = ResidentKilobytes();

    RawHttp2Peer flooder(m_Apps->GrpcPort(), 4096);
    ASSERT_TRUE(flooder.Connected());
    std::string flood = PREFACE + Encode({SETTINGS, 0, 0, ""});
    ASSERT_TRUE(flooder.Send(flood));
    flood.clear();
    for (std::uint64_t ping = 0; ping < 1000; ++ping) {
        flood += PingFrame(ping);
    }
    // Long enough for the flood to fill every buffer on the way, well short
    // of the server's own limit for a peer that never answers.
    EXPECT_FALSE(flooder.FloodUntilCutOff(flood, 1500ms)) << "cut off before the flood filled the buffers";
    long const flooded = ResidentKilobytes();
    EXPECT_TRUE(m_Stub->GetRobotState(Context(5s).get(), request, &state).ok());
    EXPECT_TRUE(flooder.FloodUntilCutOff(flood, 15s));
    long const after = ResidentKilobytes();
    // A connection closed for pinging too often still handles every ping
    // already read from it, hundreds of megabytes here; the acks queued for
    // one peer cost a few.
    EXPECT_LT(std::max(flooded, after) - before, 32 * 1024)
        << before << " kB before, " << flooded << " kB flooded, " << after << " kB after";
    EXPECT_TRUE(m_Stub->GetRobotState(Context(5s).get(), request, &state).ok());
}

// Rounds of peers that flood pings at once and never read: the server's
// memory stays within a bound while they flood and comes back near where it
// was once they are gone, and an honest app is served all along. It does
// not see the size of one read from a connection: in this process the
// server's reads never grow to the library's 4 MiB, and the figures with
// and without the 64 KiB bound on a read are the same.
TEST_F(AppApiLimitsTest, RoundsOfUnreadPingFloodsKeepMemoryWithinABoundAndAnAppServed)
{
    constexpr int ROUNDS = 3;
    constexpr int FLOODERS = 16;
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    corvaneapp::RobotState state;
    ASSERT_TRUE(m_Stub->GetRobotState(Context().get(), request, &state).ok());
    long const before = FootprintKilobytes();
    std::string pings;
    for (std::uint64_t ping = 0; ping < 1000; ++ping) {
        pings += PingFrame(ping);
    }
    long peak = before;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::unique_ptr<RawHttp2Peer>> flooders;
        for (int i = 0; i < FLOODERS; ++i) {
            flooders.push_back(std::make_unique<RawHttp2Peer>(m_Apps->GrpcPort(), 4096));
            ASSERT_TRUE(flooders.back()->Connected());
            ASSERT_TRUE(flooders.back()->Send(PREFACE + Encode({SETTINGS, 0, 0, ""})));
        }
        // Every peer sends as fast as the server takes it, none reads, until
        // each has filled every buffer on its way.
        std::vector<std::size_t> at(FLOODERS, 0);
        auto const end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            bool sent = false;
            for (int i = 0; i < FLOODERS; ++i) {
                sent = flooders[static_cast<std::size_t>(i)]->SendSome(pings, at[static_cast<std::size_t>(i)]) || sent;
            }
            if (!sent) {
                std::this_thread::sleep_for(5ms);
            }
            peak = std::max(peak, FootprintKilobytes());
        }
        EXPECT_TRUE(m_Stub->GetRobotState(Context(5s).get(), request, &state).ok()) << "round " << round;
        peak = std::max(peak, FootprintKilobytes());
    }
    long after = FootprintKilobytes();
    auto const settle = std::chrono::steady_clock::now() + 5s;
    while (after - before > 16 * 1024 && std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(100ms);
        after = FootprintKilobytes();
    }
    std::printf("ping floods: %ld kB before, peak %ld kB (+%ld), after %ld kB (+%ld)\n", before, peak, peak - before,
                after, after - before);
    // The acks the server queues are bounded by what the connection's send
    // buffer leaves unwritten, not by how far its threads fall behind the
    // floods: 6-9 MB with eight such tests at once on a loaded machine (up
    // to 58 MB with the system's own send buffer); a flood the server kept
    // without bound would take hundreds.
    EXPECT_LT(peak - before, 24 * 1024) << before << " kB before, peak " << peak << " kB";
    EXPECT_LT(after - before, 16 * 1024) << before << " kB before, " << after << " kB after";
    EXPECT_TRUE(m_Stub->GetRobotState(Context(5s).get(), request, &state).ok());
}

// A connection that never finishes the client preface is closed, not kept.
TEST_F(AppApiLimitsTest, AConnectionThatNeverOpensTheProtocolIsClosed)
{
    RawHttp2Peer silent(m_Apps->GrpcPort());
    RawHttp2Peer half(m_Apps->GrpcPort());
    ASSERT_TRUE(silent.Connected());
    ASSERT_TRUE(half.Connected());
    ASSERT_TRUE(half.Send(PREFACE.substr(0, 16)));
    EXPECT_TRUE(silent.ClosedWithin(20s));
    EXPECT_TRUE(half.ClosedWithin(5s));
}

// Connections past the limit are closed at once and said once; the apps
// already connected are served all along, and a new one is taken as soon
// as others have gone.
TEST_F(AppApiLimitsTest, ConnectionsPastTheLimitAreRefusedUntilOthersGo)
{
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Welder");
    corvaneapp::RobotState state;
    ASSERT_TRUE(m_Stub->GetRobotState(Context().get(), request, &state).ok());
    std::vector<std::unique_ptr<RawHttp2Peer>> idle;
    for (int i = 1; i < Corvane::Apps::AppManager::MAX_API_CONNECTIONS; ++i) {
        idle.push_back(std::make_unique<RawHttp2Peer>(m_Apps->GrpcPort()));
        ASSERT_TRUE(idle.back()->Connected());
        ASSERT_TRUE(idle.back()->Send(PREFACE + Encode({SETTINGS, 0, 0, ""})));
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawHttp2Peer refused(m_Apps->GrpcPort());
        ASSERT_TRUE(refused.Connected());
        EXPECT_TRUE(refused.ClosedWithin(5s));
    }
    EXPECT_TRUE(m_Stub->GetRobotState(Context(5s).get(), request, &state).ok());
    std::vector<std::string> const errors = TakeLogTexts(Corvane::Logging::ERROR);
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "AppManager: app API connection refused: " +
                             std::to_string(Corvane::Apps::AppManager::MAX_API_CONNECTIONS) + " connections open (the limit)"),
              1);

    idle.clear();
    auto const channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(m_Apps->GrpcPort()),
                                             grpc::InsecureChannelCredentials());
    auto const stub = corvaneapp::CorvaneApp::NewStub(channel);
    // A first attempt may still meet the limit before the server noticed
    // the closed connections: the call waits for the channel to connect.
    auto const context = Context(10s);
    context->set_wait_for_ready(true);
    EXPECT_TRUE(stub->GetRobotState(context.get(), request, &state).ok());
}

} // namespace

} // namespace
