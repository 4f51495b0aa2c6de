/*
 * Checks how condition texts such as "din3 and x > 5" are split into tokens and evaluated against
 * a program memory and a robot state. The fixture fills both with known values, and its helper
 * passes a text through a new frontend. Tables then compare results, exception types and texts,
 * and the error log. Further tests cover repeated evaluation of one expression, evaluation without
 * a memory, the token helpers, and the limits on length and nesting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "support/LogCapture.h"
#include "foundation/RobotState.h"
#include "programs/BooleanLogicParser.h"
#include "programs/BooleanLogicParserFrontend.h"
#include "programs/Parser.h"
#include "programs/ProgramMemory.h"
#include "programs/StoreContentType.h"
#include "programs/Token.h"

namespace Corvane::BooleanLogicParser {
namespace {

using Test::TakeLogLines;
using Test::TakeLogTexts;

// GoogleTest builds a new fixture object for each test, so a test may change the memory or the
// state without affecting the next one.
class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Memory.SetVariableSingle("x", 5.5, true);
        // The name begins with the letters of a digital input; the table uses it to show that such
        // a name is still looked up as a variable.
        m_Memory.SetVariableSingle("dinner", 1.0, true);
        DataTypes::RobotState pose;
        // Column 3 of the matrix holds the translation, so this sets x = 10 and z = 150, which the
        // conditions read as p.x and p.z.
        pose.tcp(0, 3) = 10.0f;
        pose.tcp(2, 3) = 150.0f;
        pose.A = 30.0f;
        pose.jointSetPoints[0] = 10.0f;
        // Slots 0 to 5 are the robot axes and 6 to 8 the external ones, so this value is read as
        // p.e3.
        pose.jointSetPoints[8] = -7.0f;
        m_Memory.SetVariablePos("p", pose, true, Programs::STORE_ALL);

        // Condition names count from 1 and the arrays from 0. Entries 63 and 99 are the last ones
        // a condition can name: din65 and gsig101 are refused.
        m_State.digitalInputs[0] = true;  // din1
        m_State.digitalInputs[2] = true;  // din3
        m_State.digitalInputs[63] = true; // din64
        m_State.globalSignals[6] = true;  // gsig7
        m_State.globalSignals[99] = true; // gsig100
        // Empties the captured log, so that tests comparing the complete list of errors do not see
        // lines from this setup.
        TakeLogLines();
    }

    // A new frontend for each call keeps one expression from influencing the next. The memory may
    // be null, which one test uses on purpose.
    bool Evaluate(std::string const& text, Programs::ProgramMemory* memory)
    {
        BooleanLogicParserFrontend frontend;
        frontend.SetExpression(text);
        return frontend.GetCurrentResult(memory, &m_State);
    }

    Programs::ProgramMemory m_Memory;
    DataTypes::RobotState m_State;
};

enum class Failure { NONE, INVALID_ARGUMENT, RUNTIME_ERROR };

// One row of the condition table. The result is compared only when the evaluation returns, the
// text only when it throws.
struct Case {
    char const* text;
    bool result;        // expected value when failure is NONE
    Failure failure;
    char const* what;   // expected exception text
};

constexpr Failure OK = Failure::NONE;
constexpr Failure INV = Failure::INVALID_ARGUMENT;
constexpr Failure RT = Failure::RUNTIME_ERROR;

char const* const SYNTAX = "BooleanParser: Syntax Error!";
char const* const UNSOLVED = "BooleanParser: Invalid Condition, Comparison not solved!";
char const* const EMPTY = "BooleanLogicParser: empty expression!";

namespace {

TEST_F(ConditionTest, EvaluatesTheConditionTable)
{
    // Operators have no precedence: "true or true and false" is (true or true) and false, hence
    // false. A leading ! covers its own term, so "!true or true" is true. After an operator it
    // covers the rest of the chain: "false and !true or true" is false and not (true or true),
    // hence false. The right side is resolved even when the left one decides, so "true or
    // undefinedvar" throws. An input number too large for an int is held at 2147483647 and then
    // fails the range check.
    Case const cases[] = {
        // letter case, inputs and signals
        {"DIN3 And gsig7", true, OK, ""},
        {"din1", true, OK, ""},
        {"din2", false, OK, ""},
        {"din64", true, OK, ""},
        {"gsig100", true, OK, ""},
        {"gsig8 or din2", false, OK, ""},
        {"din65", false, RT, "invalid DIn number in condition (65 > 64)"},
        {"gsig101", false, RT, "invalid GSig number in condition (101 > 100)"},
        {"din0", false, RT, "invalid DIn number in condition (0 < 1)"},
        {"gsig0", false, RT, "invalid GSig number in condition (0 < 1)"},
        {"din99999999999999999999", false, RT, "invalid DIn number in condition (2147483647 > 64)"},
        {"din", false, INV, "BooleanParser: Could not find variable \"din\"!"},
        {"din3x", false, INV, "BooleanParser: Could not find variable \"din3x\"!"},
        {"dinner = 1", true, OK, ""},
        // variables and position elements
        {"x > 5", true, OK, ""},
        {"X <= 5", false, OK, ""},
        {"p > 5", false, INV, "GetFromMemory: wrong var type"},
        {"x.z > 5", false, INV, "GetFromMemory: wrong var type"},
        {"p.z >= 100", true, OK, ""},
        {"P.X = 10 and p.a = 30 and p.A1 = 10 and p.e3 = -7", true, OK, ""},
        {"p.q", false, INV, "GetFromMemory: wrong element access"},
        {"p.x.y = 1", false, INV, "GetFromMemory: wrong element access"},
        {"true or undefinedvar", false, INV, "BooleanParser: Could not find variable \"undefinedvar\"!"},
        // numbers
        {"5 = 5.0", true, OK, ""},
        {"-5 < 3", true, OK, ""},
        {".5 = 5", true, OK, ""},
        {"12-3 = 12", true, OK, ""},
        {"1.2.3 = 1.2", true, OK, ""},
        {"#5 = 0", true, OK, ""},
        {"1e3 = 1000", false, INV, "BooleanParser: Could not find variable \"1e3\"!"},
        {"0.1 + 0.2", false, INV, UNSOLVED},
        {"din1 = 1", false, INV, UNSOLVED},
        {"x", false, INV, UNSOLVED},
        {"1 < 2 < 3", false, INV, UNSOLVED},
        {"< 3 and true", false, INV, UNSOLVED},
        // syntax
        {"a == b", false, INV, SYNTAX},
        {"a => b", false, INV, SYNTAX},
        {"a <> b", false, INV, SYNTAX},
        {"a != b", false, INV, SYNTAX},
        {"!(x = 5)", true, OK, ""},
        {"(x) > 5", false, INV, SYNTAX},
        {"x > (5)", false, INV, SYNTAX},
        {"true (false)", false, INV, SYNTAX},
        {"and true", false, INV, SYNTAX},
        {"(or true)", false, INV, SYNTAX},
        {"true and", false, INV, "BooleanParser: Missing expression after operand!"},
        {"(true", false, INV, "BooleanParser: Missing )!"},
        {"true)", false, INV, "BooleanParser: Missing (!"},
        {"(true false)", false, INV, "BooleanParser: Expecting closing parenthesis!"},
        {"()", false, INV, "BooleanParser: Unexpected closing parenthesis!"},
        {"", false, INV, EMPTY},
        {"   ", false, INV, EMPTY},
        {"!", false, INV, EMPTY},
        {"true and !", false, INV, EMPTY},
        // combination: left to right, negation takes the rest of the chain
        {"true false", true, OK, ""},
        {"!!true", true, OK, ""},
        {"!true or true", true, OK, ""},
        {"!false and false", false, OK, ""},
        {"false and !true or true", false, OK, ""},
        {"false and true or true", true, OK, ""},
        {"true or true and false", false, OK, ""},
        {"false or (true and false) or (x > 5 and !din2)", true, OK, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            bool const result = Evaluate(c.text, &m_Memory);
            // Reached only without an exception, so a row that expects a failure is reported here
            // together with the result it gave.
            EXPECT_EQ(c.failure, OK) << "no exception, result " << result;
            EXPECT_EQ(result, c.result);
        } catch (std::invalid_argument const& e) {
            // std::invalid_argument derives from std::logic_error and not from std::runtime_error,
            // so the two handlers never compete and their order does not matter.
            EXPECT_EQ(c.failure, INV);
            EXPECT_STREQ(e.what(), c.what);
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(c.failure, RT);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

TEST_F(ConditionTest, SetExpressionCountsTokens)
{
    BooleanLogicParserFrontend frontend;
    EXPECT_EQ(frontend.SetExpression("DIN3 And gsig7"), 3);
    // An operator of two characters is one token and needs no blanks around it.
    EXPECT_EQ(frontend.SetExpression("x>=5"), 3);
    // The nine tokens are ! ( a < b ) or c d; the comma and the ampersand add none.
    EXPECT_EQ(frontend.SetExpression("!(a<b) or c, &d"), 9);
    EXPECT_EQ(frontend.SetExpression(" \t "), 0);
}

TEST_F(ConditionTest, EachEvaluationReadsTheCurrentState)
{
    BooleanLogicParserFrontend frontend;
    // The text is set once and evaluated four times. One operand changes at a time, so a wrong
    // result points to the input or to the variable.
    frontend.SetExpression("din3 and x > 5");
    EXPECT_TRUE(frontend.GetCurrentResult(&m_Memory, &m_State));
    m_State.digitalInputs[2] = false;
    EXPECT_FALSE(frontend.GetCurrentResult(&m_Memory, &m_State));
    m_State.digitalInputs[2] = true;
    m_Memory.SetVariableSingle("x", 4.0, false);
    EXPECT_FALSE(frontend.GetCurrentResult(&m_Memory, &m_State));
    m_Memory.SetVariableSingle("x", 6.0, false);
    EXPECT_TRUE(frontend.GetCurrentResult(&m_Memory, &m_State));
}

TEST_F(ConditionTest, WithoutMemoryOnlyVariablesFail)
{
    // Inputs and signals come from the robot state, so a condition without variables needs no
    // memory.
    EXPECT_TRUE(Evaluate("din3 and gsig7", nullptr));
    try {
        Evaluate("din3 and x > 5", nullptr);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "BooleanParser: Memory not initialized");
    }
    // The logged text ends in an exclamation mark and the exception text does not, so the two are
    // compared separately.
    EXPECT_EQ(TakeLogTexts(Logging::ERROR), std::vector<std::string>{"BooleanParser: Memory not initialized!"});
}

TEST_F(ConditionTest, LogsResolutionFailuresButNotSyntaxErrors)
{
    // One condition with the complete list of errors it may log; an empty list means that the
    // failure shows in the exception alone.
    struct Logged {
        char const* text;
        std::vector<std::string> lines;
    };
    Logged const cases[] = {
        {"din65", {"invalid DIn number in condition (65 > 64)"}},
        {"gsig0", {"invalid GSig number in condition (0 < 1)"}},
        {"nope", {"BooleanParser: Could not find variable \"nope\"!"}},
        {"p = 1", {"Memory: Variable p is not a number variable!"}},
        {"x.a = 1", {"Memory: Variable x is not a position variable!"}},
        {"p.w = 1", {"Memory: wrong element access: w"}},
        {"din1 = 1", {"ERROR: BooleanParser - Invalid Condition, Comparison not solved!"}},
        {"a == b", {}},
        {"true and", {}},
    };
    for (Logged const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_ANY_THROW(Evaluate(c.text, &m_Memory));
        // Taking the texts also empties the log, so the next row starts without the lines of this
        // one.
        EXPECT_EQ(TakeLogTexts(Logging::ERROR), c.lines);
    }
}

TEST(TokenTest, ToStringShowsTypeAndPayload)
{
    Token number(NUMBER);
    number.value = 7.0f;
    EXPECT_EQ(number.toString(), "Token NUMBER   Value: 7.0");
    Token variable(VARIABLE);
    variable.name = "p.x";
    EXPECT_EQ(variable.toString(), "Token VARIABLE   Name: p.x");
    EXPECT_EQ(Token(SmallerEqual).toString(), "Token SmallerEqual   ");
    EXPECT_EQ(Token().toString(), "Token UNDEFINED   ");
    // A type value without a name prints as an empty name instead of failing.
    EXPECT_EQ(Token(static_cast<TokenTypes>(15)).toString(), "Token   ");
    EXPECT_EQ(Token().name, "na");
}

TEST(TokenTest, PredicatesClassifyTokenTypes)
{
    // Relies on the token types being numbered without gaps from UNDEFINED to SmallerEqual, with
    // the comparisons in one block from Equal on. A type added behind SmallerEqual would not be
    // visited.
    for (int t = UNDEFINED; t <= SmallerEqual; ++t) {
        Token const token(static_cast<TokenTypes>(t));
        SCOPED_TRACE(token.toString());
        EXPECT_EQ(IsOperatorToken(token), t == AND || t == OR);
        EXPECT_EQ(IsComparaterToken(token), t >= Equal && t <= SmallerEqual);
        // Parentheses count as boolean values here.
        EXPECT_EQ(IsBooleanValueToken(token),
                  t == TRUE || t == FALSE || t == OpenParenthesis || t == ClosedParenthesis);
    }
}

std::string Repeat(std::string const& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The evaluation recurses per parenthesis and per negated chain: deeper texts
// are refused before they can exhaust the stack, and so are overlong ones.
TEST_F(ConditionTest, NestingAndLengthAreLimited)
{
    // Both texts carry the limit itself, so a changed limit has to be changed here and in the row
    // sizes below.
    std::string const tooDeep = "BooleanParser: Condition nested deeper than 256 levels!";
    std::string const tooLong = "BooleanParser: Condition longer than 4096 characters!";
    struct Limit {
        char const* name;
        std::string text;
        std::string what; // empty: evaluates to true
    };
    // Parentheses and negations share one depth count: 130 times "!(" makes 260 levels and is
    // refused. The 300 negated terms have 4 + 300 * 11 = 3304 characters, so depth refuses them
    // and not length. For 100000 open parentheses the length is reported, neither the depth nor
    // the missing closers. Trailing blanks count: 4 + 4092 = 4096 characters is the longest text
    // accepted.
    Limit const cases[] = {
        {"256 parentheses", Repeat("(", 256) + "true" + Repeat(")", 256), ""},
        {"257 parentheses", Repeat("(", 257) + "true" + Repeat(")", 257), tooDeep},
        {"256 negated terms", "true" + Repeat(" and !false", 256), ""},
        {"300 negated terms", "true" + Repeat(" and !false", 300), tooDeep},
        {"negations mixed with parentheses", Repeat("!(", 130) + "false" + Repeat(")", 130), tooDeep},
        {"unbalanced deep text", Repeat("(", 100000), tooLong},
        {"300000 negated terms", "true" + Repeat(" and !true", 300000), tooLong},
        {"longest text", "true" + std::string(4092, ' '), ""},
        {"one character more", "true" + std::string(4093, ' '), tooLong},
    };
    for (Limit const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.what.empty()) {
            // The limits are checked once on their own and once through the whole evaluation,
            // which must refuse the same texts with the same message.
            EXPECT_NO_THROW(Parser::CheckLimits(c.text));
            EXPECT_TRUE(Evaluate(c.text, &m_Memory));
            continue;
        }
        // EXPECT_THROW compares only the exception type. The inner handler therefore compares the
        // text first and throws the same exception on.
        EXPECT_THROW(
            try { Parser::CheckLimits(c.text); } catch (std::invalid_argument const& e) {
                EXPECT_EQ(e.what(), c.what);
                throw;
            },
            std::invalid_argument);
        EXPECT_THROW(
            try { Evaluate(c.text, &m_Memory); } catch (std::invalid_argument const& e) {
                EXPECT_EQ(e.what(), c.what);
                throw;
            },
            std::invalid_argument);
    }
}

} // namespace
} // namespace Corvane::BooleanLogicParser

} // namespace
