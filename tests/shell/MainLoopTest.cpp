#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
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
    bool settled = true;
    bool simulation = true;
    JogValues console{}, display{}, cri{};
    MainCommandCode consoleCommand, displayCommand, criCommand;
    bool throwOnCopy = false;
    bool pendantConnected = false;
    bool programRunning = false;
    // The fake clock: Sleep and WaitForWork move it on. A wait reaching
    // past wakeAt ends there (new work arrived) and runs onWake.
    std::chrono::steady_clock::time_point now{};
    std::optional<std::chrono::steady_clock::time_point> wakeAt;
    std::function<void()> onWake;
    std::vector<std::chrono::milliseconds> waits;

    int pass = 0; // passes copied so far
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<JogValues> jogSet;
    std::vector<int> configurationPasses, statusPasses, statisticsPasses, storagePasses;
    using Times = std::vector<std::chrono::steady_clock::duration>;
    Times configurationTimes, statusTimes, statisticsTimes;
    int connects = 0;
    int shutdownWaits = 0;
    int served = 0; // passes that served the cycle's hand-overs
    Corvane::Test::RecordingOperations ops;

    bool StopRequested() override { return stop; }
    void WaitForOrderlyShutdown() override { ++shutdownWaits; }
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
    void ServeCycleHandOvers() override { ++served; }
    bool IsCriClientActive() override { return criActive; }
    bool AnyCriClientConnected() override { return criConnected; }
    bool PendantConnected() override { return pendantConnected; }
    bool ProgramRunning() override { return programRunning; }
    int OperationMode() override { return operationMode; }
    std::string SeriousFailReason() override { return failReason; }
    void DisplayAndServerSetMessage(std::string const& text) override { messages.push_back(text); }
    bool GetConnectionStatus() override { return connected; }
    bool StartupSettled(DataTypes::RobotState const&) override { return settled; }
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
    void UpdateConfiguration() override
    {
        configurationPasses.push_back(pass);
        configurationTimes.push_back(now.time_since_epoch());
    }
    void LogStatusLine(DataTypes::RobotState const&) override
    {
        statusPasses.push_back(pass);
        statusTimes.push_back(now.time_since_epoch());
    }
    void PrintStatistics(DataTypes::RobotState const&) override
    {
        statisticsPasses.push_back(pass);
        statisticsTimes.push_back(now.time_since_epoch());
    }
    void WriteVariablesToStorage() override { storagePasses.push_back(pass); }
    void Sleep(std::chrono::milliseconds d) override
    {
        sleeps.push_back(d);
        now += d;
    }
    void WaitForWork(std::chrono::milliseconds longest) override
    {
        waits.push_back(longest);
        if (wakeAt && *wakeAt <= now + longest) {
            now = std::max(now, *wakeAt);
            wakeAt.reset();
            if (onWake) {
                onWake();
            }
            return;
        }
        now += longest;
    }
    std::chrono::steady_clock::time_point Now() override { return now; }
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

namespace {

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
// pauses from the next pass on. (A connected pendant keeps the loop from
// idling.)
TEST_F(MainLoopTest, WithoutCriConnectionAPassSleepsOnceForAsLong)
{
    m_S.pendantConnected = true;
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

// Nobody served: one sleep stands for up to eight passes, and the status
// line, the statistics and the variable storage come at the same times as
// with a loop that sleeps every pass (a connected pendant); a due save is
// looked for at least every eight passes.
TEST_F(MainLoopTest, IdleLoopSleepsForSeveralPassesAndKeepsTheRhythmInTime)
{
    auto const run = [](FakeServices& s, std::chrono::milliseconds span) {
        MainLoop loop(s);
        int passes = 0;
        while (s.now.time_since_epoch() < span) {
            EXPECT_EQ(loop.RunPass(), MainLoop::PassResult::Continue);
            ++passes;
        }
        return passes;
    };
    FakeServices busy;
    busy.criConnected = false;
    busy.pendantConnected = true;
    m_S.criConnected = false;
    int const busyPasses = run(busy, 45s);
    int const idlePasses = run(m_S, 45s);

    ASSERT_EQ(busy.statusTimes.size(), 9U);
    EXPECT_EQ(m_S.statusTimes, busy.statusTimes);
    ASSERT_EQ(busy.statisticsTimes.size(), 2U);
    EXPECT_EQ(m_S.statisticsTimes, busy.statisticsTimes);
    EXPECT_EQ(m_S.storagePasses.size(), 2U);
    EXPECT_TRUE(m_S.sleeps.empty());
    EXPECT_LE(idlePasses * 7, busyPasses) << idlePasses << " idle passes, " << busyPasses << " busy ones";
    for (std::chrono::milliseconds const wait : m_S.waits) {
        EXPECT_LE(wait, MainLoop::IDLE_PASSES * MainLoop::QUIET_PASS_PAUSE);
    }
    for (std::size_t i = 1; i < m_S.configurationTimes.size(); ++i) {
        EXPECT_LE(m_S.configurationTimes[i] - m_S.configurationTimes[i - 1],
                  MainLoop::IDLE_PASSES * MainLoop::QUIET_PASS_PAUSE);
    }
}

// A client connecting ends the idle sleep at once: the next pass publishes
// to it and the loop is back on its short pauses; only the whole passes
// slept are counted.
TEST_F(MainLoopTest, IdleSleepEndsAtOnceForNewWork)
{
    m_S.criConnected = false;
    m_S.wakeAt = m_S.now + 100ms;
    m_S.onWake = [this] { m_S.criConnected = true; };
    Passes(2);
    EXPECT_EQ(m_S.waits, std::vector<std::chrono::milliseconds>{216ms});
    EXPECT_EQ(m_S.sleeps, (std::vector<std::chrono::milliseconds>{1ms, 1ms, 25ms}));
    EXPECT_EQ(m_S.configurationTimes, (FakeServices::Times{0ms, 102ms}))
        << "the second pass ran when woken (its save check after its two publish pauses)";
    EXPECT_EQ(m_Loop.SlowCount(), 1 + 3 + 0) << "the first pass, the 3 whole passes slept before the wake-up, ...";
}

// The loop idles only while nobody is served; each of these keeps it on
// its pass pauses.
TEST_F(MainLoopTest, AnythingToServeKeepsTheLoopFromIdling)
{
    struct Case {
        char const* what;
        std::function<void(FakeServices&)> set;
        std::chrono::milliseconds pause;
    };
    Case const cases[] = {
        {"nothing", [](FakeServices&) {}, 0ms},
        {"CRI connection", [](FakeServices& s) { s.criConnected = true; }, 25ms},
        {"pendant", [](FakeServices& s) { s.pendantConnected = true; }, 27ms},
        {"program running", [](FakeServices& s) { s.programRunning = true; }, 27ms},
        {"console jog", [](FakeServices& s) { s.console[4] = -10; }, 27ms},
        {"console command", [](FakeServices& s) { s.consoleCommand = {2, 0, 0}; }, 27ms},
        {"bus not connected", [](FakeServices& s) { s.connected = false; }, 27ms},
    };
    for (Case const& c : cases) {
        FakeServices s;
        s.criConnected = false;
        c.set(s);
        MainLoop loop(s);
        loop.RunPass();
        if (c.pause == 0ms) {
            EXPECT_EQ(s.waits, std::vector<std::chrono::milliseconds>{216ms}) << c.what;
            EXPECT_TRUE(s.sleeps.empty()) << c.what;
        } else {
            EXPECT_TRUE(s.waits.empty()) << c.what;
            EXPECT_EQ(s.sleeps.back(), c.pause) << c.what;
        }
    }
}

TEST_F(MainLoopTest, OneCommandPerPassDisplayOverConsoleOverCri)
{
    m_S.criActive = true;
    m_S.displayCommand = {3, 0, 0};
    m_S.consoleCommand = {2, 0, 0};
    m_S.criCommand = {8, 0, 0};
    Passes(1);
    EXPECT_EQ(m_S.ops.calls, (std::vector<std::string>{"ResetJogValues", "Submit PauseProgram 1"}));

    m_S.ops.calls.clear();
    Passes(1);
    EXPECT_TRUE(m_S.ops.calls.empty()) << "the losers were dropped, not kept for the next pass";

    m_S.consoleCommand = {2, 0, 0};
    m_S.criCommand = {8, 0, 0};
    Passes(2);
    EXPECT_EQ(m_S.ops.calls, (std::vector<std::string>{"ResetJogValues", "Submit StartProgram"}));

    m_S.ops.calls.clear();
    m_S.criCommand = {7, 0, 0};
    Passes(1);
    EXPECT_EQ(m_S.ops.calls, (std::vector<std::string>{"ResetJogValues", "Submit SetReplayMode 0", "QueueUpdateProjectFile"}))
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
    EXPECT_EQ(fatal.Lines(), std::vector<std::string>(2, "4 project file not found"))
        << "logged in the first two passes, the next after two more";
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

// The display and the clients are told on every pass; the log gets a
// lasting failure after 1, 2, 4, ... passes, at most a minute apart, and a
// new or changed reason at once.
TEST_F(MainLoopTest, ALastingSeriousFailureIsLoggedWithGrowingGaps)
{
    auto logged = [this](int passes) {
        Corvane::Test::LogCapture fatal(Logging::FATAL);
        std::vector<int> at;
        for (int i = 0; i < passes; ++i) {
            std::size_t const before = fatal.Lines().size();
            EXPECT_EQ(m_Loop.RunPass(), MainLoop::PassResult::Continue);
            if (fatal.Lines().size() > before) {
                at.push_back(i);
            }
        }
        return at;
    };
    m_S.operationMode = 1;
    m_S.failReason = "Creating CRI socket failed";
    EXPECT_EQ(logged(92), (std::vector<int>{0, 1, 3, 7, 15, 31, 61, 91}));
    EXPECT_EQ(m_S.messages.size(), 92U);

    m_S.failReason = "10 .prj file corrupt";
    EXPECT_EQ(logged(4), (std::vector<int>{0, 1, 3}));
    // Out of the failure and back into it: logged at once.
    m_S.operationMode = 0;
    EXPECT_TRUE(logged(1).empty());
    m_S.operationMode = 1;
    EXPECT_EQ(logged(2), (std::vector<int>{0, 1}));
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

// The control cycle wakes no thread: every pass, idle or in a failure mode,
// wakes the threads that take what the cycle handed over.
TEST_F(MainLoopTest, EveryPassServesTheCyclesHandOversInEveryMode)
{
    struct Case {
        char const* name;
        int mode;
        bool clients;
    };
    for (Case const c : {Case{"clients", 0, true}, Case{"idle", 0, false}, Case{"serious failure", 1, true},
                         Case{"CAN bridge", 2, true}}) {
        SCOPED_TRACE(c.name);
        FakeServices s;
        s.operationMode = c.mode;
        s.criConnected = c.clients;
        MainLoop loop(s);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(loop.RunPass(), MainLoop::PassResult::Continue);
        }
        EXPECT_EQ(s.served, 3);
    }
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
// connected and start-up's work settled; a serious failure never announces
// it.
TEST_F(MainLoopTest, ReadyLineOnceTheBusIsConnected)
{
    Corvane::Test::LogCapture info(Logging::INFO);
    std::string const ready = MainLoop::READY_LINE;
    m_S.connected = false;
    Passes(2);
    std::vector<std::string> lines = info.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ready), 0) << "not connected yet";
    m_S.connected = true;
    m_S.settled = false;
    Passes(2);
    lines = info.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ready), 0) << "start-up's work not settled yet";
    m_S.settled = true;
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
    EXPECT_EQ(m_S.shutdownWaits, 1);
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
    EXPECT_EQ(m_S.shutdownWaits, 0);
}

} // namespace
