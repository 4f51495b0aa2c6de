/*
 * Checks the text of the STATUS line that StatusBuilder makes from a robot state and a context.
 * One test compares a whole line, which pins the order of the fields and their decimals. The table
 * tests build a line per row and cut out the field between two neighbouring keywords, so a row
 * states only what it changes. The last test looks at a line too long for the builder's buffer.
 */
#include "cri/StatusBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace Corvane::Test {
namespace {

using Cri::StatusBuilder;

std::string Build(DataTypes::RobotState const& state, StatusBuilder::Context const& context)
{
    StatusBuilder builder;
    builder.Build(state, context);
    // Copied into a string of its own, because the builder and its buffer are gone once this
    // returns.
    return std::string(builder.Line());
}

// The text between "<keyword> " and the next keyword.
std::string Field(std::string const& line, std::string const& keyword, std::string const& next)
{
    auto const begin = line.find(" " + keyword + " ");
    auto const end = line.find(" " + next + " ", begin + 1);
    // The ASSERT macros need a function returning void, so a missing keyword is recorded here
    // without ending the test.
    EXPECT_NE(begin, std::string::npos) << keyword;
    EXPECT_NE(end, std::string::npos) << next;
    // Skips the keyword and the space on each side of it. In " DIN 11 DOUT " begin is 0, start is
    // 5 and end is 7, which gives "11".
    auto const start = begin + keyword.size() + 2;
    return line.substr(start, end - start);
}

TEST(StatusBuilderTest, WritesEveryFieldInItsPlace)
{
    DataTypes::RobotState state;
    // Set points and positions get different values and signs, so a line that mixed up the two
    // arrays would not match.
    for (int i = 0; i < 9; ++i) {
        state.jointSetPoints[i] = static_cast<float>(i + 1);
        state.jointPositions[i] = -0.5F * static_cast<float>(i + 1);
        state.currents[i] = 100 + i;
    }
    // The gripper values follow the nine joints in the set points; the tool positions take the
    // same three places in POSJOINTCURRENT.
    state.gripperValues[0] = 10.0F;
    state.gripperValues[1] = 11.0F;
    state.gripperValues[2] = 12.0F;
    state.toolPositions[0] = 20.0F;
    state.toolPositions[1] = 21.0F;
    state.toolPositions[2] = 22.0F;
    state.tcp.SetTranslation(100.5F, -20.0F, 3.0F);
    state.A = 1.25F;
    state.B = -2.5F;
    state.C = 90.0F;
    state.override = 75.0F;
    // Each input is one bit of a hexadecimal mask: 0 and 4 give 1 + 16, written as 11. Output 63
    // is the top bit of its mask.
    state.digitalInputs[0] = true;
    state.digitalInputs[4] = true;
    state.digitalOutputs[63] = true;
    state.eStop = 3;
    state.supplyVoltage = 24000;
    state.currentTotal = 1500;
    state.errorText = "Joint 2: Over Temp";
    state.errorCodes[0] = 1U;
    // Error codes are written as signed numbers, so the top bit alone comes out as -2147483648.
    state.errorCodes[15] = 0x80000000U;
    state.kinematicState = 13;
    // Exactly halfway between two values of one decimal; the expected 12.2 is the tie rounded to
    // the even digit.
    state.cartSpeed = 12.25F;

    StatusBuilder::Context context;
    context.motionType = 1;
    context.opModesActive = true;
    context.opMode = 1;
    // GSIG is the high word in hexadecimal followed directly by the low word, without padding: 1
    // and ab give 1ab.
    context.signalsLow = 0xabU;
    context.signalsHigh = 0x1U;
    context.frameName = "table";
    context.framePosition = {1.0F, 2.0F, 3.0F};
    context.frameAbc = {4.0F, 5.0F, 6.5F};

    EXPECT_EQ(Build(state, context),
              "STATUS MODE cartbase POSJOINTSETPOINT 1.00 2.00 3.00 4.00 5.00 6.00 7.00 8.00 9.00 10.00 11.00 12.00 "
              "0.0 0.0 0.0 0.0 POSJOINTCURRENT -0.50 -1.00 -1.50 -2.00 -2.50 -3.00 -3.50 -4.00 -4.50 20.00 21.00 "
              "22.00 0.0 0.0 0.0 0.0 POSCARTROBOT 100.5 -20.0 3.0 1.25 -2.50 90.00 POSCARTPLATTFORM 0.0 0.0 0.0 "
              "OVERRIDE 75.0 DIN 11 DOUT 8000000000000000 ESTOP 3 SUPPLY 24000 CURRENTALL 1500 CURRENTJOINTS 100 101 "
              "102 103 104 105 106 107 108 0 0 0 0 0 0 0 ERROR Joint 2: Over Temp 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
              "-2147483648 KINSTATE 13 OPMODE 1 CARTSPEED 12.2 GSIG 1ab FRAMEROBOT table 1.0 2.0 3.0 4.00 5.00 6.50");
}

// External axes are read from the seventh joint value on and written right behind the robot axes;
// the places they came from become zero unless another external axis lands there.
TEST(StatusBuilderTest, PlacesExternalAxesBehindTheRobotAxes)
{
    struct Case {
        int robotAxes;
        int externalAxes;
        char const* setPoints;
    };
    // The values 1 to 9 name the place each one came from. With 4 + 1 axes the 7 moves to the
    // fifth place and leaves 0.00 in the seventh, while 6 stays. With 5 + 3 the 7, 8 and 9 each
    // move up one place, so only the ninth is left at zero. Six robot axes need no move.
    Case const cases[] = {
        {6, 0, "1.00 2.00 3.00 4.00 5.00 6.00 7.00 8.00 9.00"},
        {6, 3, "1.00 2.00 3.00 4.00 5.00 6.00 7.00 8.00 9.00"},
        {4, 1, "1.00 2.00 3.00 4.00 7.00 6.00 0.00 8.00 9.00"},
        {4, 2, "1.00 2.00 3.00 4.00 7.00 8.00 0.00 0.00 9.00"},
        {5, 3, "1.00 2.00 3.00 4.00 5.00 7.00 8.00 9.00 0.00"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.robotAxes << " + " << c.externalAxes);
        DataTypes::RobotState state;
        for (int i = 0; i < 9; ++i) {
            state.jointSetPoints[i] = static_cast<float>(i + 1);
            state.jointPositions[i] = static_cast<float>(i + 1);
        }
        StatusBuilder::Context context;
        context.robotAxisCount = c.robotAxes;
        context.externalAxisCount = c.externalAxes;
        std::string const line = Build(state, context);
        // The three gripper or tool values and the four fixed zeros follow the joints and are not
        // touched by the move.
        EXPECT_EQ(Field(line, "POSJOINTSETPOINT", "POSJOINTCURRENT"), std::string(c.setPoints) + " 0.00 0.00 0.00 0.0 0.0 0.0 0.0");
        EXPECT_EQ(Field(line, "POSJOINTCURRENT", "POSCARTROBOT"), std::string(c.setPoints) + " 0.00 0.00 0.00 0.0 0.0 0.0 0.0");
    }
}

TEST(StatusBuilderTest, MasksModesAndTexts)
{
    struct Case {
        char const* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(DataTypes::RobotState&, StatusBuilder::Context&);
        char const* keyword;
        // Has to be the keyword that directly follows in the line, or the cut text would take in
        // other fields.
        char const* next;
        char const* expected;
    };
    // An operation mode is shown only while modes are active and it is 0, 1 or 2; otherwise the
    // field is -1. A motion type without a name of its own reads as joint. An empty error text
    // keeps its place, so its row expects a leading space before the codes.
    Case const cases[] = {
        {"no input", [](auto&, auto&) {}, "DIN", "DOUT", "0"},
        {"input 0", [](auto& s, auto&) { s.digitalInputs[0] = true; }, "DIN", "DOUT", "1"},
        {"input 63", [](auto& s, auto&) { s.digitalInputs[63] = true; }, "DIN", "DOUT", "8000000000000000"},
        {"output 32", [](auto& s, auto&) { s.digitalOutputs[32] = true; }, "DOUT", "ESTOP", "100000000"},
        {"no signal", [](auto&, auto&) {}, "GSIG", "FRAMEROBOT", "00"},
        {"signal 0", [](auto&, auto& c) { c.signalsLow = 1; }, "GSIG", "FRAMEROBOT", "01"},
        {"signal 64", [](auto&, auto& c) { c.signalsHigh = 1; }, "GSIG", "FRAMEROBOT", "10"},
        {"modes off", [](auto&, auto& c) { c.opMode = 1; }, "OPMODE", "CARTSPEED", "-1"},
        {"mode 2", [](auto&, auto& c) { c.opModesActive = true; c.opMode = 2; }, "OPMODE", "CARTSPEED", "2"},
        {"mode 0", [](auto&, auto& c) { c.opModesActive = true; }, "OPMODE", "CARTSPEED", "0"},
        {"mode 3", [](auto&, auto& c) { c.opModesActive = true; c.opMode = 3; }, "OPMODE", "CARTSPEED", "-1"},
        {"default text", [](auto&, auto&) {}, "ERROR", "KINSTATE", "n/a 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"empty text", [](auto& s, auto&) { s.errorText.clear(); }, "ERROR", "KINSTATE",
         " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"tool motion", [](auto&, auto& c) { c.motionType = 2; }, "MODE", "POSJOINTSETPOINT", "carttool"},
        {"platform", [](auto&, auto& c) { c.motionType = 3; }, "MODE", "POSJOINTSETPOINT", "platform"},
        {"unknown motion", [](auto&, auto& c) { c.motionType = 7; }, "MODE", "POSJOINTSETPOINT", "joint"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // State and context are new for each row, so no change carries over to the next.
        DataTypes::RobotState state;
        StatusBuilder::Context context;
        c.change(state, context);
        // Field looks for a space before the keyword; the one added in front would let it find a
        // keyword at the very start too.
        EXPECT_EQ(Field(std::string(" ").append(Build(state, context)), c.keyword, c.next), c.expected);
    }
}

TEST(StatusBuilderTest, CutsAnOverlongLineToTheBufferAndReportsTheLengthNeeded)
{
    DataTypes::RobotState state;
    StatusBuilder builder;
    int const normal = builder.Build(state, {});
    state.errorText = std::string(3000, 'x');
    int const needed = builder.Build(state, {});
    // Build returns the full length even when the line is cut. The 3000 characters replace the
    // default "n/a", so the line needs 2997 more than before.
    EXPECT_EQ(needed, normal + 2997);
    // One place in the buffer is not part of the line, so the longest line is one character
    // shorter than the buffer.
    EXPECT_EQ(builder.Line().size(), StatusBuilder::BUFFER_SIZE - 1);
    // The cut takes the end of the line; its beginning stays readable.
    EXPECT_EQ(builder.Line().substr(0, 12), "STATUS MODE ");
}

} // namespace
} // namespace Corvane::Test
