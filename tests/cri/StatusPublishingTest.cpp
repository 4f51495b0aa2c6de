#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cri/CriClientFixture.h"
#include "cri/PassTexts.h"
#include "cri/StatusShare.h"
#include "support/RobotMasterProbe.h"
#include "support/WaitUntil.h"

// A connection's status publishing with a robot master on fake hardware
// (no control cycle): the STATUS values that come from the robot master
// and the sub-cycles of the passes.

namespace Corvane::Test {
namespace {

class StatusPublishingTest : public CriClientTest {
protected:
    // The messages of one publishing pass, up to a marker; the greeting of
    // the first pass is left out.
    std::vector<std::string> Pass()
    {
        m_Server->PublishData();
        m_Server->SendToClient("END");
        std::vector<std::string> texts;
        while (auto frame = m_Client->Next()) {
            if (frame->text == "END") {
                return texts;
            }
            if (!CriTestClient::IsGreeting(frame->text)) {
                texts.push_back(frame->text);
            }
        }
        ADD_FAILURE() << "pass did not end";
        return texts;
    }

    static std::vector<std::string> Keywords(std::vector<std::string> const& texts)
    {
        std::vector<std::string> words;
        for (auto const& text : texts) {
            words.push_back(text.substr(0, text.find(' ')));
        }
        return words;
    }
};

namespace {

// Every value of a STATUS line comes from the state the pass was handed:
// not from a state the robot master published since, nor from its live
// modes and module counts.
TEST_F(StatusPublishingTest, StatusShowsTheHandedStateNotTheLiveRobotMaster)
{
    Start();
    m_Server->SetModernClientSeen();
    // Live: joint mode, no operation modes; a newer state with signal 7.
    m_Robot->Submit(Commands::SetMotionMode{RobotMaster::ROBOT_JOINT});
    {
        DataTypes::RobotState published;
        m_Robot->UpdateRobotState(published);
        published.globalSignals[7] = true;
        RobotMasterProbe(*m_Robot).PublishedState().Publish(published);
    }
    DataTypes::RobotState state;
    state.globalSignals[64] = true;
    state.globalSignals[3] = true;
    state.digitalOutputs[5] = true;
    state.errorText = "all fine";
    state.motionMode = RobotMaster::ROBOT_CART_TOOL;
    state.operationModesActive = true;
    state.operationMode = static_cast<int>(OpMode::NoMotion);
    // Four robot axes and one external axis: E1 follows the fourth joint.
    state.robotAxisCount = 4;
    state.externalAxisCount = 1;
    state.jointSetPoints[6] = 12.5F;
    m_Server->SetCurrentPos(state);

    std::vector<std::string> texts = Pass();
    ASSERT_FALSE(texts.empty());
    std::string const& status = texts[0];
    EXPECT_EQ(status.rfind("STATUS MODE carttool POSJOINTSETPOINT 0.00 0.00 0.00 0.00 12.50 0.00 0.00 0.00 0.00 ", 0),
              0U)
        << status;
    EXPECT_NE(status.find(" DOUT 20 "), std::string::npos) << status;
    EXPECT_NE(status.find(" ERROR all fine 0 "), std::string::npos) << status;
    EXPECT_NE(status.find(" OPMODE 2 "), std::string::npos) << status;
    EXPECT_NE(status.find(" GSIG 18 FRAMEROBOT #base 0.0 0.0 0.0 "), std::string::npos) << status;

    // The next state handed in is what the next line shows.
    state.motionMode = RobotMaster::ROBOT_CART_BASE;
    state.operationModesActive = false;
    state.robotAxisCount = 6;
    m_Server->SetCurrentPos(state);
    texts = Pass();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind("STATUS MODE cartbase POSJOINTSETPOINT 0.00 0.00 0.00 0.00 0.00 0.00 12.50 ", 0), 0U)
        << texts[0];
    EXPECT_NE(texts[0].find(" OPMODE -1 "), std::string::npos) << texts[0];
}

// The run states and the operating info of a pass come from the status
// published with the pass's state, as its STATUS line does: not from the
// interpreters as they are when the line is made (here stopped, no program).
TEST_F(StatusPublishingTest, RunStateLinesShowTheStatusHandedWithTheState)
{
    Start();
    m_Server->SetModernClientSeen();
    RobotStatus status;
    status.main = {.runState = Programs::IPO::RUNNING,
                   .replayMode = Programs::IPO::STEP,
                   .commandCount = 9,
                   .currentCommand = 3};
    status.logic = {.runState = Programs::IPO::PAUSED, .commandCount = 4, .currentCommand = 0};
    status.lastProgramDuration = std::chrono::seconds(90);
    DataTypes::RobotState state;
    std::vector<std::string> lines;
    for (std::uint64_t pass = 1; pass <= 5; ++pass) {
        m_Server->SetCurrentPos(state, status, pass);
        for (auto& text : Pass()) {
            if (text.rfind("RUNSTATE", 0) == 0 || text.rfind("OPINFO", 0) == 0) {
                lines.push_back(text);
            }
        }
    }
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].rfind("OPINFO ", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find(" 90000 "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "RUNSTATE MAIN none none 9 3 2 2");
    EXPECT_EQ(lines[2], "RUNSTATE LOGIC none none 4 0 1 1");
}

TEST_F(StatusPublishingTest, SubCycleMessagesComeAtTheirOffsets)
{
    Start();
    m_Server->SetModernClientSeen();
    RobotMasterProbe(*m_Robot).ProgramMemory().SetVariableSingle("count", 2.5, true);
    using Words = std::vector<std::string>;
    std::vector<Words> passes;
    for (int i = 0; i < 42; ++i) {
        passes.push_back(Keywords(Pass()));
    }
    for (int i = 0; i < 42; ++i) {
        SCOPED_TRACE(i + 1);
        Words expected{"STATUS"};
        int const sub = i % 21;
        if (sub == 4) {
            expected.insert(expected.end(), {"RUNSTATE", "RUNSTATE"});
        } else if (sub == 8) {
            expected.push_back("GRIPPERSTATE");
        } else if (sub == 12) {
            expected.push_back("CYCLESTAT");
        }
        if (i == 0) {
            expected.push_back("OPINFO");
        }
        if (i % 20 == 0) {
            expected.push_back("VARIABLES");
        }
        EXPECT_EQ(passes[i], expected);
    }
}

TEST_F(StatusPublishingTest, PeriodicLinesCarryTheirValues)
{
    Start();
    m_Server->SetModernClientSeen();
    RobotMasterProbe(*m_Robot).ProgramMemory().SetVariableSingle("count", 2.5, true);
    std::vector<std::string> all;
    for (int i = 0; i < 13; ++i) {
        for (auto& text : Pass()) {
            if (text.rfind("STATUS", 0) != 0) {
                all.push_back(text);
            }
        }
    }
    ASSERT_EQ(all.size(), 6U);
    EXPECT_EQ(all[0].rfind("OPINFO ", 0), 0U) << all[0];
    EXPECT_NE(all[1].find(" ValueNrVariable count 2.5"), std::string::npos) << all[1];
    EXPECT_EQ(all[2], "RUNSTATE MAIN none none 0 -1 0 1");
    EXPECT_EQ(all[3], "RUNSTATE LOGIC none none 0 -1 0 1");
    EXPECT_EQ(all[4], "GRIPPERSTATE 0.0");
    EXPECT_EQ(all[5], "CYCLESTAT 0.0 0.0");
}

// In a pass shared by every connection (the connection manager's) the STATUS
// line and the periodic lines wait in the queue for the one wake-up of the
// writer after the pass, then go out in the order of a pass of their own.
TEST_F(StatusPublishingTest, ASharedPassQueuesItsLinesForTheOneWakeUpAfterIt)
{
    using namespace std::chrono_literals;
    Cri::CriClient::Settings settings;
    settings.pollInterval = 10min; // the writer wakes only when told to
    Start(settings);
    m_Server->SetModernClientSeen();
    Pass();
    // Taken and sent, and the writer back waiting: a writer still sending
    // would take what the passes below queue when it comes around.
    ASSERT_TRUE(WaitUntil([this] { return m_Server->Queue().QueuedBytes() == 0 && m_Server->Queue().WriterWaits(); },
                          60s));

    Cri::StatusShare share;
    Cri::PassTexts texts;
    DataTypes::RobotState state;
    std::size_t queued = 0;
    for (std::uint64_t pass = 1; pass <= 21; ++pass) {
        texts.NextPass();
        m_Server->SetCurrentPos(state, pass);
        m_Server->PublishData(&share, &texts);
        EXPECT_GT(m_Server->Queue().QueuedBytes(), queued) << pass;
        queued = m_Server->Queue().QueuedBytes();
    }
    std::vector<std::string> expected;
    for (int pass = 1; pass <= 21; ++pass) {
        expected.push_back("STATUS");
        if (pass == 4) {
            expected.insert(expected.end(), {"RUNSTATE", "RUNSTATE"});
        } else if (pass == 8) {
            expected.push_back("GRIPPERSTATE");
        } else if (pass == 12) {
            expected.push_back("CYCLESTAT");
        } else if (pass == 20) {
            expected.push_back("VARIABLES");
        }
    }
    m_Server->WakeWriter();
    std::vector<std::string> words;
    while (words.size() < expected.size()) {
        auto const frame = m_Client->Next();
        ASSERT_TRUE(frame) << words.size();
        words.push_back(frame->text.substr(0, frame->text.find(' ')));
    }
    EXPECT_EQ(words, expected);
}

TEST_F(StatusPublishingTest, AStoppedConnectionPublishesNothing)
{
    Start();
    m_Server->Quit();
    std::size_t const queued = m_Server->Queue().QueuedBytes();
    m_Server->PublishData();
    EXPECT_EQ(m_Server->Queue().QueuedBytes(), queued);
}

} // namespace
} // namespace Corvane::Test

} // namespace
