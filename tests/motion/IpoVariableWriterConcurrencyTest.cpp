// The interpreters report their run state to the program variables from
// wherever it changes: a client's load, unload, start, pause or stop holds
// the interpreter's step lock meanwhile. The control cycle, the variables'
// only writer, takes that lock as well (a logic program that pauses or
// stops the main one), so nothing a client asks of the variables under
// that lock may wait for the writer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "motion/IpoTestHarness.h"
#include "programs/ProgramMemory.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class IpoVariableWriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectInterpreters(m_Memory, m_Ipo, m_Logic);
        m_Ipo.SetReplayMode(IPO::SINGLE);
        m_Files.Write("main.xml", Comment(0) + Comment(1));
        // The hand-over stands for the cycle: it runs the change at once,
        // and notes when a step lock was held, by this thread or another,
        // while the change waited for it.
        m_Memory.SetWriteHandOver([this](void (*call)(void*), void* argument) {
            bool held = false;
            std::thread([&] {
                for (TestIpo* ipo : {&m_Ipo, &m_Logic}) {
                    if (!ipo->StepMutex().try_lock()) {
                        held = true;
                    } else {
                        ipo->StepMutex().unlock();
                    }
                }
            }).join();
            m_HandedUnderStepLock += held ? 1 : 0;
            ++m_Handed;
            call(argument);
            return true;
        });
    }

    void TearDown() override { m_Memory.SetWriteHandOver(nullptr); }

    double Running() { return m_Memory.GetVariable("#programrunning").value; }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo{IPO::IPO_MAIN};
    TestIpo m_Logic{IPO::IPO_LOGIC};
    CycleHarness m_Cycle{m_Ipo};
    int m_Handed = 0;
    int m_HandedUnderStepLock = 0;
};

// Each client operation that changes the main interpreter's run state or
// its programs, with a program that runs until it is halted: the run state
// still reaches the variables at once (a start once the cycle stepped the
// program), and no change waits for the writer under a step lock.
TEST_F(IpoVariableWriterTest, ClientOperationsNeverWaitForTheWriterUnderAStepLock)
{
    auto const endless = [] {
        return Chain("main.xml", {std::make_shared<ScriptedCommand>(Command::LOGIC, 0, false)});
    };
    m_Ipo.SetPrograms({endless()});
    struct Case {
        char const* name;
        std::function<void()> operation;
        bool step;
        double running;
    };
    Case const cases[] = {
        {"start", [this] { m_Ipo.Start(); }, true, 1.0},
        {"pause", [this] { m_Ipo.Pause(IPO::USER); }, false, 0.0},
        {"resume", [this] { m_Ipo.Start(); }, true, 1.0},
        {"stop", [this] { m_Ipo.Stop(IPO::USER, ""); }, false, 0.0},
        {"start again", [this] { m_Ipo.Start(); }, true, 1.0},
        {"load over the running program", [this] { m_Ipo.LoadProgramSynchronous("main.xml", true); }, false, 0.0},
        {"start at a command", [this] { m_Ipo.StartAt("main.xml", 1); }, false, 0.0},
        {"unload", [this] { m_Ipo.UnloadPrograms(); }, false, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_HandedUnderStepLock = 0;
        c.operation();
        EXPECT_EQ(m_HandedUnderStepLock, 0);
        if (c.step) {
            m_Cycle.Step();
        }
        EXPECT_EQ(Running(), c.running);
    }
    EXPECT_GT(m_Handed, 0) << "the load's Clear goes through the writer";
}

} // namespace
