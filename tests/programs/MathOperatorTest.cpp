/*
 * Checks how a math command changes variables in program memory, from reading its XML to the exact
 * error texts. The fixture fills a ProgramMemory with two numbers and two positions; a test runs
 * an operation on it and reads the stored variable back. Positions are flattened to fifteen
 * floats, so a result is compared whole and a stray change to another element shows up. The case
 * tables call SetUp again before each run, because an operation overwrites its first operand and
 * the cases of a test share one memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "foundation/RobotState.h"
#include "programs/CommandMathFunction.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {
namespace {

using ::testing::ElementsAre;
using Vector15 = std::array<float, 15>;

// Takes the values in the order x, y, z, A, B, C, then nine joints. The angle fields disagree with
// the matrix rotation, so an operation that rebuilt the matrix from A, B, C would be noticed.
DataTypes::RobotState Position(Vector15 const& v)
{
    DataTypes::RobotState state;
    state.tcp.SetRotationABCDeg(0, 90, 0); // a rotation the operations must leave alone
    state.tcp.SetTranslation(v[0], v[1], v[2]);
    state.A = v[3];
    state.B = v[4];
    state.C = v[5];
    // Joint k sits at index 6 + k, so v[6] is the element "a1" and v[12] is "e1".
    for (int k = 0; k < 9; ++k) {
        state.jointSetPoints[k] = v[6 + k];
    }
    return state;
}

// Reverses Position for everything but the matrix rotation, which a test has to compare
// separately.
Vector15 VectorOf(DataTypes::RobotState const& s)
{
    Vector15 v{s.tcp(0, 3), s.tcp(1, 3), s.tcp(2, 3), s.A, s.B, s.C};
    for (int k = 0; k < 9; ++k) {
        v[6 + k] = s.jointSetPoints[k];
    }
    return v;
}

// Small whole numbers keep the sums, halves and remainders below exact in float, which is why the
// tests can compare without a tolerance.
Vector15 const P{10, 20, 30, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9};
Vector15 const Q{1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60, 70, 80, 90};

// Variables: numbers n = 2 and m = 3, positions p and q.
class MathOperatorTest : public ::testing::Test {
protected:
    // Also called by hand inside the case loops to put n, m, p and q back. Variables that a test
    // adds itself are left as they are.
    void SetUp() override
    {
        memory.SetVariableSingle("n", 2.0, true);
        memory.SetVariableSingle("m", 3.0, true);
        memory.SetVariable(MemoryPosition("p", Position(P), false), STORE_ALL);
        memory.SetVariable(MemoryPosition("q", Position(Q), false), STORE_ALL);
    }

    // Uses a fresh command for each run, so only the memory carries over. A result of 8 means the
    // command finished and goes on to its first successor; failures come out as exceptions.
    int Run(std::string const& function, std::string const& first, std::string const& second)
    {
        CommandMathFunction command;
        command.m_Function = function;
        command.m_FirstOperand = first;
        command.m_SecondOperand = second;
        command.m_Memory = &memory;
        command.m_Successor[0] = 8;
        return command.Interpolate(10, 100.0f, &state);
    }

    ProgramMemory memory;
    DataTypes::RobotState state;
};

namespace {

TEST_F(MathOperatorTest, ScalarTargets)
{
    struct Case {
        char const* function;
        char const* first;
        char const* second;
        char const* variable;
        char const* element; // empty for a number variable
        float expected;
    };
    float const inf = std::numeric_limits<float>::infinity();
    // The first operand is both input and target. "5mm" counts as 5, so n becomes 2 + 5 = 7; q.a1
    // is 10, so n becomes 2 * 10 = 20. Dividing by zero is no error: 2 / 0 is stored as infinity.
    Case const cases[] = {
        {"add", "n", "3.5", "n", "", 5.5f},
        {"add", "n", "5mm", "n", "", 7.0f},
        {"subtract", "n", "m", "n", "", -1.0f},
        {"set", "n", "p.z", "n", "", 30.0f},
        {"multiply", "n", "q.a1", "n", "", 20.0f},
        {"divide", "n", "4", "n", "", 0.5f},
        {"divide", "n", "0", "n", "", inf},
        {"modulus", "n", "1.5", "n", "", 0.5f},
        {"multiply", "p.x", "2", "p", "x", 20.0f},
        {"add", "p.a1", "n", "p", "a1", 3.0f},
        {"set", "p.e3", "q.y", "p", "e3", 2.0f},
        {"subtract", "p.c", "m", "p", "c", 0.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.first + " " + c.second);
        SetUp();
        EXPECT_EQ(Run(c.function, c.first, c.second), 8);
        MemoryPosition const v = memory.GetVariable(c.variable);
        // Kind 2 is a number variable. Its value is narrowed to float because the table holds
        // floats.
        if (*c.element == '\0') {
            EXPECT_EQ(v.kind, 2);
            EXPECT_EQ(static_cast<float>(v.value), c.expected);
        } else {
            // Starting from P means the fourteen elements that are not the target must keep their
            // old values.
            Vector15 expected = P;
            std::vector<std::string> const names = {"x",  "y",  "z",  "a",  "b",  "c",  "a1", "a2",
                                                    "a3", "a4", "a5", "a6", "e1", "e2", "e3"};
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (names[k] == c.element) {
                    expected[k] = c.expected;
                }
            }
            EXPECT_EQ(VectorOf(v.state), expected);
        }
    }
    // 0 / 0 gives NaN, which never compares equal to itself, so this case cannot be a row of the
    // table.
    SetUp();
    memory.SetVariableSingle("n", 0.0, false);
    Run("divide", "n", "0");
    EXPECT_TRUE(std::isnan(memory.GetVariable("n").value));
}

TEST_F(MathOperatorTest, PositionTargets)
{
    struct Case {
        char const* function;
        char const* second;
        Vector15 expected;
    };
    Vector15 sum{};
    Vector15 difference{};
    Vector15 twice{};
    Vector15 half{};
    Vector15 modulo{};
    // For x, with P = 10 and Q = 1, this gives 11, 9, 20, 5 and, as 10 mod 4, 2.
    for (std::size_t k = 0; k < 15; ++k) {
        sum[k] = P[k] + Q[k];
        difference[k] = P[k] - Q[k];
        twice[k] = P[k] * 2.0f;
        half[k] = P[k] / 2.0f;
        modulo[k] = std::fmod(P[k], 4.0f);
    }
    // Add, subtract and set take a whole position as second operand, while multiply, divide and
    // modulus take a number, either literal or from a variable such as n = 2.
    Case const cases[] = {
        {"add", "q", sum},          {"subtract", "q", difference}, {"set", "q", Q},
        {"multiply", "2", twice},   {"divide", "n", half},         {"modulus", "4", modulo},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " p " + c.second);
        SetUp();
        EXPECT_EQ(Run(c.function, "p", c.second), 8);
        MemoryPosition const p = memory.GetVariable("p");
        EXPECT_EQ(p.kind, 1);
        EXPECT_EQ(VectorOf(p.state), c.expected);
        // The translation is copied from the result, so the comparison with zero tolerance can
        // fail only on the rotation part.
        DataTypes::RobotState rotation = Position(P);
        rotation.tcp.SetTranslation(p.state.tcp.GetTranslation());
        EXPECT_TRUE(p.state.tcp.Equals(rotation.tcp, 0.0f)); // rotation part untouched
    }
}

TEST_F(MathOperatorTest, FailuresThrowAndWriteNothing)
{
    struct Case {
        char const* function;
        char const* first;
        char const* second;
        char const* text;
    };
    // The texts are compared exactly. An unknown operation ends in "!" when the target is a number
    // or one element, but not when it is a whole position.
    Case const cases[] = {
        {"add", "p", "5", "Invalid operation in MathOperator"},
        {"set", "p", "n", "Invalid operation in MathOperator"},
        {"multiply", "p", "q", "Invalid operation in MathOperator"},
        {"add", "n", "p", "Invalid second operand, must be scalar"},
        {"add", "p.x", "q", "Invalid second operand, must be scalar"},
        {"power", "n", "2", "Unknown operation in MathOperator!"},
        {"power", "p.x", "2", "Unknown operation in MathOperator!"},
        {"power", "p", "q", "Unknown operation in MathOperator"},
        {"power", "p", "2", "Unknown operation in MathOperator"},
        {"set", "missing", "1", "Variable name \"missing\" not defined!"},
        {"add", "p.a7", "1", "GetFromMemory: wrong element access"},
        {"add", "n.x", "1", "GetFromMemory: wrong var type"},
        {"add", "p.", "1", "Invalid position element 'p.' in MathOperator"},
        {"add", ".x", "1", "Invalid position element '.x' in MathOperator"},
        {"add", "n", "q.", "Invalid position element 'q.' in MathOperator"},
        {"add", "n", "nothing.x", "Command: Could not find variable \"nothing\"!"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.first + " " + c.second);
        SetUp();
        // The list of names shows that a failed run does not create a variable, for instance
        // "missing".
        std::vector<std::string> const before = memory.GetVariableNames();
        try {
            Run(c.function, c.first, c.second);
            ADD_FAILURE() << "no exception";
        } catch (std::exception const& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(memory.GetVariableNames(), before);
        EXPECT_EQ(memory.GetVariable("n").value, 2.0);
        EXPECT_EQ(VectorOf(memory.GetVariable("p").state), P);
    }
}

// A second operand is a number only when it starts like one (digit, sign,
// point); names that C would read as numbers ("inf...", "nan...", hex) are
// variables.
TEST_F(MathOperatorTest, OperandsAreNumbersOnlyWhenTheyStartAsNumbers)
{
    // SetUp does not define these two, so they survive the resets in the loop.
    memory.SetVariableSingle("infeed", 4.0, true);
    memory.SetVariableSingle("nancy", 5.0, true);
    struct Case {
        char const* second;
        double expected; // n after "add"
    };
    // Reading stops at the first character that does not fit: "0x10" is 0 and leaves n at 2, "1e"
    // is 1, and "-1.5e1" is -15, so n becomes -13.
    Case const cases[] = {
        {"infeed", 6.0}, {"nancy", 7.0}, {"0x10", 2.0}, {"5mm", 7.0},
        {"-1.5e1", -13.0}, {"+.5", 2.5}, {"3.", 5.0}, {"1e", 3.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.second);
        SetUp();
        EXPECT_EQ(Run("add", "n", c.second), 8);
        EXPECT_DOUBLE_EQ(memory.GetVariable("n").value, c.expected);
    }
    // "-inf" and "." do begin with a sign or a point, but no digit follows, so they are refused as
    // well.
    for (char const* name : {"info", "-inf", "nan", "."}) {
        SCOPED_TRACE(name);
        SetUp();
        EXPECT_THROW(Run("add", "n", name), std::invalid_argument); // no such variable: nothing written
        EXPECT_EQ(memory.GetVariable("n").value, 2.0);
    }
}

// A system variable keeps its kind: a program cannot turn "#position" into a
// number (conditions on "#position.x" would fail until restart).
TEST_F(MathOperatorTest, SystemVariablesKeepTheirKind)
{
    memory.SetVariableSingle("#programrunning", 1.0, true);
    EXPECT_EQ(Run("add", "#programrunning", "1"), 8);
    EXPECT_EQ(memory.GetVariable("#programrunning").value, 2.0);
    // "#position" is there without the test defining it, and changing its value is allowed as long
    // as it stays a position.
    EXPECT_EQ(Run("add", "#position", "q"), 8);
    EXPECT_EQ(memory.GetVariableType("#position"), MemoryPosition::KIND_POSITION);

    // The type of the second constructor argument decides the kind: 3.0 makes a number, a
    // RobotState makes a position. Both directions of change are refused.
    EXPECT_THROW(memory.SetProgramVariable(MemoryPosition("#position", 3.0, false), STORE_NUMBER),
                 std::runtime_error);
    EXPECT_THROW(memory.SetProgramVariable(MemoryPosition("#parts-good", state, false), STORE_ALL),
                 std::runtime_error);
    EXPECT_EQ(memory.GetVariableType("#position"), MemoryPosition::KIND_POSITION);
    EXPECT_EQ(memory.GetVariableType("#parts-good"), MemoryPosition::KIND_NUMBER);
    // Other variables may change kind as before.
    EXPECT_NO_THROW(memory.SetProgramVariable(MemoryPosition("n", state, false), STORE_ALL));
    EXPECT_EQ(memory.GetVariableType("n"), MemoryPosition::KIND_POSITION);
}

TEST(MathOperatorReadTest, ReadsLowerCasedOperandsAndRefusesIncompleteOnes)
{
    tinyxml2::XMLDocument document;
    // "Power" is no known operation, yet the element reads as valid; the name is only checked when
    // the command runs.
    document.Parse(R"(<P><MathOperator Nr="3" Function="Power" FirstOperand="Count" SecondOperand="P.X"/>)"
                   R"(<MathOperator Nr="4" Function="add" FirstOperand="n"/></P>)");
    tinyxml2::XMLElement* first = document.RootElement()->FirstChildElement();
    CommandMathFunction command;
    command.ReadXML(first, true);
    EXPECT_TRUE(command.m_Valid);
    EXPECT_EQ(command.m_Function, "power");
    EXPECT_EQ(command.m_FirstOperand, "count");
    EXPECT_EQ(command.m_SecondOperand, "p.x");
    command.m_Pre = 1;
    EXPECT_EQ(command.ToString(), "Command Math power FirstOp: count SecondOp: p.x - Pre: 1 - Succ: -2 -2 -2");

    CommandMathFunction incomplete;
    // Without SecondOperand the read does not throw; it just leaves m_Valid false.
    incomplete.ReadXML(first->NextSiblingElement(), false);
    EXPECT_FALSE(incomplete.m_Valid);
}

TEST(SplitStringTest, KeepsTheNonEmptyPieces)
{
    // Each character of the second argument is a separator by itself, and empty pieces are
    // dropped. The pieces alone therefore cannot tell "p." from "p".
    EXPECT_THAT(SplitString("p.x", "."), ElementsAre("p", "x"));
    EXPECT_THAT(SplitString("..p..x.", "."), ElementsAre("p", "x"));
    EXPECT_THAT(SplitString("a b,c", " ,"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(SplitString("word", "."), ElementsAre("word"));
    EXPECT_TRUE(SplitString("", ".").empty());
    EXPECT_TRUE(SplitString("...", ".").empty());
}

} // namespace
} // namespace Corvane::Programs

} // namespace
