// Program control on its own, over interpreters of its own and a host that
// answers the start's checks from a table: each refusal is told and starts
// nothing, a start from rest holds the program's first step until the
// client was answered, and a start the cycle did not take is Busy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motion/IPO.h"
#include "motion/IpoServices.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/CycleAccessDouble.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/ProgramControl.h"
#include "robotmaster/ProgramLoads.h"
#include "robotmaster/StartHold.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Programs::IPO;
using StartChecks = ProgramControl::StartChecks;

// The robot master as the part sees it: the start's checks as set, the
// messages recorded.
class TableHost final : public ProgramControl::Host {
public:
    // Default checks let a start pass, as the start from rest below shows, so a test sets just the
    // obstacle it is about.
    StartChecks CheckStart() override { return checks; }
    // The view is copied into a string of its own, because the text behind it need not outlive the
    // call.
    void ToDisplayAndClients(std::string_view text) override { messages.emplace_back(text); }
    void ResetVelocities() override {}
    void StoreProgramVelocities() override {}
    void RestoreProgramVelocities() override {}

    StartChecks checks;
    std::vector<std::string> messages;
};

// Puts real interpreters, with a program loaded from disk, behind program control, while the host
// and the control cycle are doubles. A test can thus make the checks or the cycle refuse a start
// and then read the real run state.
class ProgramControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The interpreters get the root directory and the bare name main.xml, so the file has to
        // lie in Data/Programs below that root to be found.
        std::filesystem::path const programs = m_Root.path() / "Data" / "Programs";
        std::filesystem::create_directories(programs);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the interpreter loads it.
        std::ofstream(programs / "main.xml") << "<?xml version=\"1.0\"?>\n<Program>\n"
                                                "<Comment Nr=\"0\" Descr=\"c0\"/>\n<Comment Nr=\"1\" Descr=\"c1\"/>\n"
                                                "</Program>\n";
        Motion::IpoServices services;
        services.directories.root = m_Root.path();
        // The three interpreters share one program memory and the same services.
        for (IPO* ipo : {&m_Main, &m_Logic, &m_MoveTo}) {
            ipo->SetServices(services);
            ipo->SetMemory(&m_Memory);
        }
        m_Logic.SetOwner(&m_Main);
        m_Main.SetReplayMode(IPO::SINGLE);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // loaded program.
        ASSERT_EQ(m_Main.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
        // Takes away what the loading logged, since the tests compare the error lines exactly.
        TakeLogLines();
    }

    // Starts the main program; what the answer saw while it was given.
    struct Answered {
        // Empty until the callback has run, which tells a start that was never answered from one
        // that was refused.
        std::optional<CommandResult> result;
        bool heldWhileAnswered = false;
        bool runningWhileAnswered = false;
    };
    // The hold and the run state are sampled inside the callback because the hold is already gone
    // when StartProgram returns. The callback writes through a reference, so the caller's Answered
    // has to live until the answer is given.
    CommandResult Start(Answered& answered)
    {
        return m_Programs.StartProgram([this, &answered](CommandResult const& result) {
            answered.result = result;
            answered.heldWhileAnswered = m_Hold.Pending();
            answered.runningWhileAnswered = m_Main.IsRunning();
        });
    }

    // The order of these members matters: program control is built from references to the
    // interpreters, the hold, the motion source, the cycle and the host, so these are declared
    // before it and destroyed after it. The loads are the exception, bound by reference before
    // they are constructed, which is valid as long as they aren't used until then.
    TempDir m_Root;
    Programs::ProgramMemory m_Memory;
    IPO m_Main{IPO::IPO_MAIN};
    IPO m_Logic{IPO::IPO_LOGIC};
    IPO m_MoveTo{IPO::IPO_MOVETO};
    StartHold m_Hold;
    MotionSource m_Motion{m_Main, m_MoveTo, m_Logic};
    TableHost m_Host;
    CycleAccessDouble m_Cycle;
    // The loads' host, as in the robot master: declared before them.
    ProgramControl m_Programs{{.interpreters = {.main = m_Main, .logic = m_Logic, .moveTo = m_MoveTo},
                               .loads = m_Loads,
                               .startHold = m_Hold,
                               .motionSource = m_Motion,
                               .cycle = m_Cycle},
                              m_Host};
    // Declared last and so destroyed first: the loads call program control as their host, and it
    // must still exist while they finish.
    ProgramLoads m_Loads{{.main = m_Main, .logic = m_Logic, .moveTo = m_MoveTo}, m_Programs};
};

TEST_F(ProgramControlTest, EachRefusalIsToldOnceAndStartsNothing)
{
    struct Case {
        char const* what;
        // A plain function pointer is enough, as the lambdas of the table capture nothing.
        void (*set)(StartChecks&);
        char const* reason;
        std::string log;
        char const* message;
    };
    // The client's reason, the log line and the displayed message are three separate texts for one
    // refusal, so a change to one wording doesn't carry over to the others.
    Case const cases[] = {
        {"brake", [](StartChecks& c) { c.brakeApplied = true; }, "brake not released",
         "Can not start program while brake is enabled", "Cannot start, brake not released!"},
        {"referencing", [](StartChecks& c) { c.referencing = true; }, "referencing",
         "Can not start program while referencing", "Cannot start, referencing!"},
        {"hardware command", [](StartChecks& c) { c.commandRunning = true; }, "hardware command running",
         "Can not start program while a hardware command runs", "Cannot start, hardware command running!"},
        {"not enabled",
         [](StartChecks& c) {
             // The error text ends up in the log line; the reason and the displayed message stay
             // without it.
             c.enabled = false;
             c.errorText = "E1 following error";
         },
         "not enabled",
         "Can not start program, not enabled and not in simulation/debug mode. Error state: E1 following error",
         "Cannot start, not enabled!"},
        {"not referenced", [](StartChecks& c) { c.referenced = false; }, "not referenced",
         "Can not start program, not referenced", "Cannot start, not referenced!"},
        // The first refusal of the table is the one told.
        {"brake and not referenced",
         [](StartChecks& c) {
             // With two obstacles at once, one reason, one log line and one message are expected,
             // all about the brake.
             c.brakeApplied = true;
             c.referenced = false;
         },
         "brake not released", "Can not start program while brake is enabled", "Cannot start, brake not released!"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the defaults, so that the obstacle of the previous row doesn't add to this one.
        m_Host.checks = {};
        c.set(m_Host.checks);
        m_Host.messages.clear();
        // Empties the cycle's record, so that the check below sees this start alone.
        m_Cycle.TakeNames();
        Answered answered;
        CommandResult const result = Start(answered);
        EXPECT_EQ(result, CommandResult::Refused(c.reason));
        // The refusal reaches the caller twice, as the return value and through the callback, and
        // both must agree.
        EXPECT_EQ(answered.result, result);
        EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre(c.log));
        EXPECT_THAT(m_Host.messages, ElementsAre(c.message));
        // The checks refuse before the control cycle is asked for anything, so not even an attempt
        // is recorded.
        EXPECT_THAT(m_Cycle.TakeNames(), IsEmpty());
        EXPECT_EQ(m_Main.GetRunState(), IPO::STOPPED);
        EXPECT_FALSE(m_Hold.Pending());
    }
}

TEST_F(ProgramControlTest, AStartFromRestHoldsTheFirstStepUntilAnswered)
{
    Answered fromRest;
    EXPECT_EQ(Start(fromRest), CommandResult::Done());
    EXPECT_EQ(fromRest.result, CommandResult::Done());
    // While the client is being answered the program already counts as running, yet its first step
    // is still held. This pair is what guarantees that the answer comes before any motion of the
    // program.
    EXPECT_TRUE(fromRest.runningWhileAnswered);
    EXPECT_TRUE(fromRest.heldWhileAnswered);
    EXPECT_FALSE(m_Hold.Pending()) << "let go once answered";
    EXPECT_THAT(m_Host.messages, ElementsAre("Starting Program"));
    EXPECT_THAT(m_Cycle.TakeNames(), ElementsAre("StartProgram"));

    // A start of the program that runs already holds nothing.
    Answered again;
    EXPECT_EQ(Start(again), CommandResult::Done());
    EXPECT_TRUE(again.runningWhileAnswered);
    EXPECT_FALSE(again.heldWhileAnswered);
}

TEST_F(ProgramControlTest, AStartTheCycleDidNotTakeIsBusyAndHoldsNothing)
{
    // The checks stay at their passing defaults, so the start gets past them and fails at the
    // hand-over to the control cycle.
    m_Cycle.takes = false;
    Answered answered;
    EXPECT_EQ(Start(answered), CommandResult::Busy("the control cycle did not take the start"));
    EXPECT_EQ(answered.result, CommandResult::Busy("the control cycle did not take the start"));
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("Can not start program, the control cycle did not take the start"));
    // The failed start has to leave nothing behind: the interpreter is stopped, and no hold
    // remains that would keep back the first step of a later start.
    EXPECT_EQ(m_Main.GetRunState(), IPO::STOPPED);
    EXPECT_FALSE(m_Hold.Pending());
}

// The loads start the program they loaded as a client's start does: with
// its refusals told, and whether the start was accepted handed to the one
// who asked for the load.
TEST_F(ProgramControlTest, TheLoadsStartWhatTheyLoadedAsAClientsStart)
{
    struct Case {
        char const* what;
        bool brakeApplied;
        bool started;
        char const* message;
        std::vector<std::string> cycleRuns;
        IPO::RunState runState;
    };
    // Both rows load the same file successfully; what differs is the brake, and with it whether
    // the cycle is asked to run StartProgram.
    Case const cases[] = {
        {"refused", true, false, "Cannot start, brake not released!", {}, IPO::STOPPED},
        {"accepted", false, true, "Starting Program", {"StartProgram"}, IPO::RUNNING},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        m_Host.checks = {};
        m_Host.checks.brakeApplied = c.brakeApplied;
        m_Host.messages.clear();
        m_Cycle.TakeNames();
        std::promise<bool> started;
        // The callback runs on the loads' side, so the outcome is carried back through a promise.
        // It may be set just once: a second call would make set_value throw.
        m_Programs.LoadProgramAndStartAsync("main.xml", IPO::USER, [&started](bool s) { started.set_value(s); });
        // Taking the future after the load was begun loses nothing, since a value set earlier
        // stays in the promise's shared state.
        std::future<bool> result = started.get_future();
        // The time limit turns a callback that never comes into a failure instead of a hang;
        // without it get() would wait forever.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(result.get(), c.started);
        // The host keeps its messages without a lock. Reading them here works because the future
        // became ready first, which makes visible what the worker wrote before it set the promise.
        EXPECT_THAT(m_Host.messages, ElementsAre(c.message));
        EXPECT_EQ(m_Cycle.TakeNames(), c.cycleRuns);
        EXPECT_EQ(m_Main.GetRunState(), c.runState);
        TakeLogLines();
    }
}

} // namespace
