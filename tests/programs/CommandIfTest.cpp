/*
 * Checks how an If step is read and how it steers a program. Its three successors are the step
 * after the block, the then-branch and the else-branch, in that order. A pass takes two calls: the
 * first evaluates the condition and returns a branch, the second, when the branch has come back to
 * the If, returns the step after the block. m_FirstCall tells the two apart, and Init sets it
 * again after a pass that was broken off.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CommandStepFixture.h"
#include "CommandTestSupport.h"
#include "foundation/RobotState.h"
#include "programs/CommandIf.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Test::LogLine;
using Test::ReadCommand;
using Test::TakeLogLines;

namespace {

TEST(CommandIfReadTest, ReadsTheConditionOrRejectsTheElement)
{
    struct Case {
        char const* xml;
        bool quiet;
        bool valid;
        char const* condition;
        std::vector<LogLine> log;
    };
    // Attribute names are matched by exact case: "condition" counts as missing. The error for a
    // refused element is written on quiet loads too, the INFO line only on others.
    std::vector<Case> const cases = {
        {R"(<If Nr="4" Condition="din1 and x &gt; 2"/>)", false, true, "din1 and x > 2",
         {{Logging::INFO, "   Nr. 4: If Condition din1 and x > 2"}}},
        {R"(<If Nr="4" Condition="din1"/>)", true, true, "din1", {}},
        // Not parsed while loading: a malformed condition fails when the If runs.
        {R"(<If Condition="(((x"/>)", false, true, "(((x", {{Logging::INFO, "   Nr. 0: If Condition (((x"}}},
        {R"(<If Nr="4"/>)", false, false, "", {{Logging::ERROR, "Could not read CommandIf, incomplete arguments"}}},
        {R"(<If Nr="4" condition="din1"/>)", true, false, "",
         {{Logging::ERROR, "Could not read CommandIf, incomplete arguments"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        TakeLogLines();
        CommandIf const command = ReadCommand<CommandIf>(c.xml, c.quiet);
        EXPECT_EQ(command.m_Valid, c.valid);
        EXPECT_EQ(command.m_Condition, c.condition);
        EXPECT_EQ(TakeLogLines(), c.log);
    }
}

TEST(CommandIfReadTest, IsACombinableLogicCommand)
{
    CommandIf command;
    EXPECT_EQ(command.m_Name, "CommandIf");
    EXPECT_EQ(command.m_Type, Command::LOGIC);
    EXPECT_TRUE(command.IsCombinable());
    command.m_Pre = 3;
    command.m_Successor[0] = 9;
    command.m_Successor[1] = 5;
    command.m_Successor[2] = 7;
    EXPECT_EQ(command.ToString(), "Command IF - Pre: 3 - Succ: 9 5 7");
}

class CommandIfStepTest : public Test::CommandStepFixture<CommandIf> {
protected:
    // The 5.0 is the value of the variable x: below, x > 2 and x = 5 hold and x > 7 does not.
    CommandIfStepTest() : CommandStepFixture(5.0)
    {
        m_Command.m_Successor[0] = AFTER;
        m_Command.m_Successor[1] = THEN;
        m_Command.m_Successor[2] = ELSE;
    }

    static constexpr int AFTER = 9;
    static constexpr int THEN = 5;
    static constexpr int ELSE = 7;
};

TEST_F(CommandIfStepTest, EntersTheBranchAndLeavesTheBlockOnReturn)
{
    struct Case {
        char const* condition;
        bool input1;
        int branch;
    };
    // din1 reads digitalInputs[0]. X finds the variable x, so the case of a name does not matter
    // here.
    Case const cases[] = {
        {"x > 2", false, THEN},
        {"x > 7", false, ELSE},
        {"din1 and X = 5", true, THEN},
        {"din1 and X = 5", false, ELSE},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.condition);
        m_Command.m_Condition = c.condition;
        m_State.digitalInputs[0] = c.input1;
        m_Command.Init();
        EXPECT_EQ(Step(), c.branch);
        EXPECT_FALSE(m_Command.m_FirstCall);
        // Nothing but m_FirstCall has changed since the last call; being false, it makes this one
        // leave the block instead of evaluating again.
        EXPECT_EQ(Step(), AFTER);
        EXPECT_TRUE(m_Command.m_FirstCall);
    }
}

TEST_F(CommandIfStepTest, EvaluatesAfreshOnEveryPass)
{
    m_Command.m_Condition = "x > 2";
    EXPECT_EQ(Step(), THEN);
    EXPECT_EQ(Step(), AFTER);
    // x drops from 5 to 1, so the same condition now picks the else-branch. No Init is needed
    // between complete passes.
    m_Memory.SetVariableSingle("x", 1.0, false);
    EXPECT_EQ(Step(), ELSE);
    EXPECT_EQ(Step(), AFTER);
}

TEST_F(CommandIfStepTest, EmptyBranchComesBackToTheIfAndContinuesAfterTheBlock)
{
    // An empty then-branch is linked to the If itself.
    int const self = 4;
    m_Command.m_Successor[1] = self;
    m_Command.m_Condition = "x = 5";
    // Following this result runs the If again at once. If that second call evaluated the condition
    // anew, the program would circle here for as long as it held.
    EXPECT_EQ(Step(), self);
    EXPECT_EQ(Step(), AFTER);
}

TEST_F(CommandIfStepTest, AFailingConditionThrowsAndStartRearmsTheIf)
{
    struct Case {
        char const* condition;
        char const* what;
    };
    // Equality is written with a single =, so == is a syntax error and not a comparison.
    Case const cases[] = {
        {"nothere = 1", "BooleanParser: Could not find variable \"nothere\"!"},
        {"x == 1", "BooleanParser: Syntax Error!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.condition);
        m_Command.m_Condition = c.condition;
        m_Command.Init();
        try {
            Step();
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
        // The flag is already cleared when the condition throws, which leaves the If looking as if
        // it had entered a branch.
        EXPECT_FALSE(m_Command.m_FirstCall);
    }
    // The next start re-arms the If, which then evaluates again.
    m_Command.m_Condition = "x = 5";
    m_Command.Init();
    EXPECT_EQ(Step(), THEN);
}

} // namespace
} // namespace Corvane::Programs

} // namespace
