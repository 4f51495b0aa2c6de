/*
 * Tests a linear motion command from its XML element to its last interpolation step. Read builds a
 * command from an element, Target computes where it would go, and Interpolate or InterpolateLogic
 * advance it by one cycle per call, where -1 means carry on and another value is the next command.
 * The fixture holds the stored frames, tool pose, variables and user offsets that a command draws
 * on. Elements refused at loading show in m_Valid and the error log, while an unknown frame or
 * variable shows as an exception once the target is computed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "MotionCommandFixture.h"
#include "foundation/UserFrame.h"
#include "programs/CommandLinear.h"
#include "programs/UserFrameNotFoundException.h"

namespace Corvane::Programs {
namespace {

using DataTypes::Vector3;
using ::testing::ElementsAre;
using Test::IsPose;
using Test::TakeLogTexts;

class CommandLinearTest : public Test::MotionCommandFixture<CommandLinear> {
protected:
    // The third point (99, 0, 0) lies on the negative base x side, so the frame's y axis is base
    // -x and its z axis stays up. The frame is thus a turn of 90 degrees about z, which is where
    // the 90 in the expected A angles comes from.
    void SetUp() override
    {
        // Origin (100, 0, 0); its x axis is the base y axis.
        DefineUserFrame("Table", DataTypes::UserFrame({100, 0, 0}, {100, 1, 0}, {99, 0, 0}));
        MotionCommandFixture::SetUp();
    }
};

namespace {

TEST_F(CommandLinearTest, ReadsBothSources)
{
    auto const numerical = Read(R"(<Linear Nr="2" x="300" y="-20" z="400" a="10" b="20" c="30" e1="1" e2="2" e3="3"
        vel="250" acc="40" smooth="15" AbortCondition="false" UserFrame="Table"/>)");
    EXPECT_TRUE(numerical->m_Valid);
    EXPECT_EQ(numerical->m_Type, Command::CARTESIAN);
    EXPECT_EQ(numerical->m_Name, "CommandLinear");
    EXPECT_EQ(numerical->m_UserFrame, "Table");
    EXPECT_EQ(numerical->m_Velocity, 250.0f);
    EXPECT_EQ(numerical->m_VelPercent, 30.0f); // not read, the command default
    EXPECT_EQ(numerical->m_Acceleration, 40.0f);
    EXPECT_EQ(numerical->m_Smooth, 15.0f);
    EXPECT_THAT(numerical->m_Target.tcp, IsPose(Vector3{300, -20, 400}, Vector3{10, 20, 30}));
    // The external axes follow the six robot joints in the array, so e1, e2 and e3 are entries 6
    // to 8.
    EXPECT_THAT(std::vector<float>(numerical->m_Target.jointSetPoints + 6, numerical->m_Target.jointSetPoints + 9),
                ElementsAre(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(numerical->ToString(), "Command Linear Pos 300.0 -20.0 400.0 Ori 10.0 20.0 30.0 Ext 1.0 2.0 3.0 - Pre: "
                                     "-42 - Succ: -2 -2 -2");

    // A variable element needs no coordinates. Its variable name is stored in lower case, while
    // the frame name above kept its capital, and a smooth left out reads as 0.
    auto const variable = Read(R"(<Linear Nr="5" Source="Variable" VariableName="Place" vel="100" acc="20"
        AbortCondition="false" UserFrame=""/>)");
    EXPECT_TRUE(variable->m_Valid);
    EXPECT_EQ(variable->m_VariableName, "place");
    EXPECT_EQ(variable->m_UserFrame, "#base");
    EXPECT_EQ(variable->m_Acceleration, 20.0f);
    EXPECT_EQ(variable->m_Smooth, 0.0f);
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ::testing::IsSupersetOf({"   Nr. 2: Linear 300.0 -20.0 400.0 -- 10.0 20.0 30.0  Ext 1.0 2.0 3.0   with "
                                         "250.0 mm/s acc 40.0%, smooth 15.0%, abortcond false",
                                         "   Nr. 5: Linear by Variable place  with 100.0 mm/s acc 20.0%, smooth 0.0%, "
                                         "abortcond false"}));
}

TEST_F(CommandLinearTest, RefusesUnusableElements)
{
    struct Case {
        char const* xml;
        bool valid;
        std::vector<std::string> errors;
    };
    // A row with several flaws still expects a single error, which fixes the order of the checks.
    // The row with y="-inf" also lacks x, z and acc, so the number check has to come before those
    // for missing coordinates and for the acceleration. Likewise a zero or absent vel is reported
    // ahead of an absent acc.
    std::vector<Case> const cases = {
        {R"(<Linear vel="10" x="1"/>)", false, {"Could not read CommandLinear, incomplete arguments"}},
        {R"(<Linear vel="10" Source="variable" VariableName="p"/>)",
         false,
         {"Could not read CommandLinear, incomplete arguments"}},
        {R"(<Linear vel="10" Source="numeric" AbortCondition="false"/>)",
         false,
         {"ERROR: could not read CommandLinear, wrong source type!"}},
        {R"(<Linear x="100" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'vel' must be greater than 0"}},
        {R"(<Linear vel="0" Source="variable" VariableName="p" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'vel' must be greater than 0"}},
        {R"(<Linear vel="10" y="-inf" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'y' is not a number"}},
        // A coordinate left out would be a target at 0; the acceleration
        // is a percentage of the robot's limits.
        {R"(<Linear vel="10" acc="50" x="1" y="2" a="0" b="0" c="0" e1="0" e2="0" e3="0" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'z' is missing"}},
        {R"(<Linear vel="10" acc="50" x="1" y="2" z="far" a="0" b="0" c="0" e1="0" e2="0" e3="0" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'z' is not a number"}},
        {R"(<Linear vel="10" acc="50" x="1" y="2" z="3" a="0" b="0" c="0" e1="0" e2="0" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'e3' is missing"}},
        {R"(<Linear vel="10" acc="1e30" Source="variable" VariableName="p" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'acc' must be greater than 0 and at most 100"}},
        {R"(<Linear vel="10" acc="0" Source="variable" VariableName="p" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'acc' must be greater than 0 and at most 100"}},
        {R"(<Linear vel="10" acc="100.01" Source="variable" VariableName="p" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'acc' must be greater than 0 and at most 100"}},
        {R"(<Linear vel="10" Source="variable" VariableName="p" AbortCondition="false"/>)",
         false,
         {"Could not read CommandLinear, attribute 'acc' must be greater than 0 and at most 100"}},
        {R"(<Linear vel="10" acc="100" Source="variable" VariableName="p" AbortCondition="false"/>)", true, {}},
        // Without its name a variable element stays in the program and fails
        // when its target is computed.
        {R"(<Linear vel="10" acc="50" Source="variable" AbortCondition="false"/>)",
         true,
         {"Could not read Linear command: Could not find attribute 'VariableName'"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(Read(c.xml)->m_Valid, c.valid);
        // The whole list is compared, so an extra error line fails the row. Taking the log here
        // also keeps one row's errors out of the next.
        EXPECT_EQ(TakeLogTexts(Logging::ERROR), c.errors);
    }
}

TEST_F(CommandLinearTest, NumericalTargetInTheBaseFrame)
{
    auto const command = Read(R"(<Linear e2="0" e3="0" acc="100" x="300" y="0" z="400" a="10" b="90" c="20" e1="5" vel="100"
        AbortCondition="false"/>)");
    DataTypes::RobotState given;
    // A marker value: a numerical target has no robot joint values of its own, so this one has to
    // come through unchanged from the given state.
    given.jointSetPoints[0] = 42.0f;
    DataTypes::RobotState const target = Target(*command, {}, given);

    // At B = 90 the axes of A and C coincide, so a rotation no longer tells the two apart. The
    // pose still matches 10, 90, 20 as a rotation, although the A field read back from it is 0 and
    // not 10.
    EXPECT_THAT(target.tcp, IsPose(Vector3{300, 0, 400}, Vector3{10, 90, 20}));
    // A, B, C come from the rotation: at B = 90 A is 0.
    EXPECT_EQ(target.A, 0.0f);
    EXPECT_NEAR(target.B, 90.0f, 1e-3f);
    EXPECT_EQ(target.jointSetPoints[6], 5.0f);
    EXPECT_EQ(target.jointSetPoints[0], 42.0f); // robot joints come from the sampling, not from here

    // Without external joints the e1 value of 5 is left out of the target, and entry 6 keeps the 0
    // of the default state.
    command->m_NrExternalJoints = 0;
    EXPECT_EQ(Target(*command).jointSetPoints[6], 0.0f);
}

TEST_F(CommandLinearTest, TargetsInUserFrames)
{
    // A stored frame, in any letter case.
    auto const table = Read(R"(<Linear a="0" b="0" c="0" e1="0" e2="0" e3="0" acc="100" x="10" y="0" z="5" vel="100" AbortCondition="false" UserFrame="TABLE"/>)");
    // x = 10 runs along the base y axis from the origin (100, 0, 0), which gives (100, 10, 5); the
    // zero orientation becomes the frame's own 90 degrees.
    EXPECT_THAT(Target(*table).tcp, IsPose(Vector3{100, 10, 5}, Vector3{90, 0, 0}));

    // "#tool" follows the tool: here its z axis points down.
    m_ToolPose.SetRotationABCDeg(0.0, 0.0, 180.0);
    m_ToolPose.SetTranslation(200.0f, 0.0f, 500.0f);
    auto const tool = Read(R"(<Linear x="0" y="0" a="0" b="0" c="0" e1="0" e2="0" e3="0" acc="100" z="50" vel="100" AbortCondition="false" UserFrame="#tool"/>)");
    // Going 50 along a z axis that points down from height 500 ends at 450, and the zero
    // orientation becomes that of the tool.
    EXPECT_THAT(Target(*tool).tcp, IsPose(Vector3{200, 0, 450}, Vector3{0, 0, 180}));

    // An unknown frame loads and fails when the target is computed.
    auto const unknown = Read(R"(<Linear x="0" y="0" z="0" a="0" b="0" c="0" e1="0" e2="0" e3="0" acc="100" vel="100" AbortCondition="false" UserFrame="Shelf"/>)");
    EXPECT_TRUE(unknown->m_Valid);
    EXPECT_THROW(Target(*unknown), UserFrameNotFoundException);

    // A command given no look-up knows only "#base" and "#tool".
    auto const base = Read(R"(<Linear y="0" z="0" a="0" b="0" c="0" e1="0" e2="0" e3="0" acc="100" x="10" vel="100" AbortCondition="false" UserFrame="#BASE"/>)");
    // The look-up can be removed after loading because it is used when the target is computed.
    // "#BASE" in capitals still resolves, while "TABLE", found by the same command at the top of
    // this test, now throws.
    base->m_UserFrames = nullptr;
    table->m_UserFrames = nullptr;
    EXPECT_THAT(Target(*base).tcp, IsPose(Vector3{10, 0, 0}, Vector3{0, 0, 0}));
    EXPECT_THROW(Target(*table), UserFrameNotFoundException);
}

TEST_F(CommandLinearTest, VariableTargetIsReadInTheUserFrame)
{
    // The pose gets just a translation and the angle goes into the A field alone, so a result of
    // 30 degrees can come from that field only.
    DataTypes::RobotState recorded;
    recorded.tcp.SetTranslation(10.0f, 0.0f, 0.0f);
    recorded.A = 30.0f; // the rotation is rebuilt from A, B, C
    recorded.jointSetPoints[0] = 7.0f;
    recorded.jointSetPoints[7] = 3.0f;
    StoreVariable("place", recorded);

    auto const base = Read(R"(<Linear acc="100" Source="variable" VariableName="Place" vel="100" AbortCondition="false"/>)");
    DataTypes::RobotState const inBase = Target(*base);
    EXPECT_THAT(inBase.tcp, IsPose(Vector3{10, 0, 0}, Vector3{30, 0, 0}));
    EXPECT_NEAR(inBase.A, 30.0f, 1e-3f);
    // Unlike a numerical target, a variable one brings its own robot joints along.
    EXPECT_EQ(inBase.jointSetPoints[0], 7.0f);
    EXPECT_EQ(inBase.jointSetPoints[7], 3.0f);

    auto const table = Read(R"(<Linear acc="100" Source="variable" VariableName="place" vel="100" AbortCondition="false"
        UserFrame="table"/>)");
    // (10, 0, 0) in the frame is (100, 10, 0) in the base, and the recorded 30 degrees add to the
    // frame's 90 because both turn about z.
    EXPECT_THAT(Target(*table).tcp, IsPose(Vector3{100, 10, 0}, Vector3{120, 0, 0}));

    auto const missing = Read(R"(<Linear acc="100" Source="variable" VariableName="nowhere" vel="100" AbortCondition="false"/>)");
    EXPECT_THROW(Target(*missing), std::invalid_argument);
}

TEST_F(CommandLinearTest, AbortCondition)
{
    auto const command = Read(R"(<Linear x="0" y="0" z="0" a="0" b="0" c="0" e1="0" e2="0" e3="0" acc="100" vel="100" AbortCondition="true"/>)");
    command->m_Successor[0] = 4;
    DataTypes::RobotState state;
    // A true condition ends the command early and yields the successor just set. The condition
    // text is evaluated again on the next call, so changing it to false below gives -1.
    EXPECT_EQ(command->InterpolateLogic(4, 100.0f, &state), 4);
    command->m_AbortCondition = "false";
    EXPECT_EQ(command->InterpolateLogic(4, 100.0f, &state), -1);
}

TEST_F(CommandLinearTest, InterpolateSpreadsTheRotationOverTheTranslation)
{
    // 100 mm at 50 mm/s last 2 s, or 200 cycles of 10 ms. One cycle therefore moves 0.5 mm and
    // turns 10 / 200 = 0.05 degrees, so both parts finish together.
    CommandLinear command(nullptr, nullptr, Vector3{100, 0, 0}, Vector3{10, 0, 0}, {0, 0, 0}, "#base");
    command.m_Velocity = 50.0f;
    command.m_Successor[0] = 9;
    DataTypes::RobotState state;

    int result = command.Interpolate(10, 100.0f, &state);
    EXPECT_THAT(state.tcp, IsPose(Vector3{0.5f, 0, 0}, Vector3{0.05f, 0, 0}));
    int cycles = 1;
    // The limit of 1000 keeps a command that does not finish from hanging the test run.
    while (result == -1 && cycles < 1000) {
        result = command.Interpolate(10, 100.0f, &state);
        ++cycles;
    }
    // 2 s of 10 ms cycles, then the call that finds nothing left.
    EXPECT_EQ(cycles, 201);
    EXPECT_EQ(result, 9);
    EXPECT_THAT(state.tcp, IsPose(Vector3{100, 0, 0}, Vector3{10, 0, 0}));
}

TEST_F(CommandLinearTest, InterpolateAddsTheUserOffsets)
{
    auto const command = Read(R"(<Linear y="0" z="0" a="0" b="0" c="0" e1="0" e2="0" e3="0" acc="100" x="10" vel="1000" AbortCondition="false"/>)");
    // The offsets are 3 mm in z, 5 degrees in C and 2 on the first external axis. They are added
    // to the absolute target (10, 0, 0), so the move has to end at (10, 0, 3) with C = 5 and e1 =
    // 2.
    m_CartOffset = {0, 0, 3, 0, 0, 5};
    m_JointOffset[6] = 2.0f;
    command->InitJointMaxVelocities(std::array<double, 9>{45, 45, 45, 45, 45, 45, 100, 100, 100}.data());
    DataTypes::RobotState state;
    int result = -1;
    for (int i = 0; i < 1000 && result == -1; ++i) {
        result = command->Interpolate(10, 100.0f, &state);
    }
    // No successor was set, so the finished command returns the initial -2.
    EXPECT_EQ(result, -2);
    EXPECT_THAT(state.tcp, IsPose(Vector3{10, 0, 3}, Vector3{0, 0, 5}));
    EXPECT_EQ(state.jointSetPoints[6], 2.0f);
}

} // namespace
TEST_F(CommandLinearTest, InterpolateSpreadsAPureRotationOverOneSecond)
{
    // The way is 0 mm long, so the velocity cannot give a duration. The 90 degrees are spread over
    // 1 s instead, 0.9 for each 10 ms cycle.
    CommandLinear command(nullptr, nullptr, Vector3{0, 0, 0}, Vector3{90, 0, 0}, {0, 0, 0}, "#base");
    command.m_Velocity = 50.0f;
    command.m_Successor[0] = 2;
    DataTypes::RobotState state;
    int result = command.Interpolate(10, 100.0f, &state);
    EXPECT_NEAR(command.m_RotationStep, 0.9f, 1e-4f);
    int cycles = 1;
    while (result == -1 && cycles < 1000) {
        result = command.Interpolate(10, 100.0f, &state);
        ++cycles;
    }
    // 100 cycles of 0.9 degrees, then the call that finds nothing left.
    EXPECT_EQ(cycles, 101);
    EXPECT_EQ(result, 2);
    EXPECT_THAT(state.tcp, IsPose(Vector3{0, 0, 0}, Vector3{90, 0, 0}));
}

TEST_F(CommandLinearTest, InterpolateRescalesWhenTheOverrideChanges)
{
    CommandLinear command(nullptr, nullptr, Vector3{100, 0, 0}, Vector3{0, 0, 0}, {0, 0, 0}, "#base");
    command.m_Velocity = 50.0f;
    DataTypes::RobotState state;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(command.Interpolate(10, 100.0f, &state), -1);
    }
    EXPECT_NEAR(state.tcp.GetTranslation().x, 25.0f, 1e-3f);
    // Fifty cycles at full override covered 25 mm in steps of 0.5. At 50 percent the step becomes
    // 0.25 and continues from the point reached, without a jump.
    ASSERT_EQ(command.Interpolate(10, 50.0f, &state), -1);
    EXPECT_NEAR(state.tcp.GetTranslation().x, 25.25f, 1e-3f);
    // A second cycle at the same override shows that the step was halved once; halving it again
    // would give 25.375.
    ASSERT_EQ(command.Interpolate(10, 50.0f, &state), -1);
    EXPECT_NEAR(state.tcp.GetTranslation().x, 25.5f, 1e-3f);
}

} // namespace Corvane::Programs

} // namespace
