/*
 * Loads main and logic programs, directly and on worker threads, and checks which starts and stops
 * the loads ask of their host. The host writes its calls to one locked list, as the workers and
 * the test thread both add to it. A gate can hold back the starts, which makes the order of stops,
 * starts and destruction visible without relying on timing. The interpreters are shared by the
 * loads of a test, while the results are read from the host's list and the return codes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "motion/IpoTestHarness.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/ProgramLoads.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

// Opens once; those waiting on it go on.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Open = true;
        // The flag is set under the same lock that the waiting side checks it with, so a thread
        // about to wait can't miss the opening.
        m_Opened.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The condition lets a late caller through at once when the gate is already open and sends
        // a spuriously woken one back to waiting.
        m_Opened.wait(lock, [this] { return m_Open; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Opened;
    bool m_Open = false;
};

// Opens the gate as it goes out of scope.
struct OpensOnLeaving {
    Gate& gate;
    ~OpensOnLeaving() { gate.Open(); }
};

// Records the starts and stops the loads ask for (from the workers too); a
// start first passes the gate when one is given.
class RecordingHost final : public ProgramLoads::Host {
public:
    bool StartMainProgram() override
    {
        // Waits before recording, so a start appears in the list after the gate has opened and not
        // when it was asked for.
        Wait();
        Record("StartMain");
        return accepts;
    }
    void StartLogicProgram() override
    {
        Wait();
        Record("StartLogic");
    }
    // Stops don't pass the gate, so they are recorded even while starts are held. The reason is
    // written as its number, for example StopMain(2) for a stop by IPO::PLC.
    void StopMainProgram(IPO::StopReason reason) override { Record("StopMain(" + std::to_string(reason) + ")"); }
    void StopLogicProgram(IPO::StopReason reason) override { Record("StopLogic(" + std::to_string(reason) + ")"); }

    void Record(std::string call)
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so the caller can look through it while workers still
    // add calls.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        return m_Calls;
    }

    bool accepts = true;
    // Not locked, so it is set before the first load begins. Null lets the starts through without
    // waiting.
    Gate* gate = nullptr;

private:
    void Wait()
    {
        if (gate != nullptr) {
            gate->Pass();
        }
    }

    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
};

class ProgramLoadsConcurrencyTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectInterpreters(m_Memory, m_Main, m_Logic, &m_MoveTo);
        m_Files.Write("main.xml", Comment(0));
        m_Files.Write("logic.xml", Comment(0));
    }

    ProgramLoads::Interpreters Interpreters() { return {.main = m_Main, .logic = m_Logic, .moveTo = m_MoveTo}; }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Main;
    TestIpo m_Logic{IPO::IPO_LOGIC};
    TestIpo m_MoveTo{IPO::IPO_MOVETO};
    RecordingHost m_Host;
};

TEST_F(ProgramLoadsConcurrencyTest, ALoadStartsTheProgramItLoadedOnly)
{
    struct Case {
        bool logic;
        char const* file;
        bool hostAccepts;
        bool loaded;
        bool started;
        std::vector<std::string> calls;
    };
    // Loaded and started are separate results: a refused start still gives code 0, as the file was
    // loaded. A logic load hands back no acceptance, so started stays false there, and a missing
    // file never reaches the host.
    Case const cases[] = {
        {false, "main.xml", true, true, true, {"StartMain"}},
        {false, "main.xml", false, true, false, {"StartMain"}},
        {false, "missing.xml", true, false, false, {}},
        {true, "logic.xml", true, true, false, {"StartLogic"}},
        {true, "missing.xml", true, false, false, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.logic ? "logic " : "main ") + c.file + (c.hostAccepts ? "" : ", start refused"));
        RecordingHost host;
        host.accepts = c.hostAccepts;
        ProgramLoads loads{Interpreters(), host};
        bool started = false;
        int const code = c.logic ? loads.LoadLogicAndStart(c.file) : loads.LoadMainAndStart(c.file, started);
        EXPECT_EQ(code == 0, c.loaded) << code;
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(host.Calls(), c.calls);
    }
}

TEST_F(ProgramLoadsConcurrencyTest, TheProgramsStopAtOnceAndTheDestructorWaitsForTheLoadsOnTheirWorkers)
{
    // Declared outside the block, so that it outlives the loads whose workers wait on it.
    Gate gate;
    m_Host.gate = &gate;
    {
        ProgramLoads loads{Interpreters(), m_Host};
        loads.LoadMainAndStartAsync("main.xml", IPO::PLC,
                                    [this](bool started) { m_Host.Record(started ? "done(true)" : "done(false)"); });
        loads.LoadLogicAndStartAsync("logic.xml", IPO::USER);
        // The stops come before the loads; the starts wait for the gate.
        EXPECT_THAT(m_Host.Calls(), ElementsAre("StopMain(2)", "StopLogic(1)"));
        // Left before the loads: the gate opens as their destruction begins.
        OpensOnLeaving const opener{gate};
    }
    // Read after the block, when the destructor of the loads has waited for both workers; the list
    // is complete by then.
    std::vector<std::string> const calls = m_Host.Calls();
    ASSERT_EQ(calls.size(), 5U) << testing::PrintToString(calls);
    // The two loads run independently, so their starts may come in either order. What is fixed is
    // that done(true) follows StartMain, checked next.
    EXPECT_THAT(std::vector<std::string>(calls.begin() + 2, calls.end()),
                UnorderedElementsAre("StartMain", "done(true)", "StartLogic"));
    EXPECT_LT(std::find(calls.begin(), calls.end(), "StartMain"), std::find(calls.begin(), calls.end(), "done(true)"));
    EXPECT_EQ(m_Main.getMainProgramFile(), "main.xml");
    EXPECT_EQ(m_Logic.getMainProgramFile(), "logic.xml");
}

TEST_F(ProgramLoadsConcurrencyTest, AfterTheEndEveryInterpretersLoadIsRefused)
{
    ProgramLoads loads{Interpreters(), m_Host};
    loads.End();
    // Begins as true, so that the false below proves that the refused load wrote it.
    bool started = true;
    EXPECT_NE(loads.LoadMainAndStart("main.xml", started), 0);
    EXPECT_FALSE(started);
    EXPECT_NE(loads.LoadLogicAndStart("logic.xml"), 0);
    // Asked of the interpreter directly and not through the loads: ending them closes the
    // interpreters' own loading too, although main.xml exists.
    EXPECT_NE(m_MoveTo.LoadProgramSynchronous("main.xml", false), Motion::IpoResult::Ok);
    loads.LoadMainAndStartAsync("main.xml", IPO::SHUTDOWN,
                                [this](bool done) { m_Host.Record(done ? "done(true)" : "done(false)"); });
    loads.WaitForWorkers();
    // The asynchronous load still stops the main program first and then reports false; no start is
    // recorded between the two.
    EXPECT_THAT(m_Host.Calls(), ElementsAre("StopMain(6)", "done(false)"));
    EXPECT_FALSE(m_Main.IsProgramLoaded());
}

} // namespace
