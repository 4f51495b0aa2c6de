/*
 * Steps ReferencingWithProgram through whole runs, one Run per control cycle, against a scripted
 * host and a clock moved by hand. The host's flags are what the referencing reads and its calls
 * and messages lists are what the tests compare, while a program load stays open until a test ends
 * it with FinishLoad. Time passes only through the fake clock, so a test advances it first and
 * then calls Run to see the effect. Beyond the good path, the tests cover refused starts, failed
 * loads, time limits, error codes, an abort and an exception.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hardware/support/FakeClock.h"
#include "robotmaster/ReferencingWithProgram.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using IPO = Programs::IPO;
using State = ReferencingWithProgram::State;

namespace {

// The robot master as the referencing sees it: hardware flags, the main
// interpreter's program, and a record of the operations called.
class ReferencingHost : public ReferencingWithProgram::Host {
public:
    // The flags are independent of one another: an error code that reports disabled motors leaves
    // motorsEnabled as it is, so a test sets each one it needs.
    std::uint32_t CombinedErrorCode() override { return errorCode; }
    bool AreMotorsEnabled() override { return motorsEnabled; }
    bool IsReferencing() override { return referencing; }
    bool IsReferenced() override { return referenced; }
    std::string PublishedErrorText() override { return errorText; }

    // Only recorded: neither errorCode nor motorsEnabled changes, so a test that wants the repair
    // to work has to set the outcome itself.
    void Reset() override { calls.push_back("Reset"); }
    void EnableMotors(bool on) override { calls.push_back(on ? "EnableMotors(true)" : "EnableMotors(false)"); }
    void ReferenceAllJoints(bool withProgram) override
    {
        // Thrown before the call is recorded, so a failed reference-all leaves no entry in calls.
        if (throwOnReferenceAll) {
            throw std::runtime_error("bus gone");
        }
        calls.push_back(withProgram ? "ReferenceAllJoints(true)" : "ReferenceAllJoints(false)");
    }
    void LoadProgramAndStartAsync(std::string const& file, IPO::StopReason reason,
                                  std::function<void(bool)> done) override
    {
        // The reason is written as its number, so expected texts such as StopMain(7) depend on the
        // numbering of the StopReason enumerators.
        calls.push_back("LoadProgramAndStartAsync(" + file + ", " + std::to_string(reason) + ")");
        // Kept and not called, so the load stays pending over as many cycles as a test wants;
        // FinishLoad calls it later.
        loadDone = std::move(done);
    }

    bool MainRunning() override { return mainRunning; }
    IPO::ReplayMode MainReplayMode() override { return replayMode; }
    void SetMainReplayMode(IPO::ReplayMode mode) override { replayMode = mode; }
    IPO::StopReason MainLastStopReason() override { return lastStopReason; }
    // An empty file name stands for an interpreter without a program, so clearing mainProgram is
    // enough to unload it.
    bool MainProgramLoaded() override { return !mainProgram.empty(); }
    std::string MainProgramFile() override { return mainProgram; }
    void StopMain(IPO::StopReason reason) override
    {
        calls.push_back("StopMain(" + std::to_string(reason) + ")");
        // The stop takes effect at once and overwrites the last stop reason, so the next query
        // already sees a stopped interpreter.
        mainRunning = false;
        lastStopReason = reason;
    }
    void DeleteMainPrograms() override
    {
        calls.push_back("DeleteMainPrograms");
        mainProgram.clear();
    }
    void LoadMainProgramAsync(std::string const& file) override
    {
        // The program does not come back into mainProgram, so a test can check the request to
        // restore it but not the loaded file.
        calls.push_back("LoadMainProgramAsync(" + file + ")");
    }

    bool MoveToRunning() override { return moveToRunning; }
    void StopMoveTo(IPO::StopReason reason) override
    {
        calls.push_back("StopMoveTo(" + std::to_string(reason) + ")");
        moveToRunning = false;
    }
    void SendErrorMessage(std::string const& text) override { messages.push_back(text); }

    // The worker of LoadProgramAndStartAsync: the program is loaded and,
    // when started, runs.
    void FinishLoad(std::string const& file, bool start)
    {
        // The program and running flag are set before the callback, so whatever it reads is
        // already the state after the load. A Run must have handed a program over first: calling
        // an empty std::function throws std::bad_function_call.
        mainProgram = file;
        mainRunning = start;
        loadDone(start);
    }

    // The defaults describe a robot on which a start is accepted: no error, motors on, referenced,
    // no referencing under way. Tests change only what their case is about.
    std::uint32_t errorCode = 0;
    bool motorsEnabled = true;
    bool referencing = false;
    bool referenced = true;
    std::string errorText = "NoError";
    bool mainRunning = false;
    bool moveToRunning = false;
    // Differs from the SINGLE that a run sets, so a missing restore at the end shows.
    IPO::ReplayMode replayMode = IPO::REPEAT;
    IPO::StopReason lastStopReason = IPO::SHUTDOWN;
    std::string mainProgram = "main.xml";
    bool throwOnReferenceAll = false;
    std::function<void(bool)> loadDone;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};

class ReferencingWithProgramTest : public ::testing::Test {
protected:
    // Without a program name each Start would be refused, so the fixture sets one for all tests.
    ReferencingWithProgramTest() { m_Referencing.SetProgram("ref.xml"); }

    // Start on a referenced robot, then one cycle: the program is handed to
    // the loader.
    void StartAndHandOverProgram()
    {
        m_Referencing.Start();
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with the state as it is.
        ASSERT_EQ(m_Referencing.GetState(), State::Start);
        m_Referencing.Run();
        ASSERT_EQ(m_Referencing.GetState(), State::RunProgram);
        // Dropped so that later checks list only what happens after the hand-over.
        m_Host.calls.clear();
    }

    // The referencing program is loaded, runs, and ends with the reason.
    void RunProgramToItsEnd(IPO::StopReason reason)
    {
        // Needs a program already handed over. The first Run sees the program running, the second
        // sees it stopped with the given reason. The flag is cleared directly instead of through
        // StopMain, so the end of the program adds no entry to calls.
        m_Host.FinishLoad("ref.xml", true);
        m_Referencing.Run();
        m_Host.mainRunning = false;
        m_Host.lastStopReason = reason;
        m_Referencing.Run();
    }

    void ExpectCleanedUp()
    {
        EXPECT_EQ(m_Referencing.GetState(), State::NotStarted);
        EXPECT_FALSE(m_Referencing.IsRunning());
        EXPECT_EQ(m_Host.replayMode, IPO::REPEAT);
        // A superset, because the calls of the run itself, such as ReferenceAllJoints(false) or
        // EnableMotors(false), may still be in the list. The order of the two is not checked.
        EXPECT_THAT(m_Host.calls,
                    ::testing::IsSupersetOf(
                        {std::string("DeleteMainPrograms"), std::string("LoadMainProgramAsync(main.xml)")}));
    }

    // The order matters: m_Referencing is built from the host and the clock, so both must be
    // declared before it, and it is destroyed before them.
    Corvane::Test::FakeClock m_Clock;
    ReferencingHost m_Host;
    ReferencingWithProgram m_Referencing{m_Host, m_Clock.Function()};
};

namespace {

TEST_F(ReferencingWithProgramTest, StartIsRefusedWithTheFirstReasonThatHolds)
{
    struct Case {
        char const* reason;
        std::function<void(ReferencingHost&, ReferencingWithProgram&)> arrange;
    };
    // Two cases also set 0x04, which alone gives "motors not enabled", to prove that the earlier
    // reason wins. In the last case motorsEnabled stays true, so the refusal comes from the error
    // code: 0x14 is 0x10 plus 0x04.
    Case const cases[] = {
        {"referencing is in progress", [](ReferencingHost& h, ReferencingWithProgram&) { h.referencing = true; }},
        {"not referenced yet",
         [](ReferencingHost& h, ReferencingWithProgram&) {
             h.referenced = false;
             h.errorCode = 0x04;
         }},
        {"no referencing program set",
         [](ReferencingHost& h, ReferencingWithProgram& r) {
             r.SetProgram("");
             h.errorCode = 0x04;
         }},
        {"motors not enabled", [](ReferencingHost& h, ReferencingWithProgram&) { h.errorCode = 0x14; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new host and referencing for each case, so that no flag set by one case can cause the
        // refusal in the next.
        ReferencingHost host;
        ReferencingWithProgram referencing(host, m_Clock.Function());
        referencing.SetProgram("ref.xml");
        c.arrange(host, referencing);
        Corvane::Test::LogCapture errors(Logging::ERROR);
        referencing.Start();
        // The log and the client get the same text, once each; a refused start calls no operation
        // on the host.
        std::string const line = std::string("Could not start referencing program: ") + c.reason;
        EXPECT_THAT(errors.Lines(), ElementsAre(line));
        EXPECT_THAT(host.messages, ElementsAre(line));
        EXPECT_FALSE(referencing.IsRunning());
        EXPECT_TRUE(host.calls.empty());
    }

    // A second start while one runs changes nothing.
    StartAndHandOverProgram();
    m_Referencing.Start();
    EXPECT_EQ(m_Referencing.GetState(), State::RunProgram);
    EXPECT_THAT(m_Host.messages, ElementsAre("Could not start referencing program: the process is already running"));
    EXPECT_TRUE(m_Host.calls.empty());
}

TEST_F(ReferencingWithProgramTest, SuccessfulRunReferencesAgainAndRestoresTheMainProgram)
{
    // Both interpreters run beforehand so that both stops show, and the expected order puts them
    // ahead of the load.
    m_Host.mainRunning = true;
    m_Host.moveToRunning = true;
    m_Referencing.Start();
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::RunProgram);
    EXPECT_THAT(m_Host.calls, ElementsAre("StopMain(7)", "StopMoveTo(7)", "LoadProgramAndStartAsync(ref.xml, 7)"));
    EXPECT_EQ(m_Host.replayMode, IPO::SINGLE);
    m_Host.calls.clear();

    // The loader has not got the program in yet: the old program is still
    // loaded (or nothing is, while it loads). No verdict until the load is over.
    m_Referencing.Run();
    m_Host.mainProgram.clear();
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::RunProgram);
    EXPECT_TRUE(m_Host.messages.empty());

    RunProgramToItsEnd(IPO::PLAN);
    EXPECT_EQ(m_Referencing.GetState(), State::ReferenceAll);
    // The argument false asks for a reference-all without the program, which has just run.
    EXPECT_THAT(m_Host.calls, ElementsAre("ReferenceAllJoints(false)"));

    // Half a second before the result is looked at; then it waits for the
    // referencing without a time limit.
    m_Host.referenced = false;
    m_Host.errorCode = 0x14;
    m_Clock.Advance(500ms);
    m_Referencing.Run();
    m_Clock.Advance(1ms);
    m_Referencing.Run();
    m_Clock.Advance(60s);
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::ReferenceAll);

    Corvane::Test::LogCapture info(Logging::INFO);
    m_Host.referenced = true;
    m_Host.errorCode = 0;
    // One cycle goes from ReferenceAll through the cleanup to NotStarted, with the replay mode
    // back from SINGLE to REPEAT.
    m_Referencing.Run();
    EXPECT_THAT(info.Lines(), ::testing::Contains("Referencing with program finished"));
    ExpectCleanedUp();
    EXPECT_TRUE(m_Host.messages.empty());
}

TEST_F(ReferencingWithProgramTest, OutcomeOfTheProgramDecidesTheNextState)
{
    struct Case {
        IPO::StopReason reason;
        char const* failure; // nullptr: reference-all follows
    };
    Case const cases[] = {
        {IPO::PLAN, nullptr},
        {IPO::REFERENCING, nullptr},
        {IPO::USER, "program was stopped by user"},
        {IPO::ERROR, "error during program execution"},
        {IPO::MODBUS, "error during program execution"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.reason);
        ReferencingHost host;
        ReferencingWithProgram referencing(host, m_Clock.Function());
        referencing.SetProgram("ref.xml");
        referencing.Start();
        referencing.Run();
        host.FinishLoad("ref.xml", true);
        // Lets the referencing see the program running before it stops with the case's reason.
        referencing.Run();
        host.mainRunning = false;
        host.lastStopReason = c.reason;
        host.calls.clear();
        referencing.Run();
        if (c.failure == nullptr) {
            EXPECT_EQ(referencing.GetState(), State::ReferenceAll);
            EXPECT_TRUE(host.messages.empty());
            continue;
        }
        // A failure switches the motors off and stays visible as State::Error for one cycle; the
        // next Run cleans up.
        EXPECT_EQ(referencing.GetState(), State::Error);
        EXPECT_THAT(host.messages, ElementsAre(std::string("Error while referencing with program: ") + c.failure));
        EXPECT_THAT(host.calls, ElementsAre("EnableMotors(false)"));
        referencing.Run();
        EXPECT_EQ(referencing.GetState(), State::NotStarted);
        EXPECT_EQ(host.replayMode, IPO::REPEAT);
    }
}

TEST_F(ReferencingWithProgramTest, ProgramThatDidNotLoadOrStartFails)
{
    struct Case {
        char const* loaded; // what the interpreter holds after the load
        bool started;
        char const* failure;
    };
    Case const cases[] = {
        {"", false, "failed to load referencing program"},
        {"other.xml", false, "failed to load referencing program, wrong program \"other.xml\" in IPO"},
        // Loaded but refused to start (brake, not enabled): the last stop
        // reason is an old one and says nothing about this program.
        {"ref.xml", false, "referencing program could not be started"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.failure);
        ReferencingHost host;
        // On its own this reason would count as a good end, as the outcome table above shows, so
        // the last case passes only if the load's started flag is taken into account.
        host.lastStopReason = IPO::REFERENCING;
        ReferencingWithProgram referencing(host, m_Clock.Function());
        referencing.SetProgram("ref.xml");
        referencing.Start();
        referencing.Run();
        host.FinishLoad(c.loaded, c.started);
        referencing.Run();
        EXPECT_EQ(referencing.GetState(), State::Error);
        EXPECT_THAT(host.messages, ElementsAre(std::string("Error while referencing with program: ") + c.failure));
    }
}

TEST_F(ReferencingWithProgramTest, ReplayModeRepeatWhileTheProgramRunsFails)
{
    StartAndHandOverProgram();
    m_Host.FinishLoad("ref.xml", true);
    // Each mode gets its own cycle, so a failure points to the mode that caused it. Of the four
    // modes tried only REPEAT ends the run, even though the program is still running.
    for (IPO::ReplayMode mode : {IPO::STEP, IPO::FAST, IPO::SINGLE}) {
        m_Host.replayMode = mode;
        m_Referencing.Run();
        EXPECT_EQ(m_Referencing.GetState(), State::RunProgram);
    }
    m_Host.replayMode = IPO::REPEAT;
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::Error);
    EXPECT_THAT(m_Host.messages, ElementsAre("Error while referencing with program: replay mode was changed"));
}

TEST_F(ReferencingWithProgramTest, LagErrorIsRepairedAndTheMotorsAreGivenTime)
{
    // Refused on a robot with a lag error when started directly, accepted
    // after a reference-all; not referenced yet is no reason to refuse then.
    m_Host.errorCode = ReferencingWithProgram::LAG_ERROR;
    m_Host.referenced = false;
    m_Host.referencing = true;
    m_Referencing.Start();
    EXPECT_FALSE(m_Referencing.IsRunning());
    // Accepts what Start has just refused with the same flags, and first waits for the referencing
    // under way to end.
    m_Referencing.StartWhileReferencing();
    EXPECT_EQ(m_Referencing.GetState(), State::WaitReferencingDone);

    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::WaitReferencingDone);
    m_Host.referencing = false;
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::WaitReferenced);
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::WaitReferenced);

    m_Host.referenced = true;
    // Motors off and the lag error still set: the next cycle resets before it enables.
    m_Host.motorsEnabled = false;
    m_Host.calls.clear();
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::ResetLag);
    EXPECT_THAT(m_Host.calls, ElementsAre("Reset", "EnableMotors(true)"));

    // Motors up after 1 s: the first look is after 2.5 s.
    m_Clock.Advance(1s);
    m_Host.motorsEnabled = true;
    // 1 s plus 1.5 s is exactly 2.5 s, which is not yet past the wait; the extra millisecond below
    // is. The error code still holds LAG_ERROR then, so going on does not depend on its being
    // cleared.
    m_Clock.Advance(1500ms);
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::ResetLag);
    m_Clock.Advance(1ms);
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::RunProgram);
}

TEST_F(ReferencingWithProgramTest, MotorsThatDoNotComeUpFailAfterFiveSeconds)
{
    m_Host.errorCode = ReferencingWithProgram::LAG_ERROR;
    m_Host.motorsEnabled = false;
    m_Referencing.StartWhileReferencing();
    // With the default flags each wait is over at once: the first Run reaches WaitReferenced, the
    // second ResetLag, where the five seconds begin. Exactly 5 s still waits, 5.001 s fails.
    m_Referencing.Run();
    m_Referencing.Run();
    ASSERT_EQ(m_Referencing.GetState(), State::ResetLag);
    m_Clock.Advance(5s);
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::ResetLag);
    m_Clock.Advance(1ms);
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::Error);
    EXPECT_THAT(m_Host.messages, ElementsAre("Error while referencing with program: could not enable motors"));
}

TEST_F(ReferencingWithProgramTest, ErrorCodesAreJudgedByState)
{
    // MotorNotEnabled alone while waiting for the reference: motors not enabled.
    m_Host.errorCode = 0x04;
    m_Referencing.StartWhileReferencing();
    EXPECT_THAT(m_Host.messages, ElementsAre("Could not start referencing program: motors not enabled"));
    m_Host.errorCode = 0;
    m_Referencing.StartWhileReferencing();
    m_Referencing.Run();
    m_Host.errorCode = 0x04;
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::Error);
    // The cleanup cycle brings the state back to NotStarted; without it the start below would be
    // refused as already running.
    m_Referencing.Run();
    m_Host.messages.clear();

    // In ReferenceAll, 0x04 and 0x10 are no hardware error; any other bit is.
    m_Host.errorCode = 0;
    StartAndHandOverProgram();
    RunProgramToItsEnd(IPO::PLAN);
    ASSERT_EQ(m_Referencing.GetState(), State::ReferenceAll);
    m_Host.referenced = false;
    m_Clock.Advance(501ms);
    m_Host.errorCode = 0x14;
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::ReferenceAll);
    // 0x34 is the tolerated 0x14 plus 0x20, so the added bit alone causes the failure. The host's
    // published error text ends the message.
    m_Host.errorCode = 0x34;
    m_Host.errorText = "_ENC";
    m_Referencing.Run();
    EXPECT_EQ(m_Referencing.GetState(), State::Error);
    EXPECT_THAT(m_Host.messages,
                ElementsAre("Error while referencing with program: referencing failed with hardware error _ENC"));
}

TEST_F(ReferencingWithProgramTest, AbortFailsAndCleansUpInOneCycle)
{
    StartAndHandOverProgram();
    m_Host.FinishLoad("ref.xml", true);
    m_Referencing.Abort();
    // Capturing begins after Abort, so the line expected below is written by Run. It still names
    // RunProgram, as the request alone does not change the state.
    Corvane::Test::LogCapture errors(Logging::ERROR);
    m_Referencing.Run();
    EXPECT_THAT(errors.Lines(),
                ::testing::Contains("Error while referencing with program (state RunProgram): aborted"));
    EXPECT_THAT(m_Host.messages, ElementsAre("Error while referencing with program: aborted"));
    // The motors are switched off before the cleanup, which here follows in the same cycle instead
    // of the next one.
    EXPECT_EQ(m_Host.calls.front(), "EnableMotors(false)");
    ExpectCleanedUp();

    // Without a main program before, none is loaded afterwards.
    ReferencingHost host;
    host.mainProgram.clear();
    ReferencingWithProgram referencing(host, m_Clock.Function());
    referencing.SetProgram("ref.xml");
    referencing.Start();
    referencing.Run();
    // Comes while the load is still pending, since FinishLoad was never called.
    referencing.Abort();
    referencing.Run();
    EXPECT_FALSE(referencing.IsRunning());
    EXPECT_THAT(host.calls, ::testing::Not(::testing::Contains(HasSubstr("LoadMainProgramAsync"))));
}

TEST_F(ReferencingWithProgramTest, ExceptionInACycleEndsTheRun)
{
    StartAndHandOverProgram();
    m_Host.throwOnReferenceAll = true;
    // The exception is thrown in the second Run of the helper, where the reference-all is
    // requested. Run must catch it and put its text into the message, and the next cycle cleans up
    // as after other failures.
    RunProgramToItsEnd(IPO::PLAN);
    EXPECT_THAT(m_Host.messages, ElementsAre("Error while referencing with program: Exception occured: bus gone"));
    EXPECT_EQ(m_Referencing.GetState(), State::Error);
    m_Referencing.Run();
    ExpectCleanedUp();
}

} // namespace

} // namespace
