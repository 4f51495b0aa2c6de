#pragma once

// Runs program files on a real interpreter, stepped as the control cycle
// does, with everything the interpreter reports recorded.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IpoTestHarness.h"
#include "motion/IPO.h"
#include "programs/CommandTestSupport.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Test {

// An element a command reads, whether quietly, and the log lines it writes.
struct LoggedRead {
    char const* xml;
    bool quiet;
    std::vector<LogLine> log;
};

// A command of type C takes every element of the cases: each is read into a
// command marked invalid, which must come out valid with the case's log.
template <typename C> void ExpectEveryElementAccepted(std::vector<LoggedRead> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        TakeLogLines();
        C command;
        command.m_Valid = false;
        ReadInto(command, c.xml, c.quiet);
        EXPECT_TRUE(command.m_Valid);
        EXPECT_EQ(TakeLogLines(), c.log);
    }
}

class FlowCommandFixture : public ::testing::Test {
protected:
    FlowCommandFixture()
        : m_Logic(IPO::IPO_LOGIC), m_MainCycle(m_Main), m_LogicCycle(m_Logic)
    {
    }

    void SetUp() override { ConnectInterpreters(m_Memory, m_Main, m_Logic); }

    // Writes the main program and starts it.
    void Run(std::string const& body, IPO::ReplayMode mode = IPO::REPEAT)
    {
        m_Files.Write("main.xml", body);
        ASSERT_EQ(m_Main.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
        ASSERT_TRUE(m_Main.IsProgramLoaded());
        m_Main.SetReplayMode(mode);
        m_Main.Start();
    }

    // Writes the logic program and starts it (repeating, as the robot master
    // does).
    void RunLogic(std::string const& body)
    {
        m_Files.Write("logic.xml", body);
        ASSERT_EQ(m_Logic.LoadProgramSynchronous("logic.xml", true), Motion::IpoResult::Ok);
        ASSERT_TRUE(m_Logic.IsProgramLoaded());
        m_Logic.SetReplayMode(IPO::REPEAT);
        m_Logic.Start();
    }

    static std::vector<CriEvent> TakeEvents() { return Recorder::Instance().TakeEvents(); }
    static std::vector<std::string> TakeMessages() { return Recorder::Instance().TakeMessages(); }

    static CriEvent Changed(int command, int program = 0, std::string file = "main.xml")
    {
        return {IpoEvent::CommandChanged, command, program, std::move(file), ""};
    }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Main;
    TestIpo m_Logic;
    CycleHarness m_MainCycle;
    CycleHarness m_LogicCycle;
};

} // namespace Corvane::Test
