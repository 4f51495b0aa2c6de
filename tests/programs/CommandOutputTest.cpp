/*
 * Tests commands that write outputs, gripper values or an axis velocity into the robot state and
 * finish in a single call. Reading the XML turns channel and joint numbers into array entries, and
 * Interpolate then writes to the given state and returns the successor. Several tests preset the
 * state or check neighbouring entries, so that a missing or misplaced write shows. What is logged,
 * and whether a quiet load silences it, differs between the commands and is checked as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "foundation/RobotState.h"
#include "programs/CommandDIO.h"
#include "programs/CommandGripper.h"
#include "programs/CommandSetVelocity.h"

namespace Corvane::Programs {
namespace {

using Test::LogLine;
using Test::ReadCommand;
using Test::TakeLogLines;

TEST(CommandDIOTest, ChannelPrefixAndStateDecideWhatIsWritten)
{
    struct Case {
        char const* channel;
        char const* state;
        bool global;
        int entry;
        bool value;
    };
    // Channel numbers count from 1 in the XML and from 0 in the arrays, so DOut64 is entry 63.
    // GSIG5 falls back to a digital output, and the letters after DOut7 are ignored. The state is
    // on for "True" and "true" but off for "TRUE", "1" and "on".
    std::vector<Case> const cases = {
        {"DOut1", "True", false, 0, true},  {"gsig100", "true", true, 99, true},
        {"GSig1", "True", true, 0, true},   {"GSIG5", "true", false, 4, true}, // prefix not exactly GSig/gsig
        {"DOut7abc", "true", false, 6, true}, {"DOut64", "TRUE", false, 63, false},
        {"DOut2", "1", false, 1, false},    {"DOut2", "on", false, 1, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " " + c.state);
        std::string const xml = std::string(R"(<Output Nr="3" Channel=")") + c.channel + R"(" State=")" + c.state + R"("/>)";
        CommandDIO command = ReadCommand<CommandDIO>(xml, true);
        ASSERT_TRUE(command.m_Valid);
        EXPECT_EQ(command.m_GlobalSignal, c.global);
        EXPECT_EQ(command.m_Channel, c.entry);
        command.m_Successor[0] = 5;
        DataTypes::RobotState state;
        bool* target = c.global ? state.globalSignals : state.digitalOutputs;
        // Starts from the opposite value, so the check below fails if nothing is written.
        target[c.entry] = !c.value;
        EXPECT_EQ(command.Interpolate(4, 100.0f, &state), 5);
        EXPECT_EQ(target[c.entry], c.value);
    }
}

TEST(CommandDIOTest, UnreadableOrOutOfRangeChannelsAreInvalid)
{
    // Digital outputs run from 1 to 64 and global signals from 1 to 100. The list holds the
    // numbers just outside both ranges, names without a readable number, a negative one and one
    // too large for a 32-bit int.
    for (char const* channel : {"DOut", "DOutx", "DOut0", "DOut65", "GSig0", "GSig101", "gsig-3", "DOut99999999999"}) {
        SCOPED_TRACE(channel);
        TakeLogLines();
        std::string const xml = std::string(R"(<Output Channel=")") + channel + R"(" State="true"/>)";
        CommandDIO const command = ReadCommand<CommandDIO>(xml);
        EXPECT_FALSE(command.m_Valid);
        auto const lines = TakeLogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, Logging::ERROR);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // tests for the prefix. The rest of the message is left open and printed on failure.
        EXPECT_EQ(lines[0].second.rfind("Error: could not read Digital-Out command: ", 0), 0u) << lines[0].second;
    }
    TakeLogLines();
    EXPECT_FALSE(ReadCommand<CommandDIO>(R"(<Output Channel="DOut1"/>)").m_Valid);
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{{Logging::ERROR, "Could not read CommandDIO, incomplete arguments"}}));
}

TEST(CommandDIOTest, OnTheFlyChannelOutsideTheStateIsNotWritten)
{
    DataTypes::RobotState state;
    DataTypes::RobotState const before = state;
    // The constructor takes the zero-based entry as it is, so 64 is the first one past the end.
    // Interpolate has to skip the write, which would touch memory outside the array, and still go
    // on to the successor.
    for (int channel : {-1, 64, 1000}) {
        CommandDIO command(channel, true, false);
        command.m_Successor[0] = 2;
        EXPECT_EQ(command.Interpolate(4, 100.0f, &state), 2);
    }
    for (int i = 0; i < DataTypes::RobotState::DIGITAL_IO_COUNT; ++i) {
        EXPECT_EQ(state.digitalOutputs[i], before.digitalOutputs[i]);
    }
    for (int i = 0; i < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT; ++i) {
        EXPECT_FALSE(state.globalSignals[i]);
    }
}

TEST(CommandDIOTest, LogAndTextLines)
{
    TakeLogLines();
    CommandDIO command = ReadCommand<CommandDIO>(R"(<Output Nr="4" Channel="GSig12" State="true"/>)");
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{{Logging::INFO, "   Nr. 4: GSig channel 11 state 1"}}));
    command.m_Pre = 1;
    command.m_Successor[0] = 3;
    EXPECT_EQ(command.ToString(), "Command GSig 11 to 1 - Pre: 1 - Succ: 3 -2 -2");
    EXPECT_EQ(CommandDIO(2, false, false).ToString(), "Command DIO 2 to 0 - Pre: -42 - Succ: -2 -2 -2");
}

TEST(CommandGripperTest, PositionIsClampedAndAllThreeValuesWritten)
{
    struct Case {
        char const* xml;
        float value;
    };
    // Positions are held within 0 to 100, and a missing or unreadable one becomes 0 without making
    // the command invalid.
    std::vector<Case> const cases = {
        {R"(<Gripper Nr="1" Position="150"/>)", 100.0f},
        {R"(<Gripper Nr="1" Position="-5"/>)", 0.0f},
        {R"(<Gripper Nr="1" Position="42.5"/>)", 42.5f},
        {R"(<Gripper Nr="1"/>)", 0.0f},
        {R"(<Gripper Nr="1" Position="abc"/>)", 0.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        TakeLogLines();
        CommandGripper command = ReadCommand<CommandGripper>(c.xml, true);
        EXPECT_TRUE(command.m_Valid);
        EXPECT_FLOAT_EQ(command.m_GripperValues[0], c.value);
        // Written on quiet loads too.
        EXPECT_EQ(TakeLogLines().size(), 1u);
        DataTypes::RobotState state;
        // The 7s must be gone afterwards: the command writes three values, and the element sets
        // just the first, leaving the others at 0.
        state.gripperValues[1] = 7.0f;
        state.gripperValues[2] = 7.0f;
        command.m_Successor[0] = 9;
        EXPECT_EQ(command.Interpolate(4, 100.0f, &state), 9);
        EXPECT_FLOAT_EQ(state.gripperValues[0], c.value);
        EXPECT_FLOAT_EQ(state.gripperValues[1], 0.0f);
        EXPECT_FLOAT_EQ(state.gripperValues[2], 0.0f);
    }
    // On-the-fly values are kept as given.
    CommandGripper const onTheFly(120.0f, 2.0f, 3.0f);
    EXPECT_FLOAT_EQ(onTheFly.m_GripperValues[0], 120.0f);
    EXPECT_EQ(onTheFly.ToString(), "Command Gripper position: 120.000000 2.000000 3.000000 - Pre: -42 - Succ: -2 -2 -2");
}

TEST(CommandSetVelocityTest, ReadsAndChecksTheAxis)
{
    struct Case {
        char const* xml;
        bool valid;
        std::vector<LogLine> log;
    };
    // Joint is the zero-based number of an external axis, valid from 0 to 2. A bad joint number
    // gives just an error line, while a missing Nr or an unreadable Vel makes the command invalid
    // with its info line still logged; for "fast" that line shows 90.0.
    std::vector<Case> const cases = {
        {R"(<SetVel Nr="2" Joint="1" Vel="-12.5" Acc="3"/>)", true,
         {{Logging::INFO, "   Nr. 2: SetVelocity joint 1 vel -12.5 acc 3.0"}}},
        {R"(<SetVel Nr="2" Joint="3" Vel="1" Acc="3"/>)", false,
         {{Logging::ERROR, "Error: Could not read SetVelocity command: invalid joint number"}}},
        {R"(<SetVel Nr="2" Joint="-1" Vel="1" Acc="3"/>)", false,
         {{Logging::ERROR, "Error: Could not read SetVelocity command: invalid joint number"}}},
        // Missing "Nr": invalid without an error line, the info line still written.
        {R"(<SetVel Joint="0" Vel="1" Acc="3"/>)", false, {{Logging::INFO, "   Nr. 0: SetVelocity joint 0 vel 1.0 acc 3.0"}}},
        {R"(<SetVel Nr="2" Joint="0" Vel="fast" Acc="3"/>)", false,
         {{Logging::INFO, "   Nr. 2: SetVelocity joint 0 vel 90.0 acc 3.0"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        TakeLogLines();
        CommandSetVelocity const command = ReadCommand<CommandSetVelocity>(c.xml);
        EXPECT_EQ(command.m_Valid, c.valid);
        EXPECT_EQ(TakeLogLines(), c.log);
    }
    TakeLogLines();
    EXPECT_TRUE(ReadCommand<CommandSetVelocity>(R"(<SetVel Nr="2" Joint="2" Vel="1" Acc="3"/>)", true).m_Valid);
    // Unlike the gripper, this command stays silent on a quiet load.
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST(CommandSetVelocityTest, VelocityIsHeldWithinTheAxisMaximum)
{
    struct Case {
        float vel;
        float written;
    };
    for (auto const& c : {Case{500.0f, 100.0f}, Case{-500.0f, -100.0f}, Case{-40.0f, -40.0f}}) {
        CommandSetVelocity command;
        command.m_Axis = 1;
        command.m_OriVelocity = c.vel;
        // Axis 1 is the second external axis, entry 6 + 1 = 7. With a maximum of 100, 500 becomes
        // 100 and -500 becomes -100, while -40 is within the limits and stays as it is.
        command.m_JointMaxVelocity[7] = 100.0f;
        command.m_Successor[0] = 4;
        DataTypes::RobotState state;
        EXPECT_EQ(command.Interpolate(4, 100.0f, &state), 4);
        EXPECT_FLOAT_EQ(state.jointSetPointVelocities[7], c.written);
        EXPECT_FLOAT_EQ(state.jointSetPointVelocities[6], 0.0f);
        EXPECT_FLOAT_EQ(state.jointSetPointVelocities[8], 0.0f);
        // The logic step of the path only continues.
        DataTypes::RobotState untouched;
        EXPECT_EQ(command.InterpolateLogic(4, 100.0f, &untouched), 4);
        EXPECT_FLOAT_EQ(untouched.jointSetPointVelocities[7], 0.0f);
    }
    CommandSetVelocity command;
    command.m_Axis = 2;
    command.m_OriVelocity = 1.5f;
    command.m_Acceleration = 2.0f;
    // The zero-based axis 2 is shown as E3, counted from 1.
    EXPECT_EQ(command.ToString(), "Command SetVelocity: E3 to 1.5 units/s, accel 2.000000 - Pre: -42 - Succ: -2 -2 -2");
}

} // namespace
} // namespace Corvane::Programs
