/*
 * Checks a program step that only carries text: how it is read from XML and logged, that it hands
 * control straight on to its successor, and how it prints itself. The reading test goes through
 * ReadCommand and compares the captured log, while the other two build the command directly and
 * set its fields.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "programs/CommandComment.h"

namespace Corvane::Programs {
namespace {

using Test::LogLine;
using Test::ReadCommand;
using Test::TakeLogLines;

TEST(CommandCommentTest, ReadsTheTextAndKeepsAnElementWithout)
{
    struct Case {
        char const* xml;
        bool quiet;
        char const* text;
        std::vector<LogLine> log;
    };
    std::vector<Case> const cases = {
        {R"(<Comment Nr="7" Descr="pick the part"/>)", false, "pick the part",
         {{Logging::INFO, "   Nr. 7: Comment pick the part"}}},
        {R"(<Comment Nr="7" Descr="pick the part"/>)", true, "pick the part", {}},
        {R"(<Comment Nr="7" Descr=""/>)", false, "", {{Logging::INFO, "   Nr. 7: Comment "}}},
        // Reported but kept; the second line is written on quiet loads too.
        {R"(<Comment Nr="7"/>)", true, "",
         {{Logging::ERROR, "Could not read CommandComment, incomplete arguments"},
          {Logging::INFO, "  Nr. 7: Comment"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.xml) + (c.quiet ? " quiet" : ""));
        // Empties the log first, so that the comparison below sees only what this read wrote.
        TakeLogLines();
        CommandComment const command = ReadCommand<CommandComment>(c.xml, c.quiet);
        EXPECT_TRUE(command.m_Valid);
        EXPECT_EQ(command.m_Description, c.text);
        EXPECT_EQ(TakeLogLines(), c.log);
    }
}

TEST(CommandCommentTest, ContinuesWithItsSuccessorInTheSameCycle)
{
    CommandComment command;
    EXPECT_EQ(command.m_Name, "CommandComment");
    EXPECT_EQ(command.m_Type, Command::LOGIC);
    EXPECT_TRUE(command.IsCombinable());
    command.m_Successor[0] = 12;
    // No robot state is needed: a null pointer will do, and the first call already returns
    // m_Successor[0].
    EXPECT_EQ(command.Interpolate(4, 100.0f, nullptr), 12);
}

TEST(CommandCommentTest, ToStringQuotesTheTextAndCutsItAt255Characters)
{
    CommandComment command;
    command.m_Pre = 2;
    command.m_Successor[0] = 4;
    EXPECT_EQ(command.ToString(), "Command Comment \"\" - Pre: 2 - Succ: 4 -2 -2");
    command.m_Description = "hello";
    EXPECT_EQ(command.ToString(), "Command Comment \"hello\" - Pre: 2 - Succ: 4 -2 -2");
    command.m_Description = std::string(300, 'c');
    std::string const line = command.ToString();
    EXPECT_EQ(line.size(), 255u);
    // The text up to and including the opening quote takes 17 characters, so 238 of the 300
    // letters fit; the closing quote, Pre and Succ are cut off too.
    EXPECT_EQ(line, "Command Comment \"" + std::string(255 - 17, 'c'));
}

} // namespace
} // namespace Corvane::Programs
