#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "robotmaster/StateSingleton.h"

using namespace Corvane;

namespace {

class StateSingletonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DrainLog();
        auto& state = StateSingleton::m_Instance;
        state.m_OperationMode.store(0);
        StateSingleton::SetSeriousFailReason("");
        state.m_ServerMessageCallback = [this](std::string const& text) { m_Sent.push_back(text); };
    }
    void TearDown() override
    {
        StateSingleton::m_Instance.m_ServerMessageCallback = nullptr;
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.m_OperationMode.store(0);
    }

    static std::vector<std::pair<Logging::LogLevel, std::string>> DrainLog()
    {
        std::vector<std::pair<Logging::LogLevel, std::string>> lines;
        std::chrono::steady_clock::time_point time;
        Logging::LogLevel level{};
        std::string message;
        while (Log::instance().criWriter->FetchEntry(time, level, message)) {
            lines.emplace_back(level, message);
        }
        return lines;
    }

    std::vector<std::string> m_Sent;
};

TEST_F(StateSingletonTest, ReasonIsStoredAndSentWithoutChangingTheMode)
{
    StateSingleton::SetSeriousFailReason("41 Tool Ini file not found");
    StateSingleton::SetSeriousFailReason("52 Robot Ini file not valid");

    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "52 Robot Ini file not valid");
    EXPECT_EQ(StateSingleton::m_Instance.m_SeriousFailReason, "52 Robot Ini file not valid");
    EXPECT_EQ(m_Sent, (std::vector<std::string>{"Serious Failure 41 Tool Ini file not found",
                                                 "Serious Failure 52 Robot Ini file not valid"}));
    EXPECT_EQ(StateSingleton::m_Instance.m_OperationMode.load(), 0);
    EXPECT_TRUE(DrainLog().empty());
}

TEST_F(StateSingletonTest, EmptyReasonClearsAndSendsNothing)
{
    StateSingleton::SetSeriousFailReason("10 robot type unknown");
    m_Sent.clear();

    StateSingleton::SetSeriousFailReason("");

    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "");
    EXPECT_TRUE(m_Sent.empty());
}

TEST_F(StateSingletonTest, WithoutCallbackTheReasonIsStillStored)
{
    StateSingleton::m_Instance.m_ServerMessageCallback = nullptr;
    StateSingleton::SetSeriousFailReason("4 project file not found");
    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "4 project file not found");
}

TEST_F(StateSingletonTest, OpModeSeriousFailLogsSetsModeAndSends)
{
    StateSingleton::SetOpModeSeriousFail("51 Robot Ini not found");

    EXPECT_EQ(StateSingleton::m_Instance.m_OperationMode.load(), 1);
    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "51 Robot Ini not found");
    EXPECT_EQ(m_Sent, std::vector<std::string>{"Serious Failure 51 Robot Ini not found"});
    auto const lines = DrainLog();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].first, Logging::FATAL);
    EXPECT_EQ(lines[0].second, "Serious failure occured: 51 Robot Ini not found");
}

} // namespace
