#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/AppApiFixture.h"

// The app API's limits against clients that hold its resources, seen by a
// raw HTTP/2 peer that does what no gRPC client library would: it ignores
// the server's stream limit, or never finishes opening the protocol.

using namespace Corvane::Test;

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t DATA = 0x0;
constexpr std::uint8_t HEADERS = 0x1;
constexpr std::uint8_t RST_STREAM = 0x3;
constexpr std::uint8_t SETTINGS = 0x4;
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
    explicit RawHttp2Peer(int port)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Connected = ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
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

class AppApiLimitsTest : public AppApiFixture {};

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
    m_Publisher.Publish(Corvane::DataTypes::RobotState{});
    std::optional<Frame> const next = within.Next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, DATA);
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

} // namespace
