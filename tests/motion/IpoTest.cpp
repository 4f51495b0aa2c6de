/*
 * Drives the interpreters cycle by cycle and checks what they do and what they report. Programs
 * are mostly chains of scripted commands set directly; some are parsed from files. A test
 * typically starts an interpreter, drains the recorder and the log, then steps a cycle harness
 * that drives the interpreter with a robot state. Run control comes first, then command results,
 * batching of logic commands, error reports and motion, where a fake path generator computes in
 * the background and the tests wait for it. The main, logic and move-to interpreters differ in
 * what they report.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "motion/IpoTestHarness.h"
#include "motion/PathGenerator_02Linear.h"
#include "motion/PlanningPool.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

namespace {

// The last argument decides whether the interpreter may run the next command in the same cycle;
// passing false makes a program last for several steps.
std::shared_ptr<ScriptedCommand> Logic(bool combinable = true)
{
    return std::make_shared<ScriptedCommand>(Command::LOGIC, -100, combinable);
}

// Motion:: elsewhere still names the namespace, because name lookup in front of :: ignores
// functions. Calls such as Motion() find this helper.
std::shared_ptr<ScriptedCommand> Motion(Command::CommandType type = Command::JOINT)
{
    return std::make_shared<ScriptedCommand>(type);
}

class IpoTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectInterpreters(m_Memory, m_Ipo, m_Logic, &m_MoveTo);
        // SINGLE ends a program after one pass. The logic interpreter is left out here, so tests
        // that expect its program to end set the mode themselves.
        m_Ipo.SetReplayMode(IPO::SINGLE);
        m_MoveTo.SetReplayMode(IPO::SINGLE);
    }

    // Starts the interpreter and forgets what the start reported.
    void StartQuietly(IPO& ipo)
    {
        // The start must come first, because the reads behind it are what throws its reports away.
        // Error calls are not drained here; tests take those on their own.
        ipo.Start();
        Recorder::Instance().TakeEvents();
        Recorder::Instance().TakeMessages();
        TakeLogLines();
    }

    bool Loaded(TestIpo& ipo, std::string const& file)
    {
        return ipo.LoadProgramSynchronous(file, true) == Motion::IpoResult::Ok && ipo.IsProgramLoaded();
    }

    ProgramFiles m_Files;
    // Stands before the interpreters because they take its function when they are built. Time is
    // moved by the test itself, which makes run durations exact.
    FakeClock m_Clock;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo{IPO::IPO_MAIN, m_Clock.Function()};
    TestIpo m_Logic{IPO::IPO_LOGIC, m_Clock.Function()};
    TestIpo m_MoveTo{IPO::IPO_MOVETO, m_Clock.Function()};
    CycleHarness m_Cycle{m_Ipo};
    CycleHarness m_LogicCycle{m_Logic};
};

// --- Run control -------------------------------------------------------------------------------

namespace {

TEST_F(IpoTest, StartStopAndPauseReportWithTheirTexts)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Logic(), Logic()})});
    auto& recorder = Recorder::Instance();
    // Starts are compared with the count before, since the recorder is shared and may already have
    // counted some.
    auto const starts = [&recorder] { return recorder.ProgramStarts(); };
    int const startsBefore = starts();

    m_Ipo.Start();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::RUNNING);
    EXPECT_EQ(starts(), startsBefore + 1);
    EXPECT_THAT(recorder.TakeEvents(), ElementsAre(CriEvent{IpoEvent::CommandChanged, 0, 0, "main.xml", ""}));
    EXPECT_THAT(recorder.TakeMessages(), ElementsAre("Starting/Resuming robot program"));

    m_Ipo.Pause(IPO::USER);
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    EXPECT_THAT(recorder.TakeEvents(), ElementsAre(CriEvent{IpoEvent::Paused, 0, 0, "main.xml", "USER"}));
    EXPECT_THAT(recorder.TakeMessages(), ElementsAre("Pausing Program"));
    m_Ipo.Pause(IPO::ERROR); // a paused program repeats the event
    EXPECT_THAT(recorder.TakeEvents(), ElementsAre(CriEvent{IpoEvent::Paused, 0, 0, "main.xml", "ERROR"}));
    EXPECT_THAT(recorder.TakeMessages(), IsEmpty());
    // Pausing a paused program replaces the stored reason even though the state stays the same.
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::ERROR);

    TakeLogLines();
    m_Ipo.Start();
    // The log counts commands from 1: index 0 of two commands is point 1 of 2.
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::INFO, "IPO: Resuming program at point 1 of 2"));
    EXPECT_THAT(recorder.TakeEvents(), ElementsAre(CriEvent{IpoEvent::CommandChanged, 0, 0, "main.xml", ""}));

    EXPECT_EQ(starts(), startsBefore + 1); // a resume is no new start

    m_Ipo.Stop(IPO::USER, "");
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.GetActiveProgram(), 0);
    EXPECT_THAT(recorder.TakeEvents(), ElementsAre(CriEvent{IpoEvent::Stopped, 0, 0, "main.xml", "USER"}));
    EXPECT_THAT(recorder.TakeMessages(), Contains("Stopping Program"));
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::INFO, "IPO:    Stopping Program by USER"));

    m_Ipo.Stop(IPO::USER, "");
    m_Ipo.Pause(IPO::USER);
    EXPECT_THAT(recorder.TakeEvents(), IsEmpty());
}

TEST_F(IpoTest, ErrorStopCarriesItsText)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Logic()})});
    StartQuietly(m_Ipo);
    m_Ipo.Stop(IPO::ERROR, "Brake active");
    // For an error, the event carries the given text in place of the reason's name, and no message
    // goes to the operator.
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::Error, 0, 0, "main.xml", "Brake active"}));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), IsEmpty());
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::INFO, "IPO:    Stopping Program by ERROR, reason: Brake active"));
}

TEST_F(IpoTest, StartWithoutProgramIsRefused)
{
    m_Ipo.Start();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("No Program loaded"));
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::ERROR, "IPO:    Cannot start, no Program loaded"));
}

TEST_F(IpoTest, OnlyTheMainInterpreterTalksToTheOperator)
{
    // The move-to interpreter sends the event but no operator message; the logic interpreter sends
    // neither, even across a pause and a new start.
    m_MoveTo.SetPrograms({Chain("", {Logic()})});
    m_MoveTo.Start();
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::CommandChanged, 0, 0, "", ""}));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), IsEmpty());

    m_Logic.SetPrograms({Chain("logic.xml", {Logic()})});
    m_Logic.Start();
    m_Logic.Pause(IPO::USER);
    m_Logic.Start();
    EXPECT_TRUE(m_Logic.IsRunning());
    EXPECT_THAT(Recorder::Instance().TakeEvents(), IsEmpty());
    EXPECT_THAT(Recorder::Instance().TakeMessages(), IsEmpty());
}

TEST_F(IpoTest, ErrorStateStopsOrPauses)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Logic()})});
    StartQuietly(m_Ipo);
    m_Ipo.ErrorState(IPO::PATHGEN_ERROR, true, "text");
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_THAT(Recorder::Instance().TakeErrorCalls(), ElementsAre(true));

    // With stop on error switched off, the same error pauses the program instead, and the flag
    // handed to the error call changes from true to false with it.
    m_Ipo.SetStopOnError(false);
    StartQuietly(m_Ipo);
    m_Ipo.ErrorState(IPO::PATHGEN_ERROR, true, "text");
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::Paused, 0, 0, "main.xml", "ERROR"}));
    EXPECT_THAT(Recorder::Instance().TakeErrorCalls(), ElementsAre(false));
}

TEST_F(IpoTest, RunStateReachesTheMemory)
{
    // The first command is not combinable, so one step runs it and leaves the program running with
    // the variable at 1. Stop writes the 0 itself, without another cycle.
    m_Ipo.SetPrograms({Chain("main.xml", {Logic(false), Logic()})});
    StartQuietly(m_Ipo);
    m_Cycle.Step();
    EXPECT_EQ(m_Memory.GetVariable("#programrunning").value, 1.0);
    m_Ipo.Stop(IPO::USER, "");
    EXPECT_EQ(m_Memory.GetVariable("#programrunning").value, 0.0);
}

TEST_F(IpoTest, OffsetsAreAnnouncedByTheMainInterpreter)
{
    m_Ipo.OffsetSet({1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15});
    // The same call on the logic interpreter must add no line: the list below has exactly two,
    // both from the main one.
    m_Logic.OffsetSet({1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15});
    m_Ipo.OffsetReset();
    EXPECT_THAT(
        TakeLogLines(),
        ElementsAre(LogLine{Logging::INFO, "IPO: Offset defined: joint 1.0 2.0 3.0   4.0 5.0 6.0   7.0 8.0 9.0   "
                                           "cart 10.0 11.0 12.0   13.0 14.0 15.0 "},
                    LogLine{Logging::INFO, "IPO: Offset reset: joint 0.0 0.0 0.0   0.0 0.0 0.0   0.0 0.0 0.0   "
                                           "cart 0.0 0.0 0.0   0.0 0.0 0.0 "}));
}

// --- Results -----------------------------------------------------------------------------------

TEST_F(IpoTest, SubProgramIsCalledAndReturns)
{
    m_Files.Write("main.xml", Comment(0) + "<Sub Nr=\"1\" File=\"a.xml\"/>" + Comment(2));
    m_Files.Write("a.xml", Comment(0) + Comment(1));
    ASSERT_TRUE(Loaded(m_Ipo, "main.xml"));
    StartQuietly(m_Ipo);
    m_Cycle.Step(); // a return into the main program ends the cycle's batch
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 2);
    m_Cycle.Step();
    // An event holds the command index and then the program index: the call at 1 of program 0,
    // then 0 and 1 of program 1, then back at 2 of program 0. The end is reported as command -1.
    EXPECT_THAT(Recorder::Instance().TakeEvents(),
                ElementsAre(CriEvent{IpoEvent::CommandChanged, 1, 0, "main.xml", ""}, CriEvent{IpoEvent::CommandChanged, 0, 1, "a.xml", ""},
                            CriEvent{IpoEvent::CommandChanged, 1, 1, "a.xml", ""}, CriEvent{IpoEvent::CommandChanged, 2, 0, "main.xml", ""},
                            CriEvent{IpoEvent::Stopped, -1, 0, "main.xml", "PLAN"}));
    // The log counts commands from 1, so the call at index 1 reads as command 2, while programs
    // are counted from 0.
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::INFO,
                        "IPO - changing from program 0 (main.xml) command 2 to program 1 (a.xml)"));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Subprog nr 1: a.xml", "Program done"));
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::PLAN);
}

TEST_F(IpoTest, SubProgramAsLastCommandEndsTheMainProgram)
{
    auto a = Chain("a.xml", {Logic()});
    auto main = Chain("main.xml", {Logic(), Logic()});
    // The result code asks for a call of program 1. The command is put in after Chain has linked
    // the list, so its predecessor has to be set by hand.
    auto call = std::make_shared<ScriptedCommand>(Command::LOGIC, Command::SubProgramCallCode(1));
    main.m_Commands[1] = call;
    call->m_Pre = 0; // the last command: its successor is the end of the program
    m_Ipo.SetPrograms({main, a});
    StartQuietly(m_Ipo);
    // One step is enough: the return from a.xml lands on the end of main.xml, which stops the run.
    m_Cycle.Step();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_THAT(Recorder::Instance().TakeEvents(), Contains(CriEvent{IpoEvent::Stopped, -1, 0, "main.xml", "PLAN"}));
}

TEST_F(IpoTest, SingleEndReportsOnlyFromTheMainInterpreter)
{
    m_Logic.SetPrograms({Chain("logic.xml", {Logic()})});
    m_Logic.SetReplayMode(IPO::SINGLE);
    m_Logic.Start();
    m_LogicCycle.Step();
    EXPECT_EQ(m_Logic.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Logic.GetLastStopReason(), IPO::PLAN);
    EXPECT_THAT(Recorder::Instance().TakeEvents(), IsEmpty());

    m_MoveTo.SetPrograms({Chain("", {Logic()})});
    StartQuietly(m_MoveTo);
    CycleHarness(m_MoveTo).Step();
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::Stopped, -1, 0, "", "PLAN"}));
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::INFO, "IPO: MoveTo done"));
}

TEST_F(IpoTest, RepeatRestartKeepsAMinimumPeriod)
{
    auto const only = std::make_shared<ScriptedCommand>(Command::LOGIC, Command::RESULT_END);
    m_Ipo.SetPrograms({Chain("main.xml", {only})});
    m_Ipo.SetReplayMode(IPO::REPEAT);
    StartQuietly(m_Ipo);

    // A run of 500 ms or more restarts in the next cycle.
    int const starts = Recorder::Instance().ProgramStarts();
    m_Clock.Advance(600ms);
    m_Cycle.Step();
    // The restart is counted in this cycle, but the command is not run again in it, so it still
    // has one call.
    EXPECT_EQ(only->m_Calls, 1);
    EXPECT_EQ(Recorder::Instance().ProgramStarts(), starts + 1);
    EXPECT_TRUE(m_Ipo.IsRunning());
    EXPECT_EQ(m_Ipo.RestartDelayMs(), 0);
    EXPECT_EQ(m_Ipo.GetLastProgramDuration(), 600ms);
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Program done, restarting"));
    EXPECT_THAT(Recorder::Instance().TakeEvents(), IsEmpty());

    // A run of 120 ms waits another 380 ms, counted in cycles.
    m_Clock.Advance(120ms);
    m_Cycle.Step();
    EXPECT_EQ(only->m_Calls, 2);
    // 500 less 120 leaves 380 ms. At 10 ms a cycle, 38 cycles use that up without a call, and the
    // next one runs the command for the third time.
    EXPECT_EQ(m_Ipo.RestartDelayMs(), 380);
    EXPECT_EQ(m_Ipo.GetLastProgramDuration(), 120ms);
    m_Cycle.Steps(38);
    EXPECT_EQ(only->m_Calls, 2);
    m_Cycle.Step();
    EXPECT_EQ(only->m_Calls, 3);
}

TEST_F(IpoTest, StepModePausesOnEveryCommand)
{
    m_Files.Write("main.xml", Comment(0) + Comment(1) + Comment(2));
    ASSERT_TRUE(Loaded(m_Ipo, "main.xml"));
    m_Ipo.SetReplayMode(IPO::STEP);
    StartQuietly(m_Ipo);
    // A step runs one command and pauses at the next, 1 and then 2. The pause is reported before
    // the change of command, and both events already carry the new index. The third command has no
    // successor, so its step stops the program instead.
    for (int next = 1; next <= 2; ++next) {
        m_Cycle.Step();
        EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
        EXPECT_EQ(m_Ipo.getCurrentCommand(), next);
        EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::REPLAY_STEP);
        EXPECT_THAT(Recorder::Instance().TakeEvents(),
                    ElementsAre(CriEvent{IpoEvent::Paused, next, 0, "main.xml", ""}, CriEvent{IpoEvent::CommandChanged, next, 0, "main.xml", ""}));
        StartQuietly(m_Ipo);
    }
    m_Cycle.Step();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IpoTest, ProgramStopCommandEndsTheProgramOnce)
{
    m_Files.Write("main.xml", Comment(0) + "<Stop Nr=\"1\"/>" + Comment(2));
    ASSERT_TRUE(Loaded(m_Ipo, "main.xml"));
    StartQuietly(m_Ipo);
    // These are more cycles than needed: the further ones must not report a second stop. The event
    // names index 1, the stop command itself.
    m_Cycle.Steps(3);
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::PROGRAM);
    EXPECT_THAT(Recorder::Instance().TakeEvents(),
                ElementsAre(CriEvent{IpoEvent::CommandChanged, 1, 0, "main.xml", ""}, CriEvent{IpoEvent::Stopped, 1, 0, "main.xml", "PROGRAM"}));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Stopping Program"));
}

TEST_F(IpoTest, StopInTheLogicProgramStopsTheMainProgram)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Logic(false), Logic(false), Logic(false)})});
    m_Files.Write("logic.xml", Comment(0) + "<Stop Nr=\"1\"/>");
    ASSERT_TRUE(Loaded(m_Logic, "logic.xml"));
    // Repeating lets the logic program go on: its Stop command ends the main program and merely
    // sends the logic program back to command 0.
    m_Logic.SetReplayMode(IPO::REPEAT);
    StartQuietly(m_Ipo);
    m_Logic.Start();
    m_LogicCycle.Step();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::PROGRAM);
    EXPECT_TRUE(m_Logic.IsRunning()); // the logic program starts its next pass
    EXPECT_EQ(m_Logic.getCurrentCommand(), 0);
}

TEST_F(IpoTest, PauseCommandResumesAtItsSuccessor)
{
    m_Files.Write("main.xml", Comment(0) + "<Pause Nr=\"1\"/>" + Comment(2) + Comment(3));
    ASSERT_TRUE(Loaded(m_Ipo, "main.xml"));
    StartQuietly(m_Ipo);
    m_Cycle.Step();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    // The current command has already moved to the successor, 2, while the event names the pause
    // command, 1. Resuming therefore does not run the pause again.
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 2);
    EXPECT_THAT(Recorder::Instance().TakeEvents(), Contains(CriEvent{IpoEvent::Paused, 1, 0, "main.xml", "PROGRAM"}));
    m_Cycle.Step(); // paused: nothing runs
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 2);
    StartQuietly(m_Ipo);
    m_Cycle.Step();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

// --- Logic batching ----------------------------------------------------------------------------

class LogicBatchTest : public IpoTest, public testing::WithParamInterface<IPO::IpoType> {};

TEST_P(LogicBatchTest, TenCombinableCommandsPerCycle)
{
    // Both interpreters must keep the same limit, so the parameter picks the interpreter together
    // with the harness that drives it.
    TestIpo& ipo = GetParam() == IPO::IPO_MAIN ? m_Ipo : m_Logic;
    CycleHarness& cycle = GetParam() == IPO::IPO_MAIN ? m_Cycle : m_LogicCycle;
    std::vector<std::shared_ptr<Command>> commands;
    std::vector<std::shared_ptr<ScriptedCommand>> scripted;
    // Eleven commands are one more than a cycle takes: the first step runs indexes 0 to 9, the
    // second runs 10 and ends the program.
    for (int i = 0; i < 11; ++i) {
        scripted.push_back(Logic());
        commands.push_back(scripted.back());
    }
    ipo.SetPrograms({Chain("batch.xml", commands)});
    ipo.SetReplayMode(IPO::SINGLE);
    ipo.Start();
    cycle.Step();
    EXPECT_EQ(scripted[9]->m_Calls, 1);
    EXPECT_EQ(scripted[10]->m_Calls, 0);
    cycle.Step();
    EXPECT_EQ(scripted[10]->m_Calls, 1);
    EXPECT_EQ(ipo.GetRunState(), IPO::STOPPED);
}

INSTANTIATE_TEST_SUITE_P(Ipo, LogicBatchTest, testing::Values(IPO::IPO_MAIN, IPO::IPO_LOGIC),
                         [](auto const& info) { return std::string(info.param == IPO::IPO_MAIN ? "Main" : "Logic"); });

TEST_F(IpoTest, CommandsThatAreNotCombinableEndTheBatch)
{
    // Wait, Pause and Stop are not combinable: the Store after them runs in a
    // later cycle.
    for (std::string const& middle :
         {std::string("<Wait Nr=\"1\" Type=\"Time\" Seconds=\"0\"/>"), std::string("<Pause Nr=\"1\"/>")}) {
        m_Files.Write("main.xml", Comment(0) + middle + Stored("after", 1));
        ASSERT_TRUE(Loaded(m_Ipo, "main.xml"));
        StartQuietly(m_Ipo);
        m_Cycle.Step();
        // In the second round this also shows that the variable stored in the first one is gone
        // again.
        EXPECT_FALSE(m_Memory.HasVariable("after")) << middle;
        // Resumes the program after the Pause; without it the Store would not be reached in that
        // round.
        m_Ipo.Start();
        m_Cycle.Step();
        EXPECT_TRUE(m_Memory.HasVariable("after")) << middle;
    }
}

TEST_F(IpoTest, MotionCommandEndsTheBatch)
{
    auto const motion = Motion(Command::CARTESIAN);
    // A busy result keeps the interpreter at the motion command instead of moving on.
    motion->m_Result = Command::RESULT_BUSY;
    m_Logic.SetPrograms({Chain("logic.xml", {Logic(), motion})});
    m_Logic.Start();
    // The first step runs the logic command and halts in front of the motion, which it already
    // flags as Cartesian without calling it. The motion is called in the next cycle.
    EXPECT_TRUE(m_LogicCycle.Step().cartesian); // stopped at a Cartesian motion command
    EXPECT_EQ(motion->m_Calls, 0);
    EXPECT_TRUE(m_LogicCycle.Step().cartesian);
    EXPECT_EQ(motion->m_Calls, 1);

    auto const first = Logic();
    auto const joint = Motion();
    m_Ipo.SetPrograms({Chain("main.xml", {first, joint})});
    StartQuietly(m_Ipo);
    m_Cycle.Step();
    EXPECT_EQ(first->m_Calls, 1);
    EXPECT_EQ(joint->m_Calls, 0);
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 1);
}

// --- Error reports -----------------------------------------------------------------------------

TEST_F(IpoTest, FailingLogicCommandOfTheMainProgram)
{
    auto const failing = Logic();
    failing->m_Throw = true;
    m_Ipo.SetPrograms({Chain("main.xml", {Logic(), failing})});
    StartQuietly(m_Ipo);
    m_Cycle.Step();

    std::string const message = "IPO Error in program 'main.xml', command 2 / 2: scripted failure";
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("", message, "\tFailed in: Scripted - Pre: 0 - Succ: -2 -2 -2", ""));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre(message));
    // The failure produces two Error events: the first has the whole message with file and
    // position, the second the bare text of the exception.
    EXPECT_THAT(Recorder::Instance().TakeEvents(),
                ElementsAre(CriEvent{IpoEvent::CommandChanged, 1, 0, "main.xml", ""}, CriEvent{IpoEvent::Error, 1, 0, "main.xml", message},
                            CriEvent{IpoEvent::Error, 1, 0, "main.xml", "scripted failure"}));
    EXPECT_THAT(Recorder::Instance().TakeErrorCalls(), ElementsAre(true));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::COMMAND_ERROR);

    // Usable afterwards.
    failing->m_Throw = false;
    StartQuietly(m_Ipo);
    m_Cycle.Step();
    EXPECT_THAT(Recorder::Instance().TakeEvents(), Contains(CriEvent{IpoEvent::Stopped, -1, 0, "main.xml", "PLAN"}));
}

TEST_F(IpoTest, FailingCommandOfTheLogicProgram)
{
    auto const failing = Logic();
    failing->m_Throw = true;
    m_Logic.SetPrograms({Chain("logic.xml", {failing})});
    m_Logic.Start();
    EXPECT_FALSE(m_LogicCycle.Step().cartesian);

    // Unlike in the main program, the log has no blank lines around the report, and both Error
    // events carry the bare text. The operator message is sent here too, though starting the logic
    // program sends none.
    std::string const message = "IPO Error in program 'logic.xml', command 1 / 1: scripted failure";
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre(message, "\tFailed in: Scripted - Pre: -42 - Succ: -2 -2 -2"));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre(message));
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::Error, 0, 0, "logic.xml", "scripted failure"},
                                                               CriEvent{IpoEvent::Error, 0, 0, "logic.xml", "scripted failure"}));
    EXPECT_EQ(m_Logic.GetRunState(), IPO::STOPPED);
}

TEST_F(IpoTest, LogicProgramOutsideItsProgramList)
{
    m_Logic.SetPrograms({Chain("logic.xml", {Logic()})});
    m_Logic.Start();
    // Only program 0 exists, so index 4 makes the lookup itself fail. The report then has neither
    // a file name nor a command to take from the list and says that the index is out of range.
    m_Logic.ForceActiveProgram(4);
    m_LogicCycle.Step();
    auto const lines = TakeLogTexts(Logging::ERROR);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0],
                testing::StartsWith("IPO Error in [program index out of range], command 1: IPO-Error: "
                                    "Invalid command index in GetNextPosition: activeProgram=4, currentPoint=0: "));
    EXPECT_EQ(lines.size(), 1U); // no command to name
}

TEST_F(IpoTest, FailingMotionCommandPausesWhenAskedTo)
{
    auto const motion = Motion();
    motion->m_Throw = true;
    m_Ipo.SetPrograms({Chain("main.xml", {motion})});
    m_Ipo.SetStopOnError(false);
    StartQuietly(m_Ipo);
    m_Cycle.Step();

    // The failure of a motion command is logged as a PathGen Error without the exception's text,
    // which the Error event carries instead. With stop on error off, the program pauses.
    std::string const message = "PathGen Error in program 'main.xml', command 1 / 1";
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("", message, "\tFailed in: Scripted - Pre: -42 - Succ: -2 -2 -2", ""));
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::Error, 0, 0, "main.xml", "scripted failure"},
                                                               CriEvent{IpoEvent::Paused, 0, 0, "main.xml", "ERROR"}));
    EXPECT_THAT(Recorder::Instance().TakeErrorCalls(), ElementsAre(false));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
}

// --- Motion through the path generator -----------------------------------------------------------

class IpoMotionTest : public IpoTest {
protected:
    void SetUp() override
    {
        IpoTest::SetUp();
        auto generator = std::make_unique<TestPathGenerator>(3, 30);
        // Taken before the move, since ownership passes to the interpreter. The pointer is valid
        // as long as the interpreter keeps this generator.
        m_Generator = generator.get();
        m_Ipo.SetPathGenerator(std::move(generator));
    }

    // Steps until the requested path is computed.
    void StepUntilPathAvailable()
    {
        // One step requests the path, which is computed in the background. Waiting for the end of
        // the computation, and not for a path, also covers the test whose computation fails.
        m_Cycle.Step();
        ASSERT_TRUE(WaitFor([this] { return !m_Generator->m_Computing.load(); }));
    }

    TestPathGenerator* m_Generator = nullptr;
};

TEST_F(IpoMotionTest, PathIsFollowedWithTheOverride)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Motion(), Motion()})});
    m_Ipo.SetVelocityLimit(250.0);
    // At 10 ms a cycle and 50 percent override, a step advances the path by 5 ms, which the path
    // time shows as 5000 microseconds.
    CycleHarness cycle(m_Ipo, 10, 50.0F);
    StartQuietly(m_Ipo);

    cycle.Step(); // prepares the window
    ASSERT_TRUE(WaitFor([this] { return m_Generator->m_PathAvailable.load(); }));
    EXPECT_THAT(m_Generator->LastWindow(), ElementsAre(0, 1));

    cycle.Step();
    EXPECT_EQ(m_Ipo.PathTime(), 5000); // 10 ms at 50 %
    EXPECT_EQ(m_Generator->m_LastVelocityLimit, 250.0);
    // Seven steps on the path make 35 ms. The second command begins at 30 ms, which becomes the
    // new time base of 30000.
    cycle.Steps(6); // 35 ms of path time: the second command
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 1);
    EXPECT_EQ(m_Ipo.PathTimeBase(), 30000);
    EXPECT_FLOAT_EQ(cycle.m_State.jointSetPoints[0], 30.0F);
    EXPECT_THAT(Recorder::Instance().Events(), ElementsAre(CriEvent{IpoEvent::CommandChanged, 1, 0, "main.xml", ""}));

    // Thirteen steps make 65 ms, past the 60 ms that the two commands fill.
    cycle.Steps(6); // past the end of the path: the program ends
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IpoMotionTest, SetPointsHoldWhileThePathIsComputed)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Motion(), Motion()})});
    m_Generator->HoldComputation();
    StartQuietly(m_Ipo);
    // The 7 must survive five cycles: without a path the interpreter may not write set points. The
    // window is requested once, not again in each cycle.
    m_Cycle.m_State.jointSetPoints[0] = 7.0F;
    m_Cycle.Steps(5);
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 0);
    EXPECT_EQ(m_Cycle.m_State.jointSetPoints[0], 7.0F);
    EXPECT_EQ(m_Generator->m_Windows, 1);
    // Frees the held computation, so that it can finish before the fixture is taken down.
    m_Generator->Release();
}

TEST_F(IpoMotionTest, AbortConditionLeavesTheCommandAtOnce)
{
    auto const first = Motion();
    m_Ipo.SetPrograms({Chain("main.xml", {first, Motion(), Logic(false)})});
    StartQuietly(m_Ipo);
    StepUntilPathAvailable();
    // The abort is set while the path of command 0 is not yet at its end. The next cycle goes
    // straight to command 2 and skips 1.
    first->m_Abort = 2;
    m_Cycle.Step();
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 2);
}

TEST_F(IpoMotionTest, FailedComputationStopsTheProgram)
{
    m_Generator->m_FailWith = "no way";
    m_Ipo.SetPrograms({Chain("main.xml", {Motion()})});
    StartQuietly(m_Ipo);
    StepUntilPathAvailable();
    // The failure is picked up in the cycle after the computation. It is reported twice, once with
    // the prefix and once bare, and the error flag is cleared again.
    m_Cycle.Step();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::PATHGEN_ERROR);
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::Error, 0, 0, "main.xml", "PathGen ERROR: no way"},
                                                               CriEvent{IpoEvent::Error, 0, 0, "main.xml", "no way"}));
    EXPECT_FALSE(m_Generator->m_PathError);
    EXPECT_THAT(Recorder::Instance().TakeErrorCalls(), ElementsAre(true));
}

TEST_F(IpoMotionTest, StepModePlansOneCommandAtATime)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Motion(), Motion()})});
    m_Ipo.SetReplayMode(IPO::STEP);
    StartQuietly(m_Ipo);
    StepUntilPathAvailable();
    // The window holds command 0 alone although command 1 could follow it, so the path ends where
    // step mode has to pause.
    EXPECT_THAT(m_Generator->LastWindow(), ElementsAre(0));
    m_Cycle.Steps(4); // past the end of the first command's path
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 1);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::REPLAY_STEP);
}

TEST_F(IpoTest, InitPathGenInstallsAPlannerThatReportsItsFailures)
{
    // The pool handed in is the planner's, and lives as long as it does.
    auto pool = std::make_shared<Motion::PlanningPool>(1);
    // The weak pointer watches the pool without owning it. The test's own pointer is moved away
    // below, so a live pool proves that the planner keeps it.
    std::weak_ptr<Motion::PlanningPool> const handed = pool;
    m_Ipo.InitPathGen(Programs::PATHGEN_02LINEAR, 100.0F, 10.0F, 4, std::move(pool));
    ASSERT_NE(m_Ipo.GetPathGenerator(), nullptr);
    EXPECT_EQ(m_Ipo.GetPathGenerator()->m_LookAhead, 4);
    auto const* planner = dynamic_cast<Programs::PathGenerator_02Linear const*>(m_Ipo.GetPathGenerator());
    ASSERT_NE(planner, nullptr);
    ASSERT_FALSE(handed.expired());
    EXPECT_EQ(planner->GetPlanningPool(), handed.lock().get());
    m_Ipo.SetPrograms({Chain("main.xml", {Logic()})});
    StartQuietly(m_Ipo);
    // Calls the installed callback as a failing plan would and expects the text as an Error event
    // of the current program.
    m_Ipo.GetPathGenerator()->m_ErrorCallback("PathGen ERROR: x");
    EXPECT_THAT(Recorder::Instance().TakeEvents(), ElementsAre(CriEvent{IpoEvent::Error, 0, 0, "main.xml", "PathGen ERROR: x"}));
}

TEST_F(IpoMotionTest, RestartCommandReplansAPausedCommand)
{
    m_Ipo.SetPrograms({Chain("main.xml", {Motion(), Motion()})});
    StartQuietly(m_Ipo);
    StepUntilPathAvailable();
    ASSERT_TRUE(m_Generator->m_PathAvailable);
    m_Ipo.RestartCommand(); // running: nothing to do
    EXPECT_TRUE(m_Generator->m_PathAvailable);
    m_Ipo.Pause(IPO::USER);
    m_Ipo.RestartCommand();
    // In a pause the call discards the path, so the next step requests a second window.
    EXPECT_FALSE(m_Generator->m_PathAvailable);
    StartQuietly(m_Ipo);
    m_Cycle.Step();
    EXPECT_EQ(m_Generator->m_Windows, 2); // planned again from where the robot stands
}

TEST_F(IpoMotionTest, UnsmoothedCommandEndsTheWindow)
{
    auto main = Chain("main.xml", {Motion(), Motion(), Motion()});
    main.m_Commands[1]->m_Smooth = 0.0F; // no blending past the second command
    m_Ipo.SetPrograms({main});
    StartQuietly(m_Ipo);
    StepUntilPathAvailable();
    // Command 1 is still part of the window; command 2 is left out of it.
    EXPECT_THAT(m_Generator->LastWindow(), ElementsAre(0, 1));
}

} // namespace

} // namespace
