/*
 * Checks the ways a command reaches an interpreter: appended on the fly, built as a direct move,
 * or parsed from a program file. Appended commands extend the interpreter's first program, or open
 * one called new.xml. A direct move is built apart and enters the interpreter when StartDirectMove
 * swaps it in. The tests look into the command lists for links, velocities, defaults and joint
 * counts, and run a cycle where the effect on the robot state matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PlannerLimits.h"
#include "motion/IpoTestHarness.h"
#include "programs/CommandDIO.h"
#include "programs/CommandGripper.h"
#include "programs/CommandJoint.h"
#include "programs/CommandLinear.h"
#include "programs/CommandRelative.h"
#include "programs/CommandWait.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::CommandJoint;
using Programs::CommandLinear;
using Programs::CommandRelative;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The interpreters are connected to one variable memory. Members are destroyed in reverse order,
// so the memory, to which commands keep a pointer, outlives the interpreters that hold those
// commands.
class IpoEntryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectInterpreters(m_Memory, m_Ipo, m_Logic, &m_MoveTo);
        // Nine different values let an assertion tell which axis a limit came from: index 0 must
        // give 10 and index 8 must give 90.
        float limits[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
        for (IPO* ipo : {static_cast<IPO*>(&m_Ipo), static_cast<IPO*>(&m_MoveTo)}) {
            ipo->InitJointMaxValues(limits, limits, limits, 100.0F, 100.0F, 100.0F, 90.0, 90.0, 90.0);
        }
    }

    // The result refers to the live list, so it grows with later appends. at(0) throws when no
    // program exists, which is why the test for refused input asks Programs().empty() instead.
    std::vector<std::shared_ptr<Command>>& Commands(TestIpo& ipo) { return ipo.Programs().at(0).m_Commands; }

    ProgramFiles m_Files;
    Programs::ProgramMemory m_Memory;
    TestIpo m_Ipo{IPO::IPO_MAIN};
    TestIpo m_Logic{IPO::IPO_LOGIC};
    TestIpo m_MoveTo{IPO::IPO_MOVETO};
};

namespace {

TEST_F(IpoEntryTest, OnTheFlyCommandsBuildNewXmlLinkedInOrder)
{
    m_Ipo.AddCommandWait(7, 1000);
    m_Ipo.AddCommandWait(7, 20);
    m_Ipo.AddCommandWait(7, 30);
    ASSERT_EQ(m_Ipo.Programs().size(), 1u);
    EXPECT_EQ(m_Ipo.Programs()[0].m_FileName, "new.xml");
    EXPECT_EQ(m_Ipo.getMainProgramFile(), "new.xml");
    auto const& commands = Commands(m_Ipo);
    ASSERT_EQ(commands.size(), 3u);
    std::vector<int> successors, predecessors;
    for (auto const& c : commands) {
        successors.push_back(c->m_Successor[0]);
        predecessors.push_back(c->m_Pre);
        EXPECT_EQ(c->m_CommandNumber, 7);
        EXPECT_EQ(c->m_Memory, &m_Memory);
    }
    // Appending patches the command before it: a new command ends the program with -2, and the
    // next append replaces that with its own index. Three appends give 1, 2, -2, and the
    // predecessors mirror the chain.
    EXPECT_THAT(successors, testing::ElementsAre(1, 2, -2));
    EXPECT_THAT(predecessors, testing::ElementsAre(Command::NO_PREDECESSOR, 0, 1));
    EXPECT_EQ(std::static_pointer_cast<Programs::CommandWait>(commands[0])->m_Duration, 1000);

    // Runs like a loaded program.
    EXPECT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    EXPECT_TRUE(m_Ipo.IsRunning());
}

TEST_F(IpoEntryTest, OnTheFlyMotionVelocitiesAndDynamics)
{
    std::array<float, 9> const joints{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The second argument is 6 in one call and 9 in the other, yet both commands must hold the
    // nine set points passed in.
    m_Ipo.AddCommandJoint(5, 6, joints, 40.0f);
    m_Ipo.AddCommandJoint(5, 9, joints, 40.0f);
    m_Ipo.AddCommandRelativeJoint(6, 9, joints, 25.0f);
    m_Ipo.AddCommandRelativeLinear(1, 1, 2, 3, 33.0f, "#base");
    m_Ipo.AddCommandRelativeTool(2, 1, 2, 3, 44.0f);
    // Relative moves store their velocity as given, 33 and 44, while the linear command takes a
    // percentage and stores mm/s.
    m_Ipo.AddCommandLinear(4, 300, 0, 400, 0, 90, 0, 0, 0, 0, 100.0f, "#base");
    m_Ipo.AddCommandLinear(4, 300, 0, 400, 0, 90, 0, 0, 0, 0, 10.0f, "#base");
    auto const& commands = Commands(m_Ipo);
    ASSERT_EQ(commands.size(), 7u);

    auto const* j0 = static_cast<CommandJoint const*>(commands[0].get());
    auto const* j1 = static_cast<CommandJoint const*>(commands[1].get());
    for (auto const* j : {j0, j1}) {
        EXPECT_FLOAT_EQ(j->m_VelPercent, 40.0f);
        for (int i = 0; i < 9; ++i) {
            EXPECT_FLOAT_EQ(j->m_Target.jointSetPoints[i], joints[static_cast<std::size_t>(i)]);
        }
    }
    EXPECT_FLOAT_EQ(commands[2]->m_VelPercent, 25.0f);
    EXPECT_EQ(static_cast<CommandRelative const*>(commands[3].get())->m_MoType, CommandRelative::CARTBASE);
    EXPECT_FLOAT_EQ(commands[3]->m_Velocity, 33.0f);
    EXPECT_EQ(static_cast<CommandRelative const*>(commands[4].get())->m_MoType, CommandRelative::CARTTOOL);
    EXPECT_FLOAT_EQ(commands[4]->m_Velocity, 44.0f);
    // Percent of 150 mm/s.
    EXPECT_FLOAT_EQ(commands[5]->m_Velocity, 150.0f);
    EXPECT_FLOAT_EQ(commands[6]->m_Velocity, 15.0f);
    for (auto const& c : commands) {
        // Appended motions get acceleration 40 and smoothing 20, where a direct move shows 30 for
        // both. The ninth joint maximum comes from the limits in SetUp.
        EXPECT_FLOAT_EQ(c->m_Acceleration, 40.0f);
        EXPECT_FLOAT_EQ(c->m_Smooth, 20.0f);
        EXPECT_FLOAT_EQ(c->m_JointMaxVelocity[8], 90.0f);
        EXPECT_EQ(c->m_NrRobotJoints, 6);
    }
}

TEST_F(IpoEntryTest, OnTheFlyLogicCommandsAndTheirLogLines)
{
    TakeLogLines();
    m_Ipo.AddCommandGripper(8, {12.5f, 1.0f, 2.0f});
    m_Ipo.AddCommandDIO(9, 0, true);
    m_Ipo.AddCommandLinear(4, 1, 2, 3, 4, 5, 6, 0, 0, 0, 10.0f, "#base");
    auto const lines = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(lines, testing::Contains("IPO:     Added CommandGripper 12.5 1.0 2.0"));
    EXPECT_THAT(lines, testing::Contains("IPO:     Added CommandDIO ch: 0 state: 1"));
    EXPECT_THAT(lines, testing::Contains("IPO:     Added Command Linear: 1.0 2.0 3.0 --  4.0 5.0 6.0  with 15.0 mm/s"));
    auto const& commands = Commands(m_Ipo);
    ASSERT_EQ(commands.size(), 3u);
    auto const* dio = static_cast<Programs::CommandDIO const*>(commands[1].get());
    EXPECT_FALSE(dio->m_GlobalSignal);
    EXPECT_TRUE(dio->m_State);
    EXPECT_FLOAT_EQ(static_cast<Programs::CommandGripper const*>(commands[0].get())->m_GripperValues[0], 12.5f);
    // Logic commands keep the command defaults.
    EXPECT_FLOAT_EQ(commands[0]->m_Acceleration, 30.0f);
}

TEST_F(IpoEntryTest, OnTheFlyRefusesOutputsOutsideTheStateAndUnusableMotions)
{
    // Channels count from 0 here and 63 is the last one accepted, so 64 and -1 lie just outside
    // either end.
    m_Ipo.AddCommandDIO(9, 64, true);
    m_Ipo.AddCommandDIO(9, -1, true);
    m_Ipo.AddCommandLinear(4, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0.0f, "#base");
    m_Ipo.AddCommandJoint(5, 9, {NaN, 0, 0, 0, 0, 0, 0, 0, 0}, 50.0f);
    m_Ipo.AddCommandRelativeTool(2, 1, 2, 3, -1.0f);
    // A refused append must not even open an empty new.xml.
    EXPECT_TRUE(m_Ipo.Programs().empty());
    m_Ipo.AddCommandDIO(9, 63, true);
    EXPECT_EQ(Commands(m_Ipo).size(), 1u);
}

TEST_F(IpoEntryTest, OnTheFlyCommandIsAppendedBehindALoadedProgram)
{
    // The file gives indexes 0 and 1, so the appended wait becomes 2. Command 1, which ended the
    // program until then, must now lead to it.
    m_Files.Write("main.xml", Stored("a", 1) + Stored("b", 2));
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("main.xml", true), Motion::IpoResult::Ok);
    m_Ipo.AddCommandWait(1, 5);
    auto const& commands = Commands(m_Ipo);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1]->m_Successor[0], 2);
    EXPECT_EQ(commands[2]->m_Pre, 1);
    EXPECT_EQ(m_Ipo.Programs()[0].m_FileName, "main.xml");
}

// Absolute joint moves are cut to 100 percent and Cartesian ones to 100, so 500 becomes 100 and 50
// stays 50. The relative joint move keeps its 250.
TEST_F(IpoEntryTest, DirectMovesCapTheirVelocity)
{
    std::array<float, 9> const joints{1, 2, 3, 4, 5, 6, 0, 0, 0};
    // Built apart from the interpreter, which keeps its programs.
    auto only = [this](IPO::DirectMove const& move) -> Command& {
        EXPECT_TRUE(move.Built());
        EXPECT_EQ(move.programs.size(), 1u);
        EXPECT_EQ(move.programs.at(0).m_Commands.size(), 1u);
        EXPECT_TRUE(m_MoveTo.Programs().empty());
        // The reference points to a command that the move holds, so it must not be used after the
        // move is gone. Where the move is a temporary, it lives to the end of the full expression,
        // long enough for the member read behind the call.
        return *move.programs.at(0).m_Commands.at(0);
    };
    IPO::DirectMove const joint = m_MoveTo.BuildMoveJoint(joints, 250.0f);
    EXPECT_FLOAT_EQ(only(joint).m_VelPercent, 100.0f);
    EXPECT_EQ(joint.programs.at(0).m_FileName, "");
    EXPECT_FLOAT_EQ(only(m_MoveTo.BuildMoveRelativeJoint(joints, 250.0f)).m_VelPercent, 250.0f);

    DataTypes::Vector3 const position{300, 0, 400};
    DataTypes::Vector3 const abc{0, 90, 0};
    for (float vel : {500.0f, 50.0f}) {
        float const expected = std::min(vel, 100.0f);
        EXPECT_FLOAT_EQ(only(m_MoveTo.BuildMoveLinear(position, abc, {0, 0, 0}, vel, "#base")).m_Velocity, expected);
        EXPECT_FLOAT_EQ(only(m_MoveTo.BuildMoveRelativeBase(position, abc, {0, 0, 0}, vel, "#base")).m_Velocity,
                        expected);
        IPO::DirectMove const tool = m_MoveTo.BuildMoveRelativeTool(position, abc, {0, 0, 0}, vel);
        EXPECT_FLOAT_EQ(only(tool).m_Velocity, expected);
        EXPECT_EQ(static_cast<CommandRelative&>(only(tool)).m_MoType, CommandRelative::CARTTOOL);
    }
    IPO::DirectMove const move = m_MoveTo.BuildMoveRelativeTool(position, abc, {0, 0, 0}, 50.0f);
    Command& last = only(move);
    EXPECT_FLOAT_EQ(last.m_Acceleration, 30.0f);
    EXPECT_FLOAT_EQ(last.m_Smooth, 30.0f);
    EXPECT_FLOAT_EQ(last.m_JointMaxVelocity[0], 10.0f);
    EXPECT_EQ(last.m_CommandNumber, -1);
}

// A move without velocity, or with numbers that are not finite, is refused
// with its reason and changes nothing of the interpreter.
TEST_F(IpoEntryTest, DirectMoveWithoutVelocityIsRefusedAndLosesNothing)
{
    std::array<float, 9> const joints{};
    struct Case {
        float vel;
        char const* refusal; // nullptr: built
    };
    // The limit lies at 0.001 and is itself refused, while 0.0011 is built. NaN is a case of its
    // own, because ordered comparisons with it are false and a plain test for too small a value
    // would let it pass.
    for (auto const& c : {Case{0.0f, "invalid move velocity"}, Case{0.001f, "invalid move velocity"},
                          Case{-5.0f, "invalid move velocity"}, Case{NaN, "invalid move velocity"},
                          Case{0.0011f, nullptr}}) {
        SCOPED_TRACE(c.vel);
        // Two waits give the interpreter something to lose; they must still be there after both
        // builds.
        m_MoveTo.AddCommandWait(1, 10);
        m_MoveTo.AddCommandWait(1, 10);
        for (IPO::DirectMove const& move :
             {m_MoveTo.BuildMoveJoint(joints, c.vel), m_MoveTo.BuildMoveLinear({}, {}, {0, 0, 0}, c.vel, "#base")}) {
            EXPECT_EQ(move.programs.size(), c.refusal == nullptr ? 1u : 0u);
            EXPECT_STREQ(move.refusal, c.refusal);
        }
        EXPECT_EQ(Commands(m_MoveTo).size(), 2u);
        // Without this the next round would count four commands instead of two.
        m_MoveTo.DeleteAll();
    }
    IPO::DirectMove const notFinite = m_MoveTo.BuildMoveLinear({NaN, 0, 0}, {}, {0, 0, 0}, 50.0f, "#base");
    EXPECT_TRUE(notFinite.programs.empty());
    EXPECT_STREQ(notFinite.refusal, "invalid move numbers");
}

TEST_F(IpoEntryTest, DirectMoveTakesTheKinematicCountsAndStartsInPlaceOfTheProgramsBefore)
{
    // The path generator has to exist before its kinematic can be set. Four robot joints and one
    // external axis differ from the six joints that appended commands get without a kinematic, so
    // the source of the counts is plain.
    m_MoveTo.InitPathGen(Programs::PATHGEN_02LINEAR, 1.0f, 1.0f, 5);
    auto kinematic = PlannerLimits::Arm().clone();
    kinematic->jointCount = 4;
    kinematic->externalAxisCount = 1;
    m_MoveTo.GetPathGenerator()->m_Kinematic = std::move(kinematic);
    m_MoveTo.AddCommandWait(1, 5);
    IPO::DirectMove move = m_MoveTo.BuildMoveJoint({1, 2, 3, 4, 5, 6, 7, 8, 9}, 30.0f);
    ASSERT_TRUE(move.Built());
    EXPECT_EQ(move.programs.at(0).m_Commands.at(0)->m_NrRobotJoints, 4);
    EXPECT_EQ(move.programs.at(0).m_Commands.at(0)->m_NrExternalJoints, 1);
    // Starting swaps the lists: the interpreter takes the built move, and the vector passed in
    // receives the old programs, here new.xml with its single wait. The vector must therefore be
    // modifiable.
    EXPECT_EQ(m_MoveTo.StartDirectMove(move.programs), IPO::DirectMoveStart::Started);
    EXPECT_TRUE(m_MoveTo.IsRunning());
    ASSERT_EQ(Commands(m_MoveTo).size(), 1u);
    EXPECT_EQ(Commands(m_MoveTo)[0]->m_NrRobotJoints, 4);
    // The caller holds the programs the move replaced.
    ASSERT_EQ(move.programs.size(), 1u);
    EXPECT_EQ(move.programs[0].m_Commands.size(), 1u);
    EXPECT_EQ(move.programs[0].m_FileName, "new.xml");
}

TEST_F(IpoEntryTest, OutputGripperAndSetVelRunFromAProgramFile)
{
    // Channel numbers in a file count from 1, so DOut3 sets index 2 and GSig100 index 99. The
    // gripper position 140 is cut to 100, and the velocity -500 is limited to -90 at index 8. The
    // wait of ten seconds keeps the program from ending.
    m_Files.Write("io.xml", R"(<Output Nr="1" Channel="DOut3" State="true"/>
<Output Nr="2" Channel="GSig100" State="true"/>
<Gripper Nr="3" Position="140"/>
<SetVel Nr="4" Joint="2" Vel="-500" Acc="1"/>
<Wait Nr="5" Type="Time" Seconds="10"/>)");
    ASSERT_EQ(m_Ipo.LoadProgramSynchronous("io.xml", true), Motion::IpoResult::Ok);
    ASSERT_EQ(m_Ipo.Start(), Motion::IpoResult::Ok);
    CycleHarness cycle(m_Ipo);
    cycle.Step();
    EXPECT_TRUE(cycle.m_State.digitalOutputs[2]);
    EXPECT_TRUE(cycle.m_State.globalSignals[99]);
    EXPECT_FLOAT_EQ(cycle.m_State.gripperValues[0], 100.0f);
    // The loader hands the interpreter's joint maxima to SetVel.
    EXPECT_FLOAT_EQ(cycle.m_State.jointSetPointVelocities[8], -90.0f);
}

TEST_F(IpoEntryTest, ProgramWithAnOutputOutsideTheStateIsRefused)
{
    // File channels start at 1, so DOut0 is refused as well as DOut65 and GSig101, which lie one
    // step past the upper ends.
    for (char const* channel : {"DOut65", "DOut0", "GSig101"}) {
        SCOPED_TRACE(channel);
        m_Files.Write("bad.xml", std::string(R"(<Output Nr="1" Channel=")") + channel + R"(" State="true"/>)");
        m_Ipo.LoadProgramSynchronous("bad.xml", true);
        EXPECT_FALSE(m_Ipo.IsProgramLoaded());
    }
}

} // namespace

} // namespace
