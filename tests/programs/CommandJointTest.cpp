/*
 * Checks a joint motion step from its XML element to the last interpolated cycle. Reading either
 * fills m_Target from the coordinates or keeps a variable name, which is looked up when the target
 * is asked for. The stepping tests build the command directly and call Interpolate cycle by cycle
 * on one RobotState, which is both the current position and the output. A result of -1 means the
 * motion goes on; otherwise the call returns m_Successor[0]. The joint offset belongs to the
 * fixture, and the command works on it through a pointer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "MotionCommandFixture.h"
#include "programs/CommandJoint.h"

namespace Corvane::Programs {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Test::Joints;
using Test::TakeLogTexts;

class CommandJointTest : public Test::MotionCommandFixture<CommandJoint> {
protected:
    // Stores a position variable under the given name. The fixed TCP translation of 1, 2, 3 lets a
    // test see that the Cartesian part comes back along with the joints.
    void StorePosition(std::string const& name, std::array<float, 9> const& joints)
    {
        DataTypes::RobotState state;
        std::copy(joints.begin(), joints.end(), state.jointSetPoints);
        state.tcp.SetTranslation(1.0f, 2.0f, 3.0f);
        StoreVariable(name, state);
    }
};

namespace {

TEST_F(CommandJointTest, ReadsANumericalElement)
{
    auto const command = Read(R"(<Joint Nr="3" Source="numerical" velPercent="40" acc="60" smooth="10"
        AbortCondition="GI1" a1="1" a2="2" a3="3" a4="4" a5="5" a6="6" e1="7" e2="8" e3="9"/>)");

    EXPECT_TRUE(command->m_Valid);
    EXPECT_EQ(command->m_Type, Command::JOINT);
    EXPECT_EQ(command->m_Name, "CommandJoint");
    EXPECT_EQ(command->m_VelPercent, 40.0f);
    EXPECT_EQ(command->m_Acceleration, 60.0f);
    EXPECT_EQ(command->m_Smooth, 10.0f);
    EXPECT_EQ(command->m_Velocity, 10.0f); // not read, the command default
    EXPECT_EQ(command->m_AbortCondition, "GI1");
    // One array holds all nine axes: a1 to a6 at index 0 to 5, e1 to e3 at 6 to 8.
    EXPECT_THAT(Joints(command->m_Target), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ElementsAre("   Nr. 3: Joint 1.0 2.0 3.0 4.0 5.0 6.0  ExtJoints 7.0 8.0 9.0  with vel 40.0%, acc 60.0%, "
                            "smooth 10.0%, abortcond GI1"));
    EXPECT_FALSE(command->IsCombinable());
    EXPECT_EQ(command->ToString(),
              "Command Joint 1.0 2.0 3.0 4.0 5.0 6.0 Ext 7.0 8.0 9.0 - Pre: -42 - Succ: -2 -2 -2");
}

TEST_F(CommandJointTest, ReadsDefaultsAndTheVariableSource)
{
    // Source, acc and smooth are left out and fall back to numerical, 50 and 20. velPercent has no
    // such fallback: without it the element is refused.
    auto const defaults = Read(R"(<Joint velPercent="40" AbortCondition="false" a1="0" a2="0" a3="0" a4="0" a5="0"
        a6="0" e1="0" e2="0" e3="0"/>)");
    EXPECT_TRUE(defaults->m_Valid);
    EXPECT_EQ(defaults->m_Source, "numerical");
    EXPECT_EQ(defaults->m_Acceleration, 50.0f);
    EXPECT_EQ(defaults->m_Smooth, 20.0f);
    EXPECT_THAT(Joints(defaults->m_Target), ::testing::Each(0.0f));

    // Source and variable name are stored in lower case, so the spelling in the element does not
    // matter.
    auto const variable = Read(R"(<Joint Nr="4" Source="VARIABLE" VariableName="Pick1" velPercent="25"
        AbortCondition="false"/>)");
    EXPECT_TRUE(variable->m_Valid);
    EXPECT_EQ(variable->m_Source, "variable");
    EXPECT_EQ(variable->m_VariableName, "pick1");
    // The first Read logged a line as well, hence back(). Taking the lines also empties the log
    // for the quiet read below.
    EXPECT_THAT(TakeLogTexts(Logging::INFO).back(),
                "   Nr. 4: JointbyVar pick1 with vel 25.0%, acc 50.0%, smooth 20.0%, abortcond false");

    Read(R"(<Joint velPercent="40" AbortCondition="false" Source="variable" VariableName="p"/>)", true);
    EXPECT_TRUE(TakeLogTexts(Logging::INFO).empty());
}

TEST_F(CommandJointTest, RefusesTargetsNobodyWroteAndPercentagesBeyondTheLimits)
{
    std::string const all = R"(a1="0" a2="0" a3="0" a4="0" a5="0" a6="0" e1="0" e2="0" e3="0")";
    struct Case {
        std::string xml;
        char const* error; // nullptr: valid
    };
    // Both percentages must be above 0 and at most 100, so 100 passes and 100.5 does not. Of
    // several missing coordinates only the first is named: with a2 and a3 absent, the error speaks
    // of a2.
    std::vector<Case> const cases = {
        {R"(<Joint velPercent="40" AbortCondition="false" a1="0" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0"/>)",
         "Could not read CommandJoint, attribute 'a2' is missing"},
        {R"(<Joint velPercent="40" AbortCondition="false" a1="0" a2="x" a3="0" a4="0" a5="60" a6="0" e1="0" e2="0"
            e3="0"/>)",
         "Could not read CommandJoint, attribute 'a2' is not a number"},
        {R"(<Joint velPercent="40" AbortCondition="false" a1="nan" a2="0" a3="0" a4="0" a5="0" a6="0" e1="0" e2="0"
            e3="0"/>)",
         "Could not read CommandJoint, attribute 'a1' is not a number"},
        {R"(<Joint velPercent="40" acc="1e30" AbortCondition="false" )" + all + "/>",
         "Could not read CommandJoint, attribute 'acc' must be greater than 0 and at most 100"},
        {R"(<Joint velPercent="40" acc="0" AbortCondition="false" )" + all + "/>",
         "Could not read CommandJoint, attribute 'acc' must be greater than 0 and at most 100"},
        {R"(<Joint velPercent="40" acc="-5" AbortCondition="false" )" + all + "/>",
         "Could not read CommandJoint, attribute 'acc' must be greater than 0 and at most 100"},
        {R"(<Joint velPercent="100.5" AbortCondition="false" )" + all + "/>",
         "Could not read CommandJoint, attribute 'velPercent' must be greater than 0 and at most 100"},
        {R"(<Joint velPercent="100" acc="100" AbortCondition="false" )" + all + "/>", nullptr},
        // A variable target has no coordinates of its own.
        {R"(<Joint velPercent="40" acc="1e30" AbortCondition="false" Source="variable" VariableName="p"/>)",
         "Could not read CommandJoint, attribute 'acc' must be greater than 0 and at most 100"},
        {R"(<Joint velPercent="40" AbortCondition="false" Source="variable" VariableName="p"/>)", nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        auto const command = Read(c.xml);
        EXPECT_EQ(command->m_Valid, c.error == nullptr);
        // Taking the errors in each round keeps them out of the next one. ElementsAre also demands
        // that a refusal leaves exactly one line.
        std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
        if (c.error != nullptr) {
            EXPECT_THAT(errors, ElementsAre(c.error));
        } else {
            EXPECT_THAT(errors, ::testing::IsEmpty());
        }
    }
}

// Every refused element, with the error line it leaves (none for a variable
// source without its name).
TEST_F(CommandJointTest, RefusesUnusableElements)
{
    struct Case {
        char const* xml;
        std::vector<std::string> errors;
    };
    // An element with several defects reports just one, so the cases also fix the order of the
    // checks. velPercent comes before the coordinates, and an unreadable coordinate before an
    // absent one: a3="inf" is named although a1 is missing too. An absent velPercent gets the same
    // error as 0 or -5.
    std::vector<Case> const cases = {
        {R"(<Joint velPercent="40" a1="1"/>)", {"Could not read CommandJoint, incomplete arguments"}},
        {R"(<Joint velPercent="40" Source="numeric" AbortCondition="false"/>)",
         {"ERROR: could not read Joint cmd, wrong source type!"}},
        {R"(<Joint velPercent="40" Source="Variable" AbortCondition="false"/>)", {}},
        {R"(<Joint AbortCondition="false" a1="10"/>)",
         {"Could not read CommandJoint, attribute 'velPercent' must be greater than 0"}},
        {R"(<Joint velPercent="0" AbortCondition="false"/>)",
         {"Could not read CommandJoint, attribute 'velPercent' must be greater than 0"}},
        {R"(<Joint velPercent="-5" Source="variable" VariableName="p" AbortCondition="false"/>)",
         {"Could not read CommandJoint, attribute 'velPercent' must be greater than 0"}},
        {R"(<Joint velPercent="nan" AbortCondition="false"/>)",
         {"Could not read CommandJoint, attribute 'velPercent' is not a number"}},
        {R"(<Joint velPercent="40" a3="inf" AbortCondition="false"/>)",
         {"Could not read CommandJoint, attribute 'a3' is not a number"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_FALSE(Read(c.xml)->m_Valid);
        EXPECT_EQ(TakeLogTexts(Logging::ERROR), c.errors);
    }
}

TEST_F(CommandJointTest, TargetDropsJointsTheRobotDoesNotHave)
{
    auto const command = Read(R"(<Joint velPercent="40" acc="60" smooth="10" AbortCondition="false"
        a1="1" a2="2" a3="3" a4="4" a5="5" a6="6" e1="7" e2="8" e3="9"/>)");
    // With four robot joints and no external ones, a5, a6 and e1 to e3 must come out as 0.
    command->m_NrRobotJoints = 4;
    command->m_NrExternalJoints = 0;

    DataTypes::RobotState start;
    DataTypes::RobotState target;
    // The outputs start at -1, a value not expected from any of them, so one that
    // GetTargetPosition leaves unwritten shows up below.
    float velocity = -1.0f;
    float velPercent = -1.0f;
    float acceleration = -1.0f;
    float smooth = -1.0f;
    command->GetTargetPosition(&start, &target, velocity, velPercent, acceleration, smooth);

    EXPECT_THAT(Joints(target), ElementsAre(1, 2, 3, 4, 0, 0, 0, 0, 0));
    // Only the returned target is cut down; the stored one keeps the nine values that were read.
    EXPECT_THAT(Joints(command->m_Target), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(velocity, 10.0f);
    EXPECT_EQ(velPercent, 40.0f);
    EXPECT_EQ(acceleration, 60.0f);
    EXPECT_EQ(smooth, 10.0f);
}

TEST_F(CommandJointTest, VariableTargetIsTheWholeVariable)
{
    auto const command = Read(R"(<Joint Source="variable" VariableName="Pick" velPercent="40" AbortCondition="false"/>)");
    // Loading does not check that the variable exists. The lookup waits until the target is asked
    // for, so a program can still create the variable before it reaches this step.
    try {
        Target(*command);
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Command: Could not find variable \"pick\"!");
    }

    StorePosition("pick", {10, 20, 30, 40, 50, 60, 1, 2, 3});
    DataTypes::RobotState const target = Target(*command);
    EXPECT_THAT(Joints(target), ElementsAre(10, 20, 30, 40, 50, 60, 1, 2, 3));
    // Row 0, column 3 is the x translation set by StorePosition.
    EXPECT_EQ(target.tcp(0, 3), 1.0f);

    // Having no memory at all is told apart from an unknown name: runtime_error here,
    // invalid_argument above.
    command->m_Memory = nullptr;
    EXPECT_THROW(Target(*command), std::runtime_error);
}

TEST_F(CommandJointTest, AbortConditionEndsTheMotion)
{
    auto const never = Read(R"(<Joint velPercent="40" AbortCondition="false"/>)");
    auto const always = Read(R"(<Joint velPercent="40" AbortCondition="true"/>)");
    auto const bad = Read(R"(<Joint velPercent="40" AbortCondition="(("/>)");
    always->m_Successor[0] = 7;
    DataTypes::RobotState state;
    // -1 means no abort, so the motion goes on. A true condition returns the successor, here 7,
    // before the target is reached. The malformed one could be read and throws only when it is
    // evaluated.
    EXPECT_EQ(never->InterpolateLogic(4, 100.0f, &state), -1);
    EXPECT_EQ(always->InterpolateLogic(4, 100.0f, &state), 7);
    EXPECT_ANY_THROW(bad->InterpolateLogic(4, 100.0f, &state));
}

TEST_F(CommandJointTest, InterpolateMovesAllJointsTogetherToTheTarget)
{
    CommandJoint command(&m_JointOffset, &m_CartOffset, {10.2f, -5, 0, 0, 0, 0, 0, 0, 0});
    command.m_VelPercent = 50.0f;
    command.m_Successor[0] = 3;
    double const maxima[9] = {100, 100, 100, 100, 100, 100, 0, 100, 100};
    command.InitJointMaxVelocities(maxima);
    // Set after construction and still effective, because the command was given a pointer to the
    // offset. Joint 1 therefore travels to 10.2 + 5 = 15.2 degrees.
    m_JointOffset[0] = 5.0f;

    DataTypes::RobotState state;
    state.jointSetPoints[6] = 4.0f; // no maximum: it jumps on the last step
    int result = command.Interpolate(10, 100.0f, &state);
    EXPECT_EQ(result, -1);
    // The leading joint goes 50 % of 100 degrees/s for 10 ms; joint 2 needs
    // 5 of joint 1's 15.2 degrees and arrives with it.
    EXPECT_FLOAT_EQ(state.jointSetPoints[0], 0.5f);
    // About -0.164 degrees. The first cycle already runs at full speed, without an acceleration
    // ramp.
    EXPECT_FLOAT_EQ(state.jointSetPoints[1], -0.5f * 5.0f / 15.2f);
    EXPECT_EQ(state.jointSetPoints[6], 4.0f);

    int cycles = 1;
    // The bound of 1000 keeps a motion that does not end from hanging the test.
    while (result == -1 && cycles < 1000) {
        result = command.Interpolate(10, 100.0f, &state);
        ++cycles;
    }
    EXPECT_EQ(result, 3);
    // 15.2 degrees at 0.5 per cycle make 30.4 cycles: 30 full steps reach 15.0, and the 31st
    // covers the last 0.2, lands on the target and returns the successor in the same call. The
    // first cycle ran before the loop, so the count starts at 1.
    EXPECT_EQ(cycles, 31);
    // The joint offset of the interpreter applies here only.
    EXPECT_THAT(Joints(state), ::testing::Pointwise(::testing::FloatNear(1e-5f),
                                                    std::vector<float>{15.2f, -5, 0, 0, 0, 0, 0, 0, 0}));
    // The finished motion has re-armed itself, so the command can be run again.
    EXPECT_TRUE(command.m_FirstCall);
}

TEST_F(CommandJointTest, InterpolateWithoutSpeedWritesNoNonNumbers)
{
    CommandJoint command(&m_JointOffset, &m_CartOffset, {10, 0, 0, 0, 0, 0, 0, 0, 0});
    command.m_VelPercent = 50.0f;
    DataTypes::RobotState state;
    // Override 0 with motion left: busy, standing still.
    EXPECT_EQ(command.Interpolate(10, 0.0f, &state), -1);
    EXPECT_THAT(Joints(state), ::testing::Each(0.0f));
    // Nothing left and no speed: the motion ends.
    state.jointSetPoints[0] = 10.0f;
    // The set point was put on the target by hand, so no distance is left; -2 is the default of
    // m_Successor[0].
    EXPECT_EQ(command.Interpolate(10, 0.0f, &state), -2);
    // Zero distance divided by zero speed would be NaN, and a NaN set point would carry over into
    // the following cycles.
    for (float value : state.jointSetPoints) {
        EXPECT_TRUE(std::isfinite(value));
    }
}

} // namespace
TEST_F(CommandJointTest, InterpolateHalvesTheSpeedWithTheOverride)
{
    CommandJoint command(&m_JointOffset, &m_CartOffset, {10, 0, 0, 0, 0, 0, 0, 0, 0});
    command.m_VelPercent = 50.0f;
    double const maxima[9] = {100, 100, 100, 100, 100, 100, 100, 100, 100};
    command.InitJointMaxVelocities(maxima);
    DataTypes::RobotState state;
    ASSERT_EQ(command.Interpolate(10, 100.0f, &state), -1);
    EXPECT_FLOAT_EQ(state.jointSetPoints[0], 0.5f);
    // The override counts anew in each call: half of 50 % of 100 degrees/s is 25 degrees/s, or
    // 0.25 degrees in 10 ms, added to the 0.5 already covered.
    ASSERT_EQ(command.Interpolate(10, 50.0f, &state), -1);
    EXPECT_FLOAT_EQ(state.jointSetPoints[0], 0.75f);
}

} // namespace Corvane::Programs

} // namespace
