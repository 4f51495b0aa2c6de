/*
 * Takes an interpreter through loading, starting at a chosen command, and deleting programs and
 * their files. A load answers either after the parse or at once with the work going on in the
 * background, and a load mutex keeps other loads, starts and deletions out meanwhile. Small
 * program files with known command indexes are written for each test, and the variables their
 * commands store show which commands ran. Reading recorded events, messages and log lines empties
 * them, so tests drain them before the step they want to observe.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "motion/IpoTestHarness.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class IpoLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectInterpreters(m_Memory, m_Ipo, m_Logic, &m_MoveTo);
        // With SINGLE the program stops after one pass, which lets tests expect STOPPED once its
        // last command has run.
        m_Ipo.SetReplayMode(IPO::SINGLE);
        // The indexes matter to the start-at tests: main.xml holds the store of main at 0, the
        // call of a.xml at 1 and the store of after at 2, while a.xml holds a0 at 0 and a1 at 1.
        m_Files.Write("main.xml", Stored("main", 1) + "<Sub Nr=\"2\" File=\"a.xml\"/>" + Stored("after", 1));
        m_Files.Write("a.xml", Stored("a0", 1) + Stored("a1", 1));
        m_Files.Write("other.xml", Comment(0));
    }

    // Runs body on another thread while that thread holds the load mutex.
    template <typename Body> void WhileLoadMutexHeldElsewhere(Body body)
    {
        // The first promise lets the body begin only when the mutex is really held; the second
        // keeps it held until the body has returned.
        std::promise<void> locked;
        std::promise<void> done;
        // The mutex is recursive, so the test's own thread could take it a second time and would
        // see no conflict. Another thread must hold it.
        std::thread holder([&] {
            std::lock_guard<std::recursive_mutex> const lock(m_Ipo.LoadMutex());
            locked.set_value();
            done.get_future().wait();
        });
        locked.get_future().wait();
        body();
        // Must come before join, since the holder waits for it and would otherwise not end.
        done.set_value();
        holder.join();
    }

    // Collects log lines until one equals text.
    static bool WaitForLogLine(Logging::LogLevel level, std::string const& text)
    {
        // Taking the lines empties the log, so lines from earlier polls are gathered here. They
        // are gone for the caller afterwards.
        std::vector<LogLine> seen;
        return WaitFor([&] {
            auto lines = TakeLogLines();
            seen.insert(seen.end(), lines.begin(), lines.end());
            return HasLine(seen, level, text);
        });
    }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo;
    TestIpo m_Logic{IPO::IPO_LOGIC};
    TestIpo m_MoveTo{IPO::IPO_MOVETO};
    // Built from m_Ipo, so it must stay declared after it.
    CycleHarness m_Cycle{m_Ipo};
};

// --- Load requests ----------------------------------------------------------------------------

namespace {

TEST_F(IpoLoadTest, LoadRequestsAnswerWithTheirCode)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    ASSERT_TRUE(m_Ipo.IsProgramLoaded());

    // A bad name is refused before anything is replaced, so main.xml stays loaded, unlike after a
    // failed parse.
    EXPECT_EQ(m_Ipo.LoadProgramSynchronous("my prog.xml", false), Motion::IpoResult::BlankInFileName);
    EXPECT_EQ(Motion::LoadCode(Motion::IpoResult::BlankInFileName), 2);
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::ERROR,
                        "IPO: Cannot load \"my prog.xml\" program, whitespace in filename not allowed!"));
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml"); // untouched

}

// A synchronous load answers once the file is parsed: a file that does not
// load is answered with the loader's reason, and nothing is loaded.
TEST_F(IpoLoadTest, SynchronousLoadAnswersWithTheFailureOfItsParse)
{
    m_Files.Write("negative.xml", "<Joint Nr=\"0\" Source=\"numerical\" velPercent=\"40\" acc=\"60\" smooth=\"-5\" "
                                  "a1=\"0\" a2=\"0\" a3=\"0\" a4=\"0\" a5=\"0\" a6=\"0\" e1=\"0\" e2=\"0\" e3=\"0\"/>");
    m_Files.Write("broken.xml", Comment(0) + "<EndIf/>");
    m_Files.Write("unknown.xml", "<Nothing/>");
    struct Case {
        char const* file;
        char const* reason; // a part of the failure text
    };
    // The files fail in different ways: a negative smoothing value, an EndIf with no opening
    // command before it, a file that does not exist, and an unknown command.
    Case const cases[] = {
        {"negative.xml", "Could not parse program negative.xml"},
        {"broken.xml", "Could not parse program broken.xml"},
        {"missing.xml", "Program file missing.xml not found!"},
        {"unknown.xml", "Unknown or invalid command 'Nothing'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        // Loading main.xml anew in each round gives the failing load something to drop; the empty
        // file name below then proves that it did.
        ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
        std::string failure;
        EXPECT_EQ(m_Ipo.LoadProgramSynchronous(c.file, false, &failure), Motion::IpoResult::LoadFailed);
        EXPECT_THAT(failure, testing::HasSubstr(c.reason));
        EXPECT_FALSE(m_Ipo.IsProgramLoaded());
        EXPECT_EQ(m_Ipo.getMainProgramFile(), "");
    }
    std::string failure;
    EXPECT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false, &failure), Motion::IpoResult::Ok);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Motion::ResultText(Motion::IpoResult::LoadFailed), std::string("Program could not be loaded"));
}

// An awaited load parses on the loader thread and answers after the parse;
// the next load right after its answer is never refused by it.
TEST_F(IpoLoadTest, AwaitedLoadAnswersAfterItsParseAndLetsTheNextLoadIn)
{
    m_Files.Write("broken.xml", Comment(0) + "<EndIf/>");
    // The rounds repeat the tight sequence of a failed load and the next one, because a loader
    // thread that still held the mutex after answering might refuse the next load only now and
    // then.
    for (int round = 0; round < 20; ++round) {
        std::string failure;
        ASSERT_EQ(m_Ipo.LoadProgramAwaited("broken.xml", true, &failure), Motion::IpoResult::LoadFailed);
        EXPECT_THAT(failure, testing::HasSubstr("Could not parse program"));
        ASSERT_EQ(m_Ipo.LoadProgramAwaited("main.xml", true, &failure), Motion::IpoResult::Ok) << failure;
        EXPECT_TRUE(m_Ipo.IsProgramLoaded());
        EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml");
    }
}

TEST_F(IpoLoadTest, LoadMutexHeldElsewhereRefusesLoadsStartsAndDeletion)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    TakeLogLines();
    WhileLoadMutexHeldElsewhere([this] {
        // Both kinds of load must give up at once. Waiting for the mutex would deadlock here,
        // since it is freed only after this body has returned.
        EXPECT_EQ(m_Ipo.LoadProgramSynchronous("other.xml", false), Motion::IpoResult::LoadInProgress);
        EXPECT_EQ(m_Ipo.LoadProgramAsync("other.xml", false), Motion::IpoResult::LoadInProgress);
        EXPECT_EQ(Motion::LoadCode(Motion::IpoResult::LoadInProgress), 1);
        EXPECT_EQ(m_Ipo.Start(), Motion::IpoResult::LoadInProgress);
        // While the mutex is taken, the loaded program counts as not loaded. It is still there
        // afterwards, as the file name at the end shows.
        EXPECT_FALSE(m_Ipo.IsProgramLoaded());
        m_Ipo.Start();
        m_Ipo.DeleteAll();
    });
    auto const lines = TakeLogLines();
    EXPECT_TRUE(HasLine(lines, Logging::ERROR,
                        "IPO: Tried to load program other.xml but another program is still being loaded"));
    EXPECT_TRUE(HasLine(lines, Logging::ERROR, "IPO: Cannot start while loading!"));
    EXPECT_TRUE(HasLine(lines, Logging::ERROR, "IPO: Could not delete programs, another program is being loaded"));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml");
}

TEST_F(IpoLoadTest, AsynchronousLoadFinishesInTheBackground)
{
    ASSERT_EQ(m_Ipo.LoadProgramAsync("main.xml", false), Motion::IpoResult::Ok);
    // Ok only says that the load was accepted, so its end has to be awaited.
    ASSERT_TRUE(WaitFor([this] { return m_Ipo.IsProgramLoaded(); }));
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml");
    // There are two programs because the Sub command brings in a.xml with main.xml.
    EXPECT_EQ(m_Ipo.Programs().size(), 2U);
}

TEST_F(IpoLoadTest, FailedLoadReplacesTheLoadedProgramByNothing)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    // The program is running when the broken file is loaded, so the failed load has to stop it as
    // well as drop it. The later Start then finds nothing to run.
    m_Ipo.Start();
    m_Files.Write("broken.xml", Comment(0) + "<EndIf/>");
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("broken.xml", false), Motion::IpoResult::LoadFailed);
    EXPECT_FALSE(m_Ipo.IsProgramLoaded());
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "");
    m_Ipo.Start();
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IpoLoadTest, DeleteAllClearsTheSharedMemory)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    m_Ipo.Start();
    m_Memory.SetVariableSingle("plain", 1.0, true);
    // The variable entered as a MemoryPosition with its flag set survives the deletion, plain does
    // not.
    m_Memory.SetVariable(Programs::MemoryPosition("kept", 2.0, true), Programs::STORE_NUMBER);
    Recorder::Instance().TakeEvents();
    TakeLogLines();

    m_MoveTo.DeleteAll(); // the move-to interpreter leaves the memory alone
    EXPECT_TRUE(m_Memory.HasVariable("plain"));
    EXPECT_THAT(TakeLogLines(), IsEmpty());

    m_Logic.DeleteAll(); // the logic interpreter shares the memory with the main one
    EXPECT_FALSE(m_Memory.HasVariable("plain"));
    EXPECT_TRUE(m_Memory.HasVariable("kept"));
    EXPECT_TRUE(HasLine(TakeLogLines(), Logging::INFO, "IPO:    Deleting All Programs"));

    m_Ipo.DeleteAll();
    EXPECT_FALSE(m_Ipo.IsProgramLoaded());
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "");
    // Deleting ends the running program without a Stopped event; the events of the start were
    // drained above.
    EXPECT_THAT(Recorder::Instance().TakeEvents(), IsEmpty());
}

// --- Start-at -----------------------------------------------------------------------------------

TEST_F(IpoLoadTest, StartAtOnAStoppedInterpreterPausesAtTheCommand)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    Recorder::Instance().TakeMessages();
    EXPECT_EQ(m_Ipo.StartAt("main.xml", 2), Motion::IpoResult::Ok);
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 2);
    // Both events carry command 0 although the interpreter then stands at 2: the start and the
    // pause are reported before the command is moved.
    EXPECT_THAT(Recorder::Instance().TakeEvents(),
                ElementsAre(CriEvent{IpoEvent::CommandChanged, 0, 0, "main.xml", ""}, CriEvent{IpoEvent::Paused, 0, 0, "main.xml", "USER"}));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Starting/Resuming robot program", "Pausing Program"));

    m_Ipo.Start();
    m_Cycle.Step();
    EXPECT_TRUE(m_Memory.HasVariable("after"));
    EXPECT_FALSE(m_Memory.HasVariable("main"));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IpoLoadTest, StartAtInASubProgramEndsWithTheSubProgram)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    // The sub program is entered directly and not through the Sub command, so its end is the end
    // of the run: a1 is stored, and the store of after in main.xml is not reached. The Stopped
    // event still names main.xml.
    EXPECT_EQ(m_Ipo.StartAt("a.xml", 1), Motion::IpoResult::Ok);
    EXPECT_EQ(m_Ipo.GetActiveProgram(), 1);
    EXPECT_EQ(m_Ipo.getActiveProgramFile(), "a.xml");
    Recorder::Instance().TakeEvents();
    m_Ipo.Start();
    m_Cycle.Step();
    EXPECT_TRUE(m_Memory.HasVariable("a1"));
    EXPECT_FALSE(m_Memory.HasVariable("a0"));
    EXPECT_FALSE(m_Memory.HasVariable("after"));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_THAT(Recorder::Instance().TakeEvents(), Contains(CriEvent{IpoEvent::Stopped, -1, 0, "main.xml", "PLAN"}));
}

TEST_F(IpoLoadTest, StartAtOnAPausedInterpreterOnlyMovesTheCommand)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    ASSERT_EQ(m_Ipo.StartAt("main.xml", 0), Motion::IpoResult::Ok);
    // The first call has already paused the interpreter. Its events are drained so that the second
    // call can be seen to send none.
    Recorder::Instance().TakeEvents();
    EXPECT_EQ(m_Ipo.StartAt("main.xml", 2), Motion::IpoResult::Ok);
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(m_Ipo.getCurrentCommand(), 2);
    EXPECT_THAT(Recorder::Instance().TakeEvents(), IsEmpty());
}

TEST_F(IpoLoadTest, StartAtRefusals)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    // Commands 0 to 2 exist, so 3 is out of range, but the answer is still Ok: the failure shows
    // in the stop reason and the Error event.
    EXPECT_EQ(m_Ipo.StartAt("main.xml", 3), Motion::IpoResult::Ok); // one past the last command
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Ipo.GetLastStopReason(), IPO::ERROR);
    EXPECT_THAT(
        Recorder::Instance().TakeEvents(),
        Contains(CriEvent{IpoEvent::Error, 0, 0, "main.xml", "Could not set start command, command index is not in program"}));

    m_Ipo.Start();
    EXPECT_EQ(m_Ipo.StartAt("main.xml", 1), Motion::IpoResult::ProgramRunning);
    EXPECT_STREQ(Motion::ResultText(Motion::IpoResult::ProgramRunning), "program is running");
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::RUNNING);
}

TEST_F(IpoLoadTest, StartAtLoadsAFileThatIsNotLoaded)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("other.xml", false), Motion::IpoResult::Ok);
    // The file is not among the loaded programs, so it is loaded first and the pause at command 2
    // follows later. Ok answers the request and not its outcome: for a file that does not exist,
    // the failure appears in the log.
    EXPECT_EQ(m_Ipo.StartAt("main.xml", 2), Motion::IpoResult::Ok);
    ASSERT_TRUE(WaitFor([this] { return m_Ipo.GetRunState() == IPO::PAUSED && m_Ipo.getCurrentCommand() == 2; }));
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "main.xml");

    m_Ipo.DeleteAll();
    TakeLogLines();
    EXPECT_EQ(m_Ipo.StartAt("missing.xml", 0), Motion::IpoResult::Ok);
    EXPECT_TRUE(WaitForLogLine(Logging::ERROR, "could not set start command, program not loaded"));
    EXPECT_EQ(m_Ipo.GetRunState(), IPO::STOPPED);
}

// --- Program files ------------------------------------------------------------------------------

TEST_F(IpoLoadTest, DeleteProgramFileRemovesOnlyFilesOfTheProgramDirectory)
{
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("other.xml", false), Motion::IpoResult::Ok);
    Recorder::Instance().TakeMessages();
    EXPECT_EQ(m_Ipo.DeleteProgramFile("other.xml"), Motion::IpoResult::Ok);
    EXPECT_FALSE(std::filesystem::exists(m_Files.Directory() / "other.xml"));
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Deleted program other.xml"));
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "other.xml"); // stays loaded

    EXPECT_EQ(m_Ipo.DeleteProgramFile("other.xml"), Motion::IpoResult::NotDeleted);
    EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Could not delete program other.xml"));

    // Names that lead out, also through links inside the program directory,
    // and a directory, are never deleted.
    std::filesystem::path const outside = m_Files.Root() / "Data" / "outside.xml";
    std::ofstream(outside) << "<Program/>";
    // One link leads to the directory that holds outside.xml, the other to that file itself. A
    // check of the name's text alone would accept both, so links have to be resolved.
    std::filesystem::create_directory_symlink(m_Files.Root() / "Data", m_Files.Directory() / "linked");
    std::filesystem::create_symlink(outside, m_Files.Directory() / "link.xml");
    std::filesystem::create_directories(m_Files.Directory() / "folder");
    // The list covers the parent directory reached directly or by a detour, the program directory
    // itself as an empty name or a dot, both links, a folder and an absolute path.
    std::vector<std::string> const refused{"../outside.xml",     "", ".", "sub/../../outside.xml",
                                           "linked/outside.xml", "link.xml", "folder", outside.string()};
    for (std::string const& name : refused) {
        EXPECT_EQ(m_Ipo.DeleteProgramFile(name), Motion::IpoResult::NotDeleted) << name;
        EXPECT_THAT(Recorder::Instance().TakeMessages(), ElementsAre("Could not delete program " + name));
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::is_symlink(m_Files.Directory() / "link.xml"));
    EXPECT_TRUE(std::filesystem::is_directory(m_Files.Directory() / "folder"));
    EXPECT_TRUE(std::filesystem::is_directory(m_Files.Directory()));

    // ".." that stays inside is followed.
    m_Files.Write("kept.xml", "");
    // The path resolves to kept.xml in the program directory, so it is deleted like the plain
    // name.
    EXPECT_EQ(m_Ipo.DeleteProgramFile("folder/../kept.xml"), Motion::IpoResult::Ok);
    EXPECT_FALSE(std::filesystem::exists(m_Files.Directory() / "kept.xml"));
}

} // namespace

} // namespace
