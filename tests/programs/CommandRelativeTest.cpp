/*
 * Tests a motion command whose values are distances from a start state rather than absolute
 * coordinates. MoType selects joint deltas, a shift along the axes of a frame or a shift along the
 * axes of the tool, and with it the speed attribute that is required. Target adds the values to a
 * given start without moving, while Interpolate moves the state cycle by cycle until it returns
 * something other than -1. The values as read stay in m_Relative, apart from the target that the
 * text shows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "MotionCommandFixture.h"
#include "foundation/UserFrame.h"
#include "programs/CommandRelative.h"
#include "programs/UserFrameNotFoundException.h"

namespace Corvane::Programs {
namespace {

using DataTypes::Vector3;
using ::testing::ElementsAre;
using Test::IsPose;
using Test::Joints;
using Test::TakeLogTexts;

// A state at a position with an orientation, its A, B, C fields matching.
DataTypes::RobotState StateAt(Vector3 const& position, Vector3 const& abc)
{
    DataTypes::RobotState state;
    state.tcp.SetRotationABCDeg(abc.x, abc.y, abc.z);
    state.tcp.SetTranslation(position);
    // Has to follow the rotation, because it fills the A, B and C fields from the pose.
    state.UpdateABC();
    return state;
}

class CommandRelativeTest : public Test::MotionCommandFixture<CommandRelative> {
protected:
    void SetUp() override
    {
        // Origin (100, 0, 0); its x axis is the base y axis.
        DefineUserFrame("table", DataTypes::UserFrame({100, 0, 0}, {100, 1, 0}, {99, 0, 0}));
        MotionCommandFixture::SetUp();
    }
};

namespace {

TEST_F(CommandRelativeTest, MoTypeSelectsTheKind)
{
    struct Case {
        char const* xml;
        CommandRelative::RelMoType kind;
        Command::CommandType type;
        std::vector<std::string> errors;
    };
    // MoType is compared without regard to letter case. A missing one logs an error but leaves the
    // command valid as a tool motion. Joint rows give velPercent and Cartesian rows vel, since an
    // element without the speed of its kind is refused.
    std::vector<Case> const cases = {
        {R"(<Relative MoType="joint" velPercent="10" AbortCondition="false"/>)", CommandRelative::JOINT,
         Command::JOINT, {}},
        {R"(<Relative MoType="JOINT" velPercent="10" AbortCondition="false"/>)", CommandRelative::JOINT,
         Command::JOINT, {}},
        {R"(<Relative MoType="CartBase" vel="10" AbortCondition="false"/>)", CommandRelative::CARTBASE,
         Command::CARTESIAN, {}},
        {R"(<Relative MoType="tool" vel="10" AbortCondition="false"/>)", CommandRelative::CARTTOOL,
         Command::CARTESIAN, {}},
        {R"(<Relative vel="10" AbortCondition="false"/>)", CommandRelative::CARTTOOL, Command::CARTESIAN,
         {"Command Relative: Attribute \"MoType\" not found! Cannot read command!"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        auto const command = Read(c.xml);
        EXPECT_TRUE(command->m_Valid);
        EXPECT_EQ(command->m_MoType, c.kind);
        EXPECT_EQ(command->m_Type, c.type);
        EXPECT_EQ(TakeLogTexts(Logging::ERROR), c.errors);
    }
}

TEST_F(CommandRelativeTest, ReadsValuesDefaultsAndEchoLines)
{
    auto const joint = Read(R"(<Relative Nr="1" MoType="joint" a1="1" a2="2" a6="6" e1="7" e3="9" x="99"
        velPercent="15" AbortCondition="false"/>)");
    // a1 to a6 fill entries 0 to 5 and e1 to e3 entries 6 to 8. A delta left out is 0 and means no
    // movement on that joint.
    EXPECT_THAT(Joints(joint->m_Relative), ElementsAre(1, 2, 0, 0, 0, 6, 7, 0, 9));
    EXPECT_EQ(joint->m_VelPercent, 15.0f);
    // The element has neither acc nor smooth, so these are the defaults 50 and 20.
    EXPECT_EQ(joint->m_Acceleration, 50.0f);
    EXPECT_EQ(joint->m_Smooth, 20.0f);
    EXPECT_EQ(joint->m_UserFrame, "#base");

    auto const base = Read(R"(<Relative Nr="2" MoType="cartbase" x="1" y="2" z="3" e2="4" a1="5" vel="80" acc="30"
        smooth="5" UserFrame="Table" AbortCondition="GI2"/>)");
    EXPECT_THAT(base->m_Relative.tcp, IsPose(Vector3{1, 2, 3}, Vector3{0, 0, 0}));
    // A Cartesian motion takes its external deltas, here e2 = 4 in entry 7, but ignores a1 = 5.
    EXPECT_THAT(Joints(base->m_Relative), ElementsAre(0, 0, 0, 0, 0, 0, 0, 4, 0));
    EXPECT_EQ(base->m_Velocity, 80.0f);
    EXPECT_EQ(base->m_UserFrame, "Table");
    EXPECT_EQ(base->m_AbortCondition, "GI2");

    Read(R"(<Relative Nr="3" MoType="carttool" z="5" vel="20" UserFrame="" AbortCondition="false"/>)");
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ::testing::IsSupersetOf(
                    {"   Nr. 1: Relative Joint 1.0 2.0 0.0 0.0 0.0 6.0  ExtJoints 7.0 0.0 9.0  with vel 15.0%, acc "
                     "50.0%, smooth 20.0%, abortcond false",
                     "   Nr. 2: Relative CartBase 1.0 2.0 3.0 with 80.0 mm/s, acc 30.0%, smooth 5.0%, abortcond GI2",
                     "   Nr. 3: Relative CartTool 0.0 0.0 5.0 with 20.0 mm/s, acc 50.0%, smooth 20.0%, abortcond "
                     "false"}));
}

TEST_F(CommandRelativeTest, RefusesUnusableElements)
{
    struct Case {
        char const* xml;
        char const* error;
    };
    // A row has to log exactly one error. The speed must match the kind: vel does not serve a
    // joint motion, nor velPercent a Cartesian one.
    Case const cases[] = {
        {R"(<Relative MoType="joint" velPercent="10"/>)", "Could not read CommandRelative, incomplete arguments"},
        {R"(<Relative MoType="joint" vel="10" AbortCondition="false"/>)",
         "Could not read CommandRelative, attribute 'velPercent' must be greater than 0"},
        {R"(<Relative MoType="cartbase" velPercent="10" AbortCondition="false"/>)",
         "Could not read CommandRelative, attribute 'vel' must be greater than 0"},
        {R"(<Relative MoType="carttool" vel="0" AbortCondition="false"/>)",
         "Could not read CommandRelative, attribute 'vel' must be greater than 0"},
        {R"(<Relative MoType="carttool" vel="10" z="nan" AbortCondition="false"/>)",
         "Could not read CommandRelative, attribute 'z' is not a number"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_FALSE(Read(c.xml)->m_Valid);
        EXPECT_THAT(TakeLogTexts(Logging::ERROR), ElementsAre(c.error));
    }
}

TEST_F(CommandRelativeTest, JointTargetAddsTheDeltas)
{
    auto const command = Read(R"(<Relative MoType="joint" a2="10" e1="5" velPercent="10" AbortCondition="false"/>)");
    DataTypes::RobotState start = StateAt({300, 0, 400}, {0, 0, 0});
    start.jointSetPoints[0] = 1.0f;
    start.jointSetPoints[1] = 20.0f;
    start.jointSetPoints[6] = 100.0f;

    DataTypes::RobotState const target = Target(*command, start);
    // 20 + 10 = 30 on the second joint and 100 + 5 = 105 on the first external axis; the 1 on the
    // first joint has no delta and stays.
    EXPECT_THAT(Joints(target), ElementsAre(1, 30, 0, 0, 0, 0, 105, 0, 0));
    // A tolerance of 0 demands the very same pose, so the changed joints are not turned into a new
    // one here.
    EXPECT_TRUE(target.tcp.Equals(start.tcp, 0.0f)); // the pose is the start's

    // Without external joints the e1 delta is skipped and the start value of 100 remains.
    command->m_NrExternalJoints = 0;
    EXPECT_THAT(Joints(Target(*command, start)), ElementsAre(1, 30, 0, 0, 0, 0, 100, 0, 0));
}

TEST_F(CommandRelativeTest, CartesianTargetsKeepTheOrientation)
{
    struct Case {
        char const* xml;
        Vector3 startAbc;
        Vector3 expected;
    };
    // A shift uses the axes of a frame but not its origin: the TABLE row ends at (300, 10, 400),
    // without the origin's 100 added to x. A tool motion ignores the frame name, so "nowhere" is
    // accepted there, whereas the cartbase command after the loop throws for it.
    Case const cases[] = {
        {R"(<Relative MoType="cartbase" x="10" e2="2" vel="10" AbortCondition="false"/>)", {0, 0, 0}, {310, 0, 400}},
        // The frame's x axis is the base y axis.
        {R"(<Relative MoType="cartbase" x="10" vel="10" UserFrame="TABLE" AbortCondition="false"/>)",
         {30, 0, 0},
         {300, 10, 400}},
        // The tool's z axis points down.
        {R"(<Relative MoType="carttool" z="50" e2="2" vel="10" AbortCondition="false"/>)", {0, 0, 180}, {300, 0, 350}},
        // Here the tool's x axis is the base y axis.
        {R"(<Relative MoType="carttool" x="10" vel="10" UserFrame="nowhere" AbortCondition="false"/>)",
         {90, 0, 0},
         {300, 10, 400}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        auto const command = Read(c.xml);
        DataTypes::RobotState start = StateAt({300, 0, 400}, c.startAbc);
        start.jointSetPoints[0] = 12.0f;
        start.jointSetPoints[7] = 1.0f;
        DataTypes::RobotState const target = Target(*command, start);
        EXPECT_THAT(target.tcp, IsPose(c.expected, c.startAbc));
        EXPECT_EQ(target.jointSetPoints[0], 12.0f);
        // The external delta adds to the start value 1, giving 3 where e2 = 2 and 1 where it is
        // absent.
        EXPECT_EQ(target.jointSetPoints[7], command->m_Relative.jointSetPoints[7] + 1.0f);
    }

    auto const unknown = Read(R"(<Relative MoType="cartbase" x="10" vel="10" UserFrame="nowhere"
        AbortCondition="false"/>)");
    EXPECT_THROW(Target(*unknown, {}), UserFrameNotFoundException);
}

TEST_F(CommandRelativeTest, ConstructorsWithValues)
{
    CommandRelative const joint(nullptr, nullptr, std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(joint.m_MoType, CommandRelative::JOINT);
    EXPECT_EQ(joint.m_Type, Command::JOINT);
    EXPECT_EQ(joint.m_UserFrame, "#base");
    // The zeros are the target, which has not been computed yet; the deltas 1 to 9 do not show in
    // the text.
    EXPECT_EQ(joint.ToString(), "Command Joint 0.0 0.0 0.0 0.0 0.0 0.0 Ext 0.0 0.0 0.0 - Pre: -42 - Succ: -2 -2 -2");

    try {
        // This constructor takes a position and a rotation, so the joint kind is refused. The try
        // block is there because the message is compared too, and FAIL covers the case that
        // nothing is thrown.
        CommandRelative(nullptr, nullptr, Vector3{}, Vector3{}, {0, 0, 0}, CommandRelative::JOINT, "#base");
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "called constructor for relative cart motion command but given RelMoType joint");
    }

    // The rotation given to a Cartesian motion does not turn the tool.
    CommandRelative tool(nullptr, nullptr, Vector3{0, 0, 10}, Vector3{45, 10, 0}, {0, 0, 0},
                         CommandRelative::CARTTOOL, "#base");
    EXPECT_EQ(tool.m_Type, Command::CARTESIAN);
    EXPECT_THAT(Target(tool, StateAt({0, 0, 0}, {0, 0, 0})).tcp, IsPose(Vector3{0, 0, 10}, Vector3{0, 0, 0}));
    // Still zeros after the call of Target: computing a target this way does not change the text.
    EXPECT_EQ(tool.ToString(),
              "Command Relative Pos 0.0 0.0 0.0 Ori 0.0 0.0 0.0 Ext 0.0 0.0 0.0- Pre: -42 - Succ: -2 -2 -2");
}

TEST_F(CommandRelativeTest, InterpolateMovesByTheRelativeValues)
{
    auto const base = Read(R"(<Relative MoType="cartbase" x="10" vel="100" AbortCondition="false"/>)");
    base->m_Successor[0] = 6;
    // User offsets act on absolute targets only.
    m_JointOffset[0] = 5.0f;
    // If the offsets were added, the motion would end at (313, 3, 403) instead of (310, 0, 400).
    m_CartOffset = {3, 3, 3, 0, 0, 0};
    DataTypes::RobotState state = StateAt({300, 0, 400}, {0, 0, 0});
    int result = -1;
    int cycles = 0;
    while (result == -1 && cycles < 1000) {
        result = base->Interpolate(10, 100.0f, &state);
        ++cycles;
    }
    EXPECT_EQ(result, 6);
    EXPECT_EQ(cycles, 11); // 1 mm per cycle, then the call that finds nothing left
    EXPECT_THAT(state.tcp, IsPose(Vector3{310, 0, 400}, Vector3{0, 0, 0}));
    // Once Interpolate has run, the text shows the computed target instead of zeros.
    EXPECT_THAT(base->ToString(), ::testing::StartsWith("Command Relative Pos 310.0 0.0 400.0"));

    // Joints without maximum velocities: done on the first step, at the target.
    auto const joint = Read(R"(<Relative MoType="joint" a1="10" velPercent="50" AbortCondition="false"/>)");
    joint->InitJointMaxVelocities(std::array<double, 9>{}.data());
    DataTypes::RobotState jointState;
    // All nine maxima are 0, and the command still reaches its target of 10 at once. The -2 is the
    // initial successor, as none was set.
    EXPECT_EQ(joint->Interpolate(10, 100.0f, &jointState), -2);
    EXPECT_EQ(jointState.jointSetPoints[0], 10.0f);
}

TEST_F(CommandRelativeTest, AbortCondition)
{
    auto const command = Read(R"(<Relative MoType="joint" velPercent="10" AbortCondition="true"/>)");
    command->m_Successor[0] = 2;
    DataTypes::RobotState state;
    // While the condition holds, the command ends early with its successor. The changed text
    // counts from the next call on and gives -1.
    EXPECT_EQ(command->InterpolateLogic(4, 100.0f, &state), 2);
    command->m_AbortCondition = "false";
    EXPECT_EQ(command->InterpolateLogic(4, 100.0f, &state), -1);
}

} // namespace
} // namespace Corvane::Programs

} // namespace
