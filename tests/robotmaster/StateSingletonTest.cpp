/*
 * Exercises a shared state object: the serious-failure reason, the messages sent to clients, the
 * queue of texts for a display, the minute counters and the shortening of robot names. The fixture
 * resets the failure state of the shared instance around a test and records in m_Sent what reaches
 * the server callback, so tests of the static functions can compare texts in order. The tests of
 * queue timing and counters build a local instance instead, which starts without anything left by
 * other tests. Time is passed in as an argument, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "robotmaster/StateSingleton.h"
#include "support/LogCapture.h"

using namespace Corvane;

namespace {

class StateSingletonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lines logged before the test are taken and dropped, so a test that counts log lines sees
        // just its own.
        Corvane::Test::TakeLogLines();
        auto& state = StateSingleton::m_Instance;
        state.m_OperationMode.store(0);
        StateSingleton::SetSeriousFailReason("");
        state.m_ServerMessageCallback = [this](std::string const& text) { m_Sent.push_back(text); };
    }
    void TearDown() override
    {
        // The callback holds a pointer to this fixture object, while the shared instance outlives
        // it. Left in place, it would write into a destroyed m_Sent.
        StateSingleton::m_Instance.m_ServerMessageCallback = nullptr;
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.m_OperationMode.store(0);
    }

    std::vector<std::string> m_Sent;
};

// The stored reason is the last one set, but both were sent, with a prefix that the stored text
// lacks. Mode and log stay untouched, in contrast to SetOpModeSeriousFail.
TEST_F(StateSingletonTest, ReasonIsStoredAndSentWithoutChangingTheMode)
{
    StateSingleton::SetSeriousFailReason("41 Tool Ini file not found");
    StateSingleton::SetSeriousFailReason("52 Robot Ini file not valid");

    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "52 Robot Ini file not valid");
    EXPECT_EQ(StateSingleton::m_Instance.m_SeriousFailReason, "52 Robot Ini file not valid");
    EXPECT_EQ(m_Sent, (std::vector<std::string>{"Serious Failure 41 Tool Ini file not found",
                                                 "Serious Failure 52 Robot Ini file not valid"}));
    EXPECT_EQ(StateSingleton::m_Instance.m_OperationMode.load(), 0);
    EXPECT_TRUE(Corvane::Test::TakeLogLines().empty());
}

TEST_F(StateSingletonTest, EmptyReasonClearsAndSendsNothing)
{
    StateSingleton::SetSeriousFailReason("10 robot type unknown");
    // Drops the message the first reason sent, so the check below is about the clearing call
    // alone.
    m_Sent.clear();

    StateSingleton::SetSeriousFailReason("");

    EXPECT_EQ(StateSingleton::GetSeriousFailReason(), "");
    EXPECT_TRUE(m_Sent.empty());
}

TEST_F(StateSingletonTest, WithoutCallbackTheReasonIsStillStored)
{
    // Calling an empty std::function throws, so the setter has to get by without a callback and
    // still store the text.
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
    auto const lines = Corvane::Test::TakeLogLines();
    // An ASSERT, because lines[0] below must exist.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].first, Logging::FATAL);
    EXPECT_EQ(lines[0].second, "Serious failure occured: 51 Robot Ini not found");
}

TEST_F(StateSingletonTest, OperatorMessagesGoToEveryClient)
{
    StateSingleton::ServerSetMessage("clients only");
    StateSingleton::DisplayAndServerSetMessage("clients and display");
    EXPECT_EQ(m_Sent, (std::vector<std::string>{"clients only", "clients and display"}));
    std::string out;
    // A made-up time, two hours after the clock's epoch. The queue judges age by the time it is
    // given, not by the real clock.
    auto later = std::chrono::steady_clock::time_point{} + std::chrono::hours(2);
    ASSERT_TRUE(StateSingleton::m_Instance.DisplayGetMessage(&out, later));
    EXPECT_EQ(out, "clients and display");
    // Empties the queue of the shared instance, which the fixture does not reset. The time must
    // advance: a text is removed only after its half second, so with a fixed time the loop would
    // keep getting the same one.
    while (StateSingleton::m_Instance.DisplayGetMessage(&out, later)) {
        later += std::chrono::seconds(1);
    }
}

TEST_F(StateSingletonTest, DisplayQueueHandsOutEachTextForHalfASecond)
{
    StateSingleton state;
    // Twelve pushes with "msg 3" as the first text out means the queue keeps ten.
    for (int i = 1; i <= 12; ++i) {
        state.DisplayPushMessage("msg " + std::to_string(i));
    }
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::string out;
    ASSERT_TRUE(state.DisplayGetMessage(&out, t));
    EXPECT_EQ(out, "msg 3"); // the two oldest were pushed out
    // The limit is inclusive: at exactly 500 ms the text is still held, at 501 ms it has expired.
    ASSERT_TRUE(state.DisplayGetMessage(&out, t + std::chrono::milliseconds(500)));
    EXPECT_EQ(out, "msg 3");
    ASSERT_TRUE(state.DisplayGetMessage(&out, t + std::chrono::milliseconds(501)));
    EXPECT_EQ(out, "msg 3"); // handed out once more and removed
    ASSERT_TRUE(state.DisplayGetMessage(&out, t + std::chrono::milliseconds(502)));
    EXPECT_EQ(out, "msg 4");

    // A failed read leaves the caller's string alone, and a successful one uses the filename up,
    // so the second read fails again.
    std::string name = "unchanged";
    EXPECT_FALSE(state.DisplayGetFilename(&name));
    EXPECT_EQ(name, "unchanged");
    state.DisplaySetFilename("Pick.xml");
    EXPECT_TRUE(state.DisplayGetFilename(&name));
    EXPECT_EQ(name, "Pick.xml");
    EXPECT_FALSE(state.DisplayGetFilename(&name));
}

TEST_F(StateSingletonTest, CountersCarryMillisecondsIntoMinutes)
{
    StateSingleton state;
    // 59,999 ms stay below a minute and are kept as a remainder; one more millisecond makes 60,000
    // and the counter moves to 1.
    state.IncreaseSystemVariables(StateSingleton::UpTimeComplete, 59'999);
    EXPECT_EQ(state.GetSystemVar(StateSingleton::UpTimeComplete), 0);
    state.IncreaseSystemVariables(StateSingleton::UpTimeComplete, 1);
    EXPECT_EQ(state.GetSystemVar(StateSingleton::UpTimeComplete), 1);
    EXPECT_EQ(state.GetSystemVar(StateSingleton::UpTimeLast), 1);
    // One call carries one minute at most; the rest follows call by call.
    state.IncreaseSystemVariables(StateSingleton::UpTimeMotion, 180'000);
    EXPECT_EQ(state.GetSystemVar(StateSingleton::UpTimeMotion), 1);
    // Adding 0 still carries: of the 180,000 ms, 120,000 were left after the first call.
    state.IncreaseSystemVariables(StateSingleton::UpTimeMotion, 0);
    EXPECT_EQ(state.GetSystemVar(StateSingleton::UpTimeMotion), 2);

    state.IncreaseSystemVariables(StateSingleton::ProgramStarts, 1);
    state.IncreaseSystemVariables(StateSingleton::ProgramStarts, 1);
    EXPECT_EQ(state.GetSystemVar(StateSingleton::ProgramStarts), 2);
    EXPECT_EQ(state.GetSystemVar(StateSingleton::ProgramStartsSession), 2);

    // A direction counter goes up by one per call; the amount of 40 is not added.
    state.IncreaseSystemVariables(static_cast<StateSingleton::SystemVar>(12), 40);
    EXPECT_EQ(state.GetSystemVar(static_cast<StateSingleton::SystemVar>(12)), 1);
    // 7 and 19 belong to no counter, which is answered with -1 and not with 0.
    EXPECT_EQ(state.GetSystemVar(static_cast<StateSingleton::SystemVar>(7)), -1);
    EXPECT_EQ(state.GetSystemVar(static_cast<StateSingleton::SystemVar>(19)), -1);
}

TEST_F(StateSingletonTest, NamesUnderMyRobotsLoseTheirFirstTwoFolders)
{
    auto& state = StateSingleton::m_Instance;
    state.m_RobotGripper = "MyRobots/Custom/Gripper1";
    state.m_RobotType = "Arm/Six";
    EXPECT_EQ(StateSingleton::GetRobotGripperNonTemporary(), "Gripper1");
    EXPECT_EQ(StateSingleton::GetRobotTypeNonTemporary(), "Arm/Six");
    // SetUp and TearDown do not touch these two fields, so the test clears them itself.
    state.m_RobotGripper.clear();
    state.m_RobotType.clear();
}

} // namespace
