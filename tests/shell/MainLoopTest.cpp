#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "RecordingOperations.h"
#include "shell/MainLoop.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Shell;
using namespace std::chrono_literals;
using JogValues = MainLoopServices::JogValues;

namespace {

// Scripted process around the loop; records what the pass does.
class FakeServices : public MainLoopServices {
public:
    bool stop = false;
    int operationMode = 0;
    std::string failReason;
    bool criActive = false;
    bool criConnected = true;
    bool connected = true;
    bool simulation = true;
    JogValues console{}, display{}, cri{};
    MainCommandCode consoleCommand, displayCommand, criCommand;
    bool throwOnCopy = false;

    int pass = 0; // passes copied so far
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<JogValues> jogSet;
    std::vector<int> configurationPasses, statusPasses, statisticsPasses, storagePasses;
    int connects = 0;
    int waits = 0;
    Corvane::Test::RecordingOperations ops;

    bool StopRequested() override { return stop; }
    void WaitForOrderlyShutdown() override { ++waits; }
    void UpdateDisplay(std::string const& errorText) override { events.push_back("display:" + errorText); }
    void SetDisplayValues(DataTypes::RobotState const&) override { events.push_back("SetDisplayValues"); }
    void CopyRobotState(DataTypes::RobotState& state) override
    {
        if (throwOnCopy) {
            throw std::runtime_error("boom");
        }
        ++pass;
        state.errorText = "err" + std::to_string(pass);
    }
    void PublishToClients(DataTypes::RobotState const& s) override { events.push_back("publish:" + s.errorText); }
    void SendServerMessages() override { events.push_back("messages"); }
    void PublishLogMessages() override { events.push_back("logmsg"); }
    bool IsCriClientActive() override { return criActive; }
    bool AnyCriClientConnected() override { return criConnected; }
    int OperationMode() override { return operationMode; }
    std::string SeriousFailReason() override { return failReason; }
    void DisplayAndServerSetMessage(std::string const& text) override { messages.push_back(text); }
    bool GetConnectionStatus() override { return connected; }
    void Connect() override { ++connects; }
    bool IsSimulation() override { return simulation; }
    JogValues ConsoleJogValues() override { return console; }
    JogValues DisplayJogValues() override { return display; }
    bool GetCriJogValues(JogValues& values) override
    {
        if (!criActive) {
            return false;
        }
        values = cri;
        return true;
    }
    void SetJogValues(JogValues const& values) override { jogSet.push_back(values); }
    MainCommandCode TakeDisplayCommand() override { return std::exchange(displayCommand, {}); }
    MainCommandCode TakeConsoleCommand() override { return std::exchange(consoleCommand, {}); }
    MainCommandCode TakeCriCommand() override { return criActive ? std::exchange(criCommand, {}) : MainCommandCode{}; }
    MainCommandOperations& Operations() override { return ops; }
    void UpdateConfiguration() override { configurationPasses.push_back(pass); }
    void LogStatusLine(DataTypes::RobotState const&) override { statusPasses.push_back(pass); }
    void PrintStatistics(DataTypes::RobotState const&) override { statisticsPasses.push_back(pass); }
    void WriteVariablesToStorage() override { storagePasses.push_back(pass); }
    void Sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
};

class MainLoopTest : public ::testing::Test {
protected:
    void Passes(int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(m_Loop.RunPass(), MainLoop::PassResult::Continue);
        }
    }
    FakeServices m_S;
    MainLoop m_Loop{m_S};
};

} // namespace

TEST_F(MainLoopTest, PassOrderAndPauses)
{
    Passes(2);
    EXPECT_EQ(m_S.events,
              (std::vector<std::string>{"display:n/a", "publish:err1", "messages", "logmsg", "SetDisplayValues",
                                        "display:err1", "publish:err2", "messages", "logmsg", "SetDisplayValues"}))
        << "the display shows the error text of the state copied in the pass before";
    EXPECT_EQ(m_S.sleeps, (std::vector<std::chrono::milliseconds>{1ms, 1ms, 25ms, 1ms, 1ms, 25ms}));
}

// Without a CRI connection the pass still does all its steps, but sleeps
// once: the two short pauses join the pass pause, so the thread wakes a third
// as often and a pass (and with it the status and statistics rhythm) lasts
// as long as with a connection. A connection coming or going changes the
// pauses from the next pass on.
TEST_F(MainLoopTest, WithoutCriConnectionAPassSleepsOnceForAsLong)
{
    m_S.criConnected = false;
    Passes(2);
    m_S.criConnected = true;
    Passes(1);
    EXPECT_EQ(m_S.events, (std::vector<std::string>{"display:n/a", "publish:err1", "messages", "logmsg",
                                                    "SetDisplayValues", "display:err1", "publish:err2", "messages",
                                                    "logmsg", "SetDisplayValues", "display:err2", "publish:err3",
                                                    "messages", "logmsg", "SetDisplayValues"}));
    EXPECT_EQ(m_S.sleeps, (std::vector<std::chrono::milliseconds>{27ms, 27ms, 1ms, 1ms, 25ms}));
}

TEST_F(MainLoopTest, PassCounterRhythm)
{
    Passes(1600);
    EXPECT_EQ(m_S.statusPasses, (std::vector<int>{160, 320, 480, 640, 910, 1070, 1230, 1390}));
    // A due project save waits for no status tick: it is looked for on
    // every pass.
    EXPECT_EQ(m_S.configurationPasses.size(), 1600U);
    EXPECT_EQ(m_S.statisticsPasses, (std::vector<int>{750, 1500}));
    EXPECT_EQ(m_S.storagePasses, m_S.statisticsPasses);
    EXPECT_EQ(m_Loop.SlowCount(), 100);
}

TEST_F(MainLoopTest, OneCommandPerPassDisplayOverConsoleOverCri)
{
    m_S.criActive = true;
    m_S.displayCommand = {3, 0, 0};
    m_S.consoleCommand = {2, 0, 0};
    m_S.criCommand = {8, 0, 0};
    Passes(1);
    EXPECT_EQ(m_S.ops.calls, (std::vector<std::string>{"ResetJogValues", "PauseProgram(1)"}));

    m_S.ops.calls.clear();
    Passes(1);
    EXPECT_TRUE(m_S.ops.calls.empty()) << "the losers were dropped, not kept for the next pass";

    m_S.consoleCommand = {2, 0, 0};
    m_S.criCommand = {8, 0, 0};
    Passes(2);
    EXPECT_EQ(m_S.ops.calls, (std::vector<std::string>{"ResetJogValues", "StartProgram"}));

    m_S.ops.calls.clear();
    m_S.criCommand = {7, 0, 0};
    Passes(1);
    EXPECT_EQ(m_S.ops.calls, (std::vector<std::string>{"ResetJogValues", "SetReplayMode(0)", "QueueUpdateProjectFile"}))
        << "a lone CRI request runs";
}

TEST_F(MainLoopTest, JogValuesAreSummedAndTheCriClientsUsedOnlyWhenTheSumIsZero)
{
    struct Case {
        float console0, display1;
        bool criActive;
        JogValues expected;
    };
    JogValues const criValues{5, 6, 7, 8, 9, 10, 11, 12, 13};
    Case const cases[] = {
        {10, -10, true, criValues},  // +10 and -10 sum to 0: the client's values
        {10, -10, false, {10, -10}}, // no client: the sum stays
        {10, 0, true, {10}},         // a console jog beats the client
        {0, 0, true, criValues},     // nothing local
        {20, 30, true, {20, 30}},    // both local ones are summed per axis
    };
    for (Case const& c : cases) {
        FakeServices s;
        s.criActive = c.criActive;
        s.cri = criValues;
        s.console[0] = c.console0;
        s.display[1] = c.display1;
        MainLoop loop(s);
        loop.RunPass();
        ASSERT_EQ(s.jogSet.size(), 1U);
        EXPECT_EQ(s.jogSet[0], c.expected) << c.console0 << " " << c.display1 << " " << c.criActive;
    }
}

TEST_F(MainLoopTest, SeriousFailureIsShownEveryTwoSecondsAndNothingElseRuns)
{
    Corvane::Test::LogCapture fatal(Logging::FATAL);
    m_S.operationMode = 1;
    m_S.failReason = "4 project file not found";
    m_S.connected = false;
    m_S.consoleCommand = {2, 0, 0};
    m_S.console[0] = 10;
    Passes(3);
    EXPECT_EQ(m_S.messages, std::vector<std::string>(3, "ERROR: 4 project file not found"));
    EXPECT_EQ(fatal.Lines(), std::vector<std::string>(3, "4 project file not found"));
    EXPECT_EQ(m_S.sleeps,
              (std::vector<std::chrono::milliseconds>{1ms, 1ms, 2000ms, 1ms, 1ms, 2000ms, 1ms, 1ms, 2000ms}));
    EXPECT_TRUE(m_S.jogSet.empty());
    EXPECT_TRUE(m_S.ops.calls.empty());
    EXPECT_EQ(m_S.connects, 0);
    EXPECT_EQ(m_Loop.ConnectAttemptsLeft(), 5);
    EXPECT_EQ(m_Loop.SlowCount(), 0);
    EXPECT_TRUE(m_S.configurationPasses.empty()) << "no client repairs anything";

    m_S.criActive = true;
    Passes(1);
    EXPECT_EQ(m_S.configurationPasses, std::vector<int>{4}) << "an active client's repairs are saved";
}

TEST_F(MainLoopTest, SeriousFailureReasonIsCutForTheMessage)
{
    m_S.operationMode = 1;
    m_S.failReason = std::string(600, 'x');
    Passes(1);
    ASSERT_EQ(m_S.messages.size(), 1U);
    EXPECT_EQ(m_S.messages[0], "ERROR: " + std::string(511, 'x'));
}

TEST_F(MainLoopTest, CanBridgeModeIsShownAndNothingElseRuns)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    m_S.operationMode = 2;
    m_S.consoleCommand = {2, 0, 0};
    Passes(1);
    EXPECT_EQ(m_S.messages, std::vector<std::string>{"CAN Bridge Mode"});
    EXPECT_EQ(info.Lines(), std::vector<std::string>{"CAN Bridge Mode"});
    EXPECT_TRUE(m_S.ops.calls.empty());
    EXPECT_EQ(m_S.sleeps.back(), 2000ms);
}

// Five attempts in a row, then attempts with a growing pause for as long as
// the process lives; once connected, a later loss starts quickly again.
TEST_F(MainLoopTest, BusConnectionIsTriedFiveTimesThenWithBackOffForever)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    m_S.connected = false;
    m_S.simulation = false;
    Passes(8);
    EXPECT_EQ(m_S.connects, 5);
    EXPECT_EQ(m_Loop.ConnectAttemptsLeft(), 0);
    EXPECT_EQ(info.Lines(), std::vector<std::string>(5, "***************** Connecting CAN bus... ******************"));
    EXPECT_EQ(std::count(m_S.sleeps.begin(), m_S.sleeps.end(), 1000ms), 5) << "outside simulation it waits first";
    // Backing off: 40 passes, then 80, 160, ... up to 1200 between attempts.
    Passes(40 - 3);
    EXPECT_EQ(m_S.connects, 5);
    Passes(1);
    EXPECT_EQ(m_S.connects, 6);
    Passes(80);
    EXPECT_EQ(m_S.connects, 6);
    Passes(1);
    EXPECT_EQ(m_S.connects, 7);
    Passes(160 + 320 + 640 + 1200 + 1200 + 5);
    EXPECT_EQ(m_S.connects, 12) << "the pause stops growing at its ceiling";
    m_S.connected = true;
    Passes(1);
    m_S.connected = false;
    Passes(5);
    EXPECT_EQ(m_S.connects, 17) << "a new loss starts with quick attempts";

    FakeServices sim;
    sim.connected = false;
    MainLoop simLoop(sim);
    simLoop.RunPass();
    EXPECT_EQ(sim.connects, 1);
    EXPECT_EQ(std::count(sim.sleeps.begin(), sim.sleeps.end(), 1000ms), 0);
}

// The ready line comes once, in the first pass that finds the bus
// connected; a serious failure never announces it.
TEST_F(MainLoopTest, ReadyLineOnceTheBusIsConnected)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    std::string const ready = MainLoop::READY_LINE;
    m_S.connected = false;
    Passes(2);
    std::vector<std::string> lines = info.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ready), 0) << "not connected yet";
    m_S.connected = true;
    Passes(3);
    lines = info.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ready), 1);
    EXPECT_EQ(lines.back(), ready) << "announced in the first connected pass";

    FakeServices failed;
    failed.operationMode = 1;
    MainLoop failedLoop(failed);
    Corvane::Test::LogCapture again(Logging::INFO);
    failedLoop.RunPass();
    EXPECT_TRUE(again.Lines().empty());
}

TEST_F(MainLoopTest, StopFlagEndsTheLoopAfterAnOrderlyShutdown)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    m_S.stop = true;
    EXPECT_EQ(m_Loop.RunPass(), MainLoop::PassResult::Stop);
    EXPECT_TRUE(m_S.events.empty()) << "the flag is tested before anything else";
    EXPECT_EQ(m_Loop.Run(), 0);
    EXPECT_EQ(m_S.waits, 1);
    EXPECT_EQ(info.Lines(), std::vector<std::string>{"Corvane: Exiting..."});
}

TEST_F(MainLoopTest, ExceptionEndsTheLoopWithMinusOne)
{
    Corvane::Test::LogCapture fatal(Logging::FATAL);
    m_S.throwOnCopy = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_Loop.Run(), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Exception in Main Loop: boom\n"));
    EXPECT_EQ(fatal.Lines(), std::vector<std::string>{"MAIN LOOP EXCEPTION: boom"});
    EXPECT_EQ(m_S.waits, 0);
}
