/*
 * Checks a Store command from its XML element to the variable it leaves in program memory. The
 * reading tests parse single elements and look at the resulting fields and log lines. The step
 * tests hand such a command a memory and a working state, run Interpolate, and read the variable
 * back by its lower-cased name. Where a kinematic matters, the memory must be initialised with it
 * before the command runs, since the joints of a bare pose are computed at that moment and not on
 * reading.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "kinematics/KinematicException.h"
#include "programs/CommandStoreData.h"
#include "programs/GantryTestKinematic.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Test::TakeLogLines;
using Test::TakeLogTexts;

CommandStoreData Read(std::string const& xml) { return Test::ReadCommand<CommandStoreData>(xml); }

namespace {

TEST(StoreReadTest, ElementsAreReadAsTabled)
{
    struct Case {
        char const* xml;
        bool valid;
        char const* type;
        bool current;
        bool hasJoints;
        float value;
    };
    // A malformed value does not make a command invalid. The text "abc" reads as 0, and a pose
    // separated by commas counts as no pose at all, so the current position is stored instead.
    // Eight joint values are dropped as a set while the six pose values beside them still count;
    // nine are needed for m_HasJoints. Only a missing name, a missing type or a type in the wrong
    // case rejects the element.
    Case const cases[] = {
        {R"(<Store Nr="1" Type="number" Name="Counter"/>)", true, "number", false, false, 0.0f},
        {R"(<Store Nr="1" Type="number" Name="n" Value="2.5"/>)", true, "number", false, false, 2.5f},
        {R"(<Store Nr="1" Type="number" Name="n" Value="abc"/>)", true, "number", false, false, 0.0f},
        {R"(<Store Type="position" Name="p"/>)", true, "position", true, false, 0.0f},
        {R"(<Store Type="position" Name="p" Value="100,200,300,0,90,0"/>)", true, "position", true, false, 0.0f},
        {R"(<Store Type="position" Name="p" Value="100 200 300 0 90 0"/>)", true, "position", false, false, 0.0f},
        {R"(<Store Type="position" Name="p" Value="1 2 3 4 5 6" ValueJoints="1 2 3 4 5 6 7 8"/>)", true,
         "position", false, false, 0.0f},
        {R"(<Store Type="position" Name="p" Value="1 2 3 4 5 6" ValueJoints="1 2 3 4 5 6 7 8 9"/>)", true,
         "position", false, true, 0.0f},
        {R"(<Store Type="Number" Name="n"/>)", false, "", false, false, 0.0f},
        {R"(<Store Type="number"/>)", false, "", false, false, 0.0f},
        {R"(<Store Name="n"/>)", false, "", false, false, 0.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        CommandStoreData const command = Read(c.xml);
        EXPECT_EQ(command.m_Valid, c.valid);
        EXPECT_EQ(command.m_VariableType, c.type);
        // For a rejected element only the cleared type is compared; the last three columns of
        // those rows are fillers.
        if (c.valid) {
            EXPECT_EQ(command.m_Current, c.current);
            EXPECT_EQ(command.m_HasJoints, c.hasJoints);
            EXPECT_EQ(command.m_Value, c.value);
        }
    }
    EXPECT_EQ(Read(R"(<Store Type="number" Name="Counter"/>)").m_VariableName, "counter");
}

TEST(StoreReadTest, LogsItsLineOrTheReason)
{
    // Drops what earlier reads logged, because the matchers below compare the complete list of
    // lines. Each TakeLogTexts call likewise leaves nothing for the next one, so the second check
    // sees Nr. 8 alone.
    TakeLogLines();
    Read(R"(<Store Nr="7" Type="position" Name="P" Value="1 2 3 4 5 6" ValueJoints="1 2 3 4 5 6 7 8 9"/>)");
    EXPECT_THAT(TakeLogTexts(Logging::INFO),
                ElementsAre("   Nr. 7: Store position Variable: p Value: X=1.0 Y=2.0 Z=3.0 A=4.0 B=5.0 C=6.0 A1=1.0 "
                            "A2=2.0 A3=3.0 A4=4.0 A5=5.0 A6=6.0 E1=7.0 E2=8.0 E3=9.0"));
    Read(R"(<Store Nr="8" Type="number" Name="N" Value="1.5"/>)");
    EXPECT_THAT(TakeLogTexts(Logging::INFO), ElementsAre("   Nr. 8: Store number Variable: n Value: 1.500000"));

    Read(R"(<Store Type="Number" Name="n"/>)");
    Read(R"(<Store Type="number"/>)");
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                ElementsAre("ERROR: could not read StoreData cmd, wrong type!",
                            "Could not read CommandStoreData, incomplete arguments"));
}

class StoreStepTest : public ::testing::Test {
protected:
    // The working state gets values that differ from a fresh state, so a test can tell a copied
    // field from a default or a computed one. The joints run from 10 to 18, and C agrees with the
    // rotation of the matrix.
    void SetUp() override
    {
        current.tcp.SetRotationABCDeg(0, 0, 180);
        current.tcp.SetTranslation(5, 6, 7);
        current.C = 180.0f;
        for (int k = 0; k < 9; ++k) {
            current.jointSetPoints[k] = 10.0f + k;
        }
        current.cartSpeed = 12.0f;
    }

    // The command keeps a pointer to the fixture's memory, and successor 4 is the value
    // Interpolate has to return when the step succeeds.
    CommandStoreData Command(std::string const& xml, bool logic = false)
    {
        CommandStoreData command = Read(xml);
        command.m_Memory = &memory;
        command.m_InLogicProgram = logic;
        command.m_Successor[0] = 4;
        return command;
    }

    ProgramMemory memory;
    Fakes::GantryTestKinematic kinematic;
    DataTypes::RobotState robot;
    DataTypes::RobotState current;
};

TEST_F(StoreStepTest, NumberIsStoredAndKeptOnlyByTheLogicProgram)
{
    CommandStoreData main = Command(R"(<Store Type="number" Name="Counter"/>)");
    // Set after the command was read, so finding 0 afterwards proves that the step overwrote the
    // 9. An element without a Value stores 0.
    memory.SetVariableSingle("counter", 9.0, true);
    EXPECT_EQ(main.Interpolate(10, 100.0f, &current), 4);
    EXPECT_EQ(memory.GetVariable("counter").value, 0.0);

    CommandStoreData logic = Command(R"(<Store Type="number" Name="Logic" Value="2.5"/>)", true);
    EXPECT_EQ(logic.Interpolate(10, 100.0f, &current), 4);
    // Clear separates the two stores: the one made by the main program goes, the one made with
    // m_InLogicProgram set survives with its value.
    memory.Clear();
    EXPECT_FALSE(memory.HasVariable("counter"));
    EXPECT_EQ(memory.GetVariable("logic").value, 2.5);
    EXPECT_EQ(memory.GetVariableType("logic"), 2);
}

TEST_F(StoreStepTest, CurrentPositionIsTheWholeWorkingState)
{
    CommandStoreData command = Command(R"(<Store Type="position" Name="here"/>)");
    command.Interpolate(10, 100.0f, &current);
    MemoryPosition const here = memory.GetVariable("here");
    EXPECT_EQ(here.kind, 1);
    // With a tolerance of 0 the pose must be an exact copy, not one recomputed from angles.
    EXPECT_TRUE(here.state.tcp.Equals(current.tcp, 0.0f));
    EXPECT_THAT(here.state.jointSetPoints, ElementsAreArray(current.jointSetPoints));
    EXPECT_EQ(here.state.cartSpeed, 12.0f);
}

TEST_F(StoreStepTest, GivenPoseAndJointsAreStoredAsGiven)
{
    // The kinematic is present on purpose: it would turn this pose into joints beginning 100, 200,
    // 300, so finding 1 to 9 shows that given joints take precedence.
    memory.Initialize(&kinematic, &robot);
    CommandStoreData command =
        Command(R"(<Store Type="position" Name="p" Value="100 200 300 30 0 0" ValueJoints="1 2 3 4 5 6 7 8 9"/>)");
    command.Interpolate(10, 100.0f, &current);
    MemoryPosition const p = memory.GetVariable("p");
    DataTypes::Matrix44 expected;
    expected.SetRotationABCDeg(30, 0, 0);
    expected.SetTranslation(100, 200, 300);
    EXPECT_TRUE(p.state.tcp.Equals(expected, 1e-4f)); // rotation from A, B, C, not the robot's
    EXPECT_EQ(p.state.A, 30.0f);
    // The working state has C at 180, so 0 shows that the angle fields are replaced along with the
    // matrix. The speed of 12 below still comes from the working state, which supplies what the
    // element does not give.
    EXPECT_EQ(p.state.C, 0.0f);
    EXPECT_THAT(p.state.jointSetPoints, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(p.state.cartSpeed, 12.0f);
}

TEST_F(StoreStepTest, GivenPoseWithoutJointsGetsItsJointsFromTheKinematic)
{
    memory.Initialize(&kinematic, &robot);
    CommandStoreData command = Command(R"(<Store Type="position" Name="p" Value="100 200 300 90 0 0"/>)");
    command.Interpolate(10, 100.0f, &current);
    MemoryPosition const p = memory.GetVariable("p");
    DataTypes::Matrix44 expected;
    expected.SetRotationABCDeg(90, 0, 0);
    expected.SetTranslation(100, 200, 300);
    EXPECT_TRUE(p.state.tcp.Equals(expected, 1e-4f));
    // The joints reach that pose: a joint move to p ends where a linear one would.
    EXPECT_THAT(p.state.jointSetPoints, ElementsAre(100, 200, 300, ::testing::FloatNear(90, 1e-3), 0, 0, 0, 0, 0));

    // Without a kinematic the joints stay 0, as nothing can compute them.
    ProgramMemory bare;
    command.m_Memory = &bare;
    command.Interpolate(10, 100.0f, &current);
    EXPECT_THAT(bare.GetVariable("p").state.jointSetPoints, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST(StoreToStringTest, NamesTheVariableAndTheLinks)
{
    CommandStoreData command = Read(R"(<Store Type="number" Name="Counter"/>)");
    command.m_Pre = 2;
    command.m_Successor[0] = 4;
    // Only the first successor is set; the two unset links print as -2.
    EXPECT_EQ(command.ToString(), "Command Store counter - Pre: 2 - Succ: 4 -2 -2");
    EXPECT_EQ(command.m_Name, "CommandStoreData");
    EXPECT_TRUE(command.IsCombinable());
}

// A program's Store of a pose the kinematic cannot reach fails the command
// with the kinematic's text and stores nothing, instead of leaving joints
// that a later joint move would drive to; a system variable keeps its kind.
TEST_F(StoreStepTest, UnreachablePoseAndSystemVariableKindsFailTheCommand)
{
    memory.Initialize(&kinematic, &robot);
    // Gives the variable a known old content, with 1 both as first joint and as X, so that a
    // partial overwrite by the failing step would show.
    memory.SetVariablePosJoint("target", 1, 2, 3, 0, 0, 0, 0, 0, 0, true);
    // B at 45 degrees is what puts the pose out of reach; the same position with B at 0 is stored
    // further down.
    CommandStoreData tilted = Command(R"(<Store Type="position" Name="target" Value="100 200 300 0 45 0"/>)");
    std::string text;
    try {
        tilted.Interpolate(10, 100.0f, &current);
    } catch (std::runtime_error const& e) {
        text = e.what();
    }
    EXPECT_EQ(text, Kinematic::OutOfReachException().what());
    EXPECT_FLOAT_EQ(memory.GetVariable("target").state.jointSetPoints[0], 1.0f);
    // Element (0, 3) is the X translation. Joints and pose are both checked, as neither may change
    // when the step fails.
    EXPECT_FLOAT_EQ(memory.GetVariable("target").state.tcp(0, 3), 1.0f);

    CommandStoreData reachable = Command(R"(<Store Type="position" Name="target" Value="100 200 300 0 0 0"/>)");
    EXPECT_EQ(reachable.Interpolate(10, 100.0f, &current), 4);
    EXPECT_FLOAT_EQ(memory.GetVariable("target").state.jointSetPoints[0], 100.0f);

    CommandStoreData number = Command(R"(<Store Type="number" Name="#position" Value="1"/>)");
    EXPECT_THROW(number.Interpolate(10, 100.0f, &current), std::runtime_error);
    // The throw alone would not show that the variable was left as it was, so its kind is read
    // back too.
    EXPECT_EQ(memory.GetVariableType("#position"), MemoryPosition::KIND_POSITION);
}

} // namespace
} // namespace Corvane::Programs

} // namespace
