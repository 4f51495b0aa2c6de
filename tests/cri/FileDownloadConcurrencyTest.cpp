#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cri/CriClientFixture.h"
#include "support/WaitUntil.h"

// The download thread against the connection's reader and writer: a
// download running while the connection closes from either side ends
// without waiting for the client, and nothing of the connection is used
// after it is gone.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

class FileDownloadConcurrencyTest : public CriClientTest {
protected:
    void SetUp() override
    {
        CriClientTest::SetUp();
        std::ofstream(m_Dir / "Data/big.bin", std::ios::binary) << std::string(2'000'000, 'x');
        Cri::CriClient::Settings settings;
        settings.teardownPause = 1ms;
        Start(settings);
    }
};

namespace {

TEST_F(FileDownloadConcurrencyTest, StoppingTheConnectionEndsADownloadInProgress)
{
    ASSERT_TRUE(m_Client->Request(1, "CMD DownloadFile 1 big.bin"));
    ASSERT_TRUE(m_Client->Request(2, "CMD DownloadFile 0 big.bin"));
    ASSERT_TRUE(m_Client->NextStartingWith("CMD DownloadFileChunk 0 "));
    // The client reads no further; the server is stopped from this thread.
    m_Server->StopServer();
    EXPECT_FALSE(m_Server->IsRunning());
    m_Server.reset();
}

TEST_F(FileDownloadConcurrencyTest, AClientLeavingEndsADownloadInProgress)
{
    ASSERT_TRUE(m_Client->Request(1, "CMD DownloadFile 1 big.bin"));
    ASSERT_TRUE(m_Client->NextStartingWith("CMD DownloadFileChunk 0 "));
    m_Client.reset();
    ASSERT_TRUE(WaitUntil([this] { return !m_Server->IsRunning(); }, 10s));
    m_Server.reset();
}

} // namespace
} // namespace Corvane::Test

} // namespace
