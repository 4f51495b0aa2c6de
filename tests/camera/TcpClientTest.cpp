/*
 * Drives the TCP client against a peer in the same process over loopback. The fixture gives each
 * test its own peer and client; a test connects the two, lets the peer send, close or reset, and
 * checks what the client returns and whether it still holds a socket. Waits for readability come
 * before steps that depend on the peer's action having arrived. Logged lines are part of the
 * expected behaviour, so older ones are drained or a capture is opened just before the step under
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "camera/FakePeer.h"
#include "camera/TcpClient.h"
#include "support/LogCapture.h"
#include "support/LoopbackPorts.h"

using namespace Corvane;
using namespace Corvane::Test;
using Camera::TcpClient;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

class TcpClientTest : public testing::Test {
protected:
    // Connect comes first because the kernel completes the handshake for a listening port, so one
    // thread can connect and then accept.
    void ConnectClient()
    {
        ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_Peer.Port()));
        ASSERT_TRUE(m_Peer.Accept());
    }
    // Waits (bounded) until the client sees the socket readable.
    bool WaitReadable()
    {
        auto const end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            // A closed or reset peer also ends the wait, so true does not promise that bytes are
            // there.
            if (m_Client.DataAvailable(100ms)) {
                return true;
            }
        }
        return false;
    }

    FakePeer m_Peer;
    TcpClient m_Client;
};

namespace {

TEST_F(TcpClientTest, RefusedConnectKeepsTheSocketUntilDisconnect)
{
    // A port held bound but not listening: no other test can take it
    // meanwhile and accept the connection.
    HeldPort const refusing(HeldPort::Kind::Refusing);
    // Drops earlier lines, since the exact list below would fail on any extra one.
    TakeLogLines();
    EXPECT_FALSE(m_Client.Connect("127.0.0.1", refusing.Port()));
    // True even though the connect was refused: this tells that a socket is held, not that a peer
    // answered.
    EXPECT_TRUE(m_Client.IsConnected());
    m_Client.Disconnect(false);
    EXPECT_FALSE(m_Client.IsConnected());
    EXPECT_THAT(TakeLogLines(),
                ElementsAre(LogLine{Logging::LogLevel::ERROR, "TCP client: Connect failed: Connection refused"},
                            LogLine{Logging::LogLevel::INFO, "TCP client: Disconnecting"}));
}

TEST_F(TcpClientTest, HostNameGoesThroughTheResolverAndASecondConnectReconnects)
{
    ASSERT_TRUE(m_Client.Connect("localhost", m_Peer.Port()));
    ASSERT_TRUE(m_Peer.Accept());
    TakeLogLines();
    ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_Peer.Port()));
    EXPECT_THAT(TakeLogLines(),
                ElementsAre(LogLine{Logging::LogLevel::WARN,
                                    "TCP client: Requested to connect but is already connected: disconnecting"},
                            LogLine{Logging::LogLevel::INFO, "TCP client: Disconnecting"}));
    // Takes the second connection, so the bytes read below prove that the client sends on the new
    // socket.
    ASSERT_TRUE(m_Peer.Accept());
    EXPECT_TRUE(m_Client.Send("abc"));
    EXPECT_EQ(m_Peer.ReadUntil("abc"), "abc");
}

TEST_F(TcpClientTest, ReadsWhatOneReceiveDelivers)
{
    ConnectClient();
    ASSERT_TRUE(m_Peer.Send(std::string(40, 'x')));
    ASSERT_TRUE(WaitReadable());
    // One receive: the 40 bytes may come in pieces; their sum is 40.
    char buffer[128];
    int total = 0;
    while (total < 40 && WaitReadable()) {
        int const count = m_Client.ReadBytes(buffer, 128);
        // Zero would mean a closed connection and add nothing to the total, so the test stops
        // here. Pieces of 24 and 16 bytes, for instance, end the loop at 40.
        ASSERT_GT(count, 0);
        total += count;
    }
    EXPECT_EQ(total, 40);

    // The explicit length keeps the zero byte; from the literal alone the string would be just
    // "a".
    ASSERT_TRUE(m_Peer.Send(std::string("a\0b", 3)));
    std::string received;
    while (received.size() < 3 && WaitReadable()) {
        received += m_Client.Receive(16);
    }
    EXPECT_EQ(received, std::string("a\0b", 3));
}

TEST_F(TcpClientTest, ReadLineStopsAfterLineFeedOrAtClose)
{
    ConnectClient();
    ASSERT_TRUE(m_Peer.Send("V?\r\nrest"));
    // The line end is kept in the result, and "rest" stays unread for the next call, which joins
    // it with "x" to "restx".
    EXPECT_EQ(m_Client.ReadLine(), "V?\r\n");
    // Byte by byte, then the peer closes before a line feed.
    ASSERT_TRUE(m_Peer.Send("x"));
    m_Peer.Close();
    LogCapture errors(Logging::LogLevel::ERROR);
    EXPECT_EQ(m_Client.ReadLine(), "restx");
    EXPECT_THAT(errors.Lines(), ElementsAre("TCP client: Connection closed"));
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, DataWaitIsBoundedAndSeesThePeerClose)
{
    ConnectClient();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_Client.DataAvailable(100ms));
    // Only the lower bound is checked, as a loaded machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    m_Peer.Close();
    ASSERT_TRUE(WaitReadable());
    LogCapture errors(Logging::LogLevel::ERROR);
    char buffer[16];
    EXPECT_EQ(m_Client.ReadBytes(buffer, sizeof(buffer)), 0);
    EXPECT_THAT(errors.Lines(), ElementsAre("TCP client: Connection closed"));
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, SendToAResetPeerFailsWithoutSignal)
{
    ConnectClient();
    m_Peer.Reset();
    // Until the reset has arrived, a send could still succeed into the socket's buffer.
    ASSERT_TRUE(WaitReadable());
    LogCapture errors(Logging::LogLevel::ERROR);
    // The first send after the reset fails; a process killed by SIGPIPE
    // would end the test here.
    bool sent = true;
    for (int attempt = 0; attempt < 100 && sent; ++attempt) {
        sent = m_Client.Send("1000L000000007\r\n1000t\r\n");
    }
    EXPECT_FALSE(sent);
    EXPECT_THAT(errors.Lines(), Contains(HasSubstr("TCP client: Send failed: ")));
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, OperationsWithoutASocketLogAndFail)
{
    struct Case {
        std::function<bool()> call;
        std::string error;
    };
    char buffer[8];
    // Each call is phrased so that false means refused: ReadBytes giving 0, for example, makes "0
    // != 0" false.
    Case const cases[] = {
        {[&] { return m_Client.Send("x"); }, "TCP client: Could not send data, not connected"},
        {[&] { return m_Client.DataAvailable(100ms); },
         "TCP client: Could not check for available data, socket is not connected"},
        {[&] { return !m_Client.Receive(4).empty(); }, "TCP client: Could not receive data, socket is not connected"},
        {[&] { return !m_Client.ReadLine().empty(); }, "TCP client: Could not read line, socket is not connected"},
        {[&] { return m_Client.ReadBytes(buffer, 8) != 0; }, "TCP client: Could not read bytes, socket is not connected"},
    };
    for (Case const& c : cases) {
        // A fresh capture per case, so that each sees only its own line.
        LogCapture errors(Logging::LogLevel::ERROR);
        EXPECT_FALSE(c.call());
        EXPECT_THAT(errors.Lines(), ElementsAre(c.error));
    }
    LogCapture infos(Logging::LogLevel::INFO);
    m_Client.Disconnect(false);
    // Without a socket there is nothing to close, so not even "Disconnecting" is logged.
    EXPECT_THAT(infos.Lines(), testing::IsEmpty());
}

} // namespace

} // namespace
