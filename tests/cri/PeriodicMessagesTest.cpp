/*
 * Checks the text that PeriodicMessages builds from program variables and user frames. The tests
 * make their inputs in memory, pass them to its static functions and compare the returned strings,
 * so no client takes part. Short lines are compared whole; long ones are checked by prefix and
 * word count, or against an uncut line of the same variables.
 */
#include "cri/PeriodicMessages.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "support/Concat.h"

// The texts of the variable and user-frame messages: names and numbers in
// stream formatting (six significant digits).

namespace Corvane::Test {
namespace {

using Cri::PeriodicMessages;
using Programs::MemoryPosition;

// Stream extraction skips runs of whitespace, so a doubled or trailing blank adds no word and an
// empty text gives 0.
std::size_t WordCount(std::string const& text)
{
    std::istringstream in(text);
    std::size_t count = 0;
    for (std::string word; in >> word;) {
        ++count;
    }
    return count;
}

TEST(PeriodicMessagesTest, VariableLinesCarryTheNameAndTheValuesOfEitherLayout)
{
    // Seven digits before the point are one more than the stream prints, so the value comes out
    // rounded and in exponent form.
    MemoryPosition const number("count", 1234567.0, false);
    EXPECT_EQ(PeriodicMessages::VariableInfo(number), "VARINFO ValueNrVariable count 1.23457e+06");

    DataTypes::RobotState state;
    state.tcp.SetTranslation(500.25F, -0.5F, 380.0F);
    state.A = 180.0F;
    state.B = 30.0F;
    state.C = -90.0F;
    // The stored joint values, not the measured ones.
    for (int i = 0; i < 9; ++i) {
        // Joint i holds i * 10, so 0 to 80 in the text shows both the order and the source array;
        // a -1 would come from the other one.
        state.jointSetPoints[i] = static_cast<float>(i) * 10.0F;
        state.jointPositions[i] = -1.0F;
    }
    MemoryPosition const position("p1", state, false);
    std::string const pose = "p1 500.25 -0.5 380 180 30 -90 0 10 20 30 40 50 60 70 80";
    EXPECT_EQ(PeriodicMessages::VariableInfo(position), "VARINFO ValuePosVariable " + pose);
    // Asked for the other layout, a variable answers with what it carries.
    EXPECT_EQ(PeriodicMessages::NumberValue(position), "VARINFO ValueNrVariable p1 0");
    // The fifteen zeros stand for three coordinates, three angles and nine joints.
    EXPECT_EQ(PeriodicMessages::PositionValue(number), "VARINFO ValuePosVariable count 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");

    // The position the control cycle rewrites every cycle is never sent.
    EXPECT_EQ(PeriodicMessages::VariableInfo(MemoryPosition("#position", state, true)), "");
}

TEST(PeriodicMessagesTest, TheVariablesLineStaysWithinItsLimitAndSaysWhatItLeftOut)
{
    Programs::ProgramMemory memory;
    memory.Initialize(nullptr, nullptr);
    for (int i = 0; i < 50; ++i) {
        memory.SetVariableSingle(Concat("v", i), i, true);
    }
    std::vector<MemoryPosition> variables;
    for (std::string const& name : memory.GetVariableNames()) {
        variables.push_back(memory.GetVariable(name));
    }
    std::size_t const total = variables.size();
    std::string const whole = PeriodicMessages::Variables(variables);
    // The loop below uses this line as its reference, so it must be complete under the default
    // limit.
    EXPECT_EQ(whole.find(" Truncated "), std::string::npos);
    EXPECT_NE(whole.find(" ValueNrVariable v49 49"), std::string::npos);
    // Each limit cuts between two records, never inside one.
    for (std::size_t const limit : {std::size_t{9}, std::size_t{40}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(limit);
        std::string const cut = PeriodicMessages::Variables(variables, limit);
        std::size_t const marker = cut.rfind(" Truncated ");
        ASSERT_NE(marker, std::string::npos);
        std::string const listed = cut.substr(0, marker);
        // The limit covers only the part before the marker. At limit 9 no record fits, since "
        // ValueNrVariable" alone has 16 characters, so the marker must report 0 records.
        EXPECT_LE(listed.size(), limit);
        EXPECT_EQ(whole.rfind(listed, 0), 0u);
        // The listed part is shorter than the whole line, so the index is valid; a blank there
        // shows that no word was cut.
        EXPECT_EQ(whole[listed.size()], ' ');
        std::size_t records = 0;
        for (std::size_t at = listed.find(" Value"); at != std::string::npos; at = listed.find(" Value", at + 1)) {
            ++records;
        }
        EXPECT_EQ(cut.substr(marker), " Truncated " + std::to_string(records) + " " + std::to_string(total));
    }
}

TEST(PeriodicMessagesTest, UserFramesNameTheActiveFrameThenEveryStoredFrameInNameOrder)
{
    EXPECT_EQ(PeriodicMessages::UserFrames("#base", {}), "USERFRAMES #base");

    std::map<std::string, DataTypes::UserFrame> frames;
    frames.emplace("zeta", DataTypes::UserFrame({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    // Added second but expected first in the line. Its first two points differ by 1 in x, yet
    // print alike at six digits.
    frames.emplace("alpha", DataTypes::UserFrame({1234567, 0, 0}, {1234568, 0, 0}, {1234567, 0.25F, 0}));
    std::string const line = PeriodicMessages::UserFrames("zeta", frames);
    // Name, three points and the sixteen matrix elements per frame.
    EXPECT_EQ(WordCount(line), 2U + 2U * 26U) << line;
    EXPECT_EQ(line.rfind("USERFRAMES zeta alpha 1.23457e+06 0 0 1.23457e+06 0 0 1.23457e+06 0.25 0 ", 0), 0U) << line;
    std::size_t const zeta = line.find(" zeta 0 0 0 1 0 0 0 1 0 ");
    ASSERT_NE(zeta, std::string::npos) << line;
    // No point has a negative coordinate, so this number must come from a matrix; its place before
    // zeta's record ties it to alpha.
    EXPECT_NE(line.find(" -1.23457e+06 "), std::string::npos) << line;
    EXPECT_LT(line.find(" -1.23457e+06 "), zeta) << line;
}

} // namespace
} // namespace Corvane::Test
