/*
 * Tests the subprogram call from its XML element to a complete run. Reading turns the File
 * attribute into a path with forward slashes, and a program index set on the command selects what
 * to call. Interpolate then announces the call and returns a negative code that encodes the index.
 * The last test lets a real interpreter act on that code, entering the subprogram and coming back
 * to the caller.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "FlowCommandFixture.h"
#include "motion/CommandSub.h"

namespace Corvane::Test {
namespace {

using Programs::CommandSub;
using ::testing::ElementsAre;

namespace {

TEST(CommandSubReadTest, ReadsTheFileWithSlashesOrRejectsTheElement)
{
    struct Case {
        char const* xml;
        bool quiet;
        bool valid;
        char const* file;
        std::vector<LogLine> log;
    };
    // File is required: without it the command comes out invalid with an empty path, whereas a
    // missing Nr does no harm.
    std::vector<Case> const cases = {
        {R"(<Sub Nr="3" File="sub\pick.xml"/>)", false, true, "sub/pick.xml",
         {{Logging::INFO, "   Nr. 3: Sub file sub/pick.xml"}}},
        {R"(<Sub File="a\b\c.xml"/>)", true, true, "a/b/c.xml", {}},
        {R"(<Sub Nr="3"/>)", false, false, "", {{Logging::ERROR, "Could not read CommandSub, incomplete arguments"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        // Throws away lines left by earlier reads, so the comparison sees this case only.
        TakeLogLines();
        CommandSub const command = ReadCommand<CommandSub>(c.xml, c.quiet);
        EXPECT_EQ(command.m_Valid, c.valid);
        EXPECT_EQ(command.m_File, c.file);
        EXPECT_EQ(TakeLogLines(), c.log);
    }
}

TEST(CommandSubStepTest, CallsItsProgramAndAnnouncesTheCallEveryTime)
{
    // The recorder is shared by all tests, so messages from earlier ones have to go first.
    Recorder::Instance().Reset();
    CommandSub command;
    command.m_Messages = Recorder::Services({}).messages;
    EXPECT_EQ(command.m_Name, "CommandSub");
    EXPECT_TRUE(command.IsCombinable());
    command.m_File = "sub/pick.xml";
    struct Case {
        int program;
        int code;
    };
    // The code is -10 minus the program index: 1 gives -11, 5 gives -15 and 200 gives -210.
    for (Case const c : {Case{1, -11}, Case{5, -15}, Case{200, -210}}) {
        command.m_ProgramIndex = c.program;
        EXPECT_EQ(command.Interpolate(10, 100.0f, nullptr), c.code);
    }
    // Repeats the last call unchanged; it must be announced again, which makes four messages for
    // three indices.
    EXPECT_EQ(command.Interpolate(10, 100.0f, nullptr), -210);
    EXPECT_THAT(Recorder::Instance().TakeMessages(),
                ElementsAre("Subprog nr 1: sub/pick.xml", "Subprog nr 5: sub/pick.xml", "Subprog nr 200: sub/pick.xml",
                            "Subprog nr 200: sub/pick.xml"));

    command.m_Pre = 0;
    command.m_Successor[0] = 2;
    EXPECT_EQ(command.ToString(), "Command Sub sub/pick.xml - Pre: 0 - Succ: 2 -2 -2");
}

TEST(CommandSubStepTest, WithoutASubProgramFailsInsteadOfWaitingForever)
{
    // Code -10 would read as "busy" and hold the program on this command.
    CommandSub command;
    // Index 0 is the main program, not a subprogram, and a negative index would give a code above
    // -10, such as -7 for -3. Both must throw before any code is returned.
    for (int const index : {0, -3}) {
        command.m_ProgramIndex = index;
        EXPECT_THROW(command.Interpolate(10, 100.0f, nullptr), std::out_of_range);
    }
}

class CommandSubTest : public FlowCommandFixture {};

TEST_F(CommandSubTest, SharedSubProgramReturnsToTheCallerAlsoWhenCalledLast)
{
    m_Files.Write("sub/a.xml", Comment(1) + Comment(2));
    Run(Comment(1) + R"(<Sub Nr="2" File="sub\a.xml"/>)" + Comment(3) + R"(<Sub Nr="4" File="sub/a.xml"/>)",
        IPO::SINGLE);
    // Two programs, not three: the calls spell the path with different slashes but share one
    // loaded subprogram.
    ASSERT_EQ(m_Main.Programs().size(), 2u);
    TakeEvents();
    TakeMessages();
    m_MainCycle.Steps(4);

    // After the first call the main program goes on at command 2. The second call is the last
    // command, so returning from it finds no successor and the run ends by PLAN, reported for
    // main.xml and not for the subprogram.
    EXPECT_THAT(TakeEvents(),
                ElementsAre(Changed(1), Changed(0, 1, "sub/a.xml"), Changed(1, 1, "sub/a.xml"), Changed(2),
                            Changed(3), Changed(0, 1, "sub/a.xml"), Changed(1, 1, "sub/a.xml"),
                            CriEvent{IpoEvent::Stopped, -1, 0, "main.xml", "PLAN"}));
    std::vector<std::string> const messages = TakeMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Subprog nr 1: sub/a.xml"), 2);
    EXPECT_EQ(m_Main.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(m_Main.GetLastStopReason(), IPO::PLAN);
}

} // namespace
} // namespace Corvane::Test

} // namespace
