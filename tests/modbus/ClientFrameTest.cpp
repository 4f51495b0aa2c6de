// Gathering Modbus TCP frames from a socket by their header.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "modbus/ClientFrame.h"

using Corvane::Modbus::ClientFrame;
using Result = ClientFrame::Result;

namespace {

// Gives each test a fresh connected stream pair: m_Frame reads from index 0 and the test plays the
// client by writing to index 1.
class ClientFrameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_Sockets), 0); }
    void TearDown() override
    {
        ::close(m_Sockets[0]);
        // A test that closes the client end itself sets it to -1, so the descriptor is not closed
        // twice.
        if (m_Sockets[1] >= 0) {
            ::close(m_Sockets[1]);
        }
    }
    void Send(std::vector<unsigned char> const& bytes)
    {
        ASSERT_EQ(::write(m_Sockets[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<unsigned char> Frame() const
    {
        return std::vector<unsigned char>(m_Frame.Bytes(), m_Frame.Bytes() + m_Frame.Length());
    }

    int m_Sockets[2] = {-1, -1};
    ClientFrame m_Frame;
};

// Read input registers 0, count 4.
std::vector<unsigned char> const READ = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 4};

namespace {

TEST_F(ClientFrameTest, PiecesAreGatheredAndBackToBackFramesSeparated)
{
    // Nothing has been sent and the socket is a blocking one, so Read has to return at once here
    // instead of waiting for bytes.
    EXPECT_EQ(m_Frame.Read(m_Sockets[0]), Result::Incomplete);
    // The pieces end at byte 3, inside the 7-byte header, and at byte 9, inside the body. The
    // length field 6 counts from the unit byte, so the frame is complete at 6 + 6 = 12 bytes.
    Send({READ.begin(), READ.begin() + 3});
    EXPECT_EQ(m_Frame.Read(m_Sockets[0]), Result::Incomplete);
    Send({READ.begin() + 3, READ.begin() + 9});
    EXPECT_EQ(m_Frame.Read(m_Sockets[0]), Result::Incomplete);
    // The last 3 bytes of the first frame and all 12 of a second arrive in one write. Read must
    // stop at the frame's end and not take bytes of the next.
    std::vector<unsigned char> rest(READ.begin() + 9, READ.end());
    rest.insert(rest.end(), READ.begin(), READ.end());
    Send(rest);
    ASSERT_EQ(m_Frame.Read(m_Sockets[0]), Result::Complete);
    EXPECT_EQ(Frame(), READ);
    // Drops the finished frame so that the following Read starts on a new header.
    m_Frame.Next();
    ASSERT_EQ(m_Frame.Read(m_Sockets[0]), Result::Complete) << "the second frame was left in the socket";
    EXPECT_EQ(Frame(), READ);
    m_Frame.Next();
    EXPECT_EQ(m_Frame.Read(m_Sockets[0]), Result::Incomplete);
    ::close(m_Sockets[1]);
    m_Sockets[1] = -1;
    EXPECT_EQ(m_Frame.Read(m_Sockets[0]), Result::Closed);
}

TEST_F(ClientFrameTest, AReadThatComesShortEndsTheCallWithoutReadingAnEmptySocket)
{
    // After the bytes the closed socket reads as the end: a further read
    // in the same call would report the close at once.
    for (std::size_t sent : {std::size_t{3}, std::size_t{9}}) {
        ClientFrame frame;
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        ASSERT_EQ(::write(sockets[1], READ.data(), sent), static_cast<ssize_t>(sent));
        ::close(sockets[1]);
        EXPECT_EQ(frame.Read(sockets[0]), Result::Incomplete) << sent << " bytes";
        // Length counts the bytes gathered so far, also while the frame is incomplete.
        EXPECT_EQ(frame.Length(), static_cast<int>(sent));
        EXPECT_EQ(frame.Read(sockets[0]), Result::Closed) << sent << " bytes";
        ::close(sockets[0]);
    }
}

TEST_F(ClientFrameTest, HeadersNoFrameCanFollowAreMalformed)
{
    struct Case {
        char const* name;
        std::vector<unsigned char> header;
    };
    // The length fields are 6, 1 and 256. A length of 1 covers the unit byte alone, and 256 would
    // make a frame of 262 bytes, above the 260 that Modbus TCP permits.
    Case const cases[] = {
        {"protocol not 0", {0, 1, 0, 1, 0, 6, 1}},
        {"length without a function code", {0, 1, 0, 0, 0, 1, 1}},
        {"longer than a frame can be", {0, 1, 0, 0, 1, 0, 1}},
    };
    for (Case const& c : cases) {
        ClientFrame frame;
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        // Only the header is sent and the socket stays open, so the verdict cannot depend on a
        // body or on the close.
        ASSERT_EQ(::write(sockets[1], c.header.data(), c.header.size()), 7);
        EXPECT_EQ(frame.Read(sockets[0]), Result::Malformed) << c.name;
        ::close(sockets[0]);
        ::close(sockets[1]);
    }
}

} // namespace

} // namespace
