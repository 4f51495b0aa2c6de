/*
 * Runs a table of robot commands through Submit and compares the CommandResult, then the state
 * left behind. For each row, Build brings a robot master into the arm state the row names, the
 * row's factory makes the command, and an optional effect looks at the views, the kinematic, the
 * protocol or the files on disk. The order matters: a factory may first change what Build has
 * made, and a protocol taken out by Build is handed back after the effect has run. The rows share
 * the fixture's directory and members, so Build lays out the files again for each of them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "robotmaster/RobotCommand.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

// The robot group of commands through the real robot master: what each
// answers, and what it changed (or left as it was) when it answers so.

namespace Corvane::Test {
namespace {

using Programs::IPO;

class RobotMasterRobotCommandsTest : public RobotMasterTest {
protected:
    // The arm in the state a case names: NotSetUp not set up from a robot
    // file, NoProtocol without a hardware protocol.
    enum class Arm { Started, NotSetUp, NoProtocol, ProgramMoving };

    // Makes the robot master for one row of the table. The checks in here are EXPECT, since the
    // bare return in ASSERT does not compile in a function that returns a value; a failed
    // preparation is therefore recorded and the row still runs.
    RobotMaster& Build(Arm arm)
    {
        // The whole table is one TEST_F, for which gtest runs SetUp a single time, so the rows
        // after the first depend on this call.
        SetUp();
        // An ofstream creates no directories, so without this the tool file below would silently
        // not be written.
        std::filesystem::create_directories(m_Dir / "Data/Tools");
        // The temporary stream closes at the end of the statement, so the tool file is complete on
        // disk before a robot master is made.
        std::ofstream(m_Dir / "Data/Tools/Gripper.xml")
            << "<Tool><OFFSET OffsetZ=\"120\"/><KINEMATIC Motion=\"Linear\" MotionMin=\"0\" MotionMax=\"50\" "
               "MotionVel=\"2\"/><INTERFACE Protocol=\"Digital\" ChannelOpenClose=\"3\"/></Tool>";
        WriteProgram("old.xml", "");
        // Lies one level above the program directory, where "../outside.xml" leads. Because the
        // file exists, its survival shows that the deletion was refused, not that there was
        // nothing to delete.
        std::ofstream(m_Dir / "Data/outside.xml") << "kept";
        if (arm == Arm::NotSetUp) {
            return Make();
        }
        RobotMaster& master = StartArm();
        Tick(5);
        if (arm == Arm::NoProtocol) {
            // As a robot whose protocol could not be made; given back
            // before the robot master ends.
            m_Removed = std::move(RobotMasterProbe(master).Protocol());
        }
        if (arm == Arm::ProgramMoving) {
            LoadMain(JointMove(1, {60, 20, 90, 0, 40, 0, 0, 0, 0}, 10.0F));
            EXPECT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());
            // An accepted start is not yet motion. Ticking until the interpolator reports it makes
            // sure the command under test meets a moving program.
            EXPECT_TRUE(TickUntil([&] { return RobotMasterProbe(master).MainIPO().IsMoving(); }));
        }
        return master;
    }

    // Holds the protocol from Build until the end of the row, and is null for the other arm
    // states, so it also serves as the flag for giving it back.
    std::unique_ptr<Hardware::HardwareProtocol> m_Removed;

    // The whole robot file as text. If it cannot be opened the result is empty, so a search in it
    // fails the expectation instead of throwing.
    std::string RobotFile() const
    {
        std::ifstream file(m_Dir / "Data/Robots/Arm6/Arm6.xml");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

// The same symmetric range for all nine joints: Limits(99) gives {-99, 99} at each index, so an
// effect may check whichever joint it likes.
std::array<std::array<float, 2>, 9> Limits(float bound)
{
    std::array<std::array<float, 2>, 9> limits{};
    for (auto& joint : limits) {
        joint = {-bound, bound};
    }
    return limits;
}

// A joint move whose first joint and velocity are chosen by the row; the other targets are fixed.
Commands::MoveTo JointMoveTo(float a1, float velocity)
{
    Commands::MoveTo move;
    move.kind = Commands::MoveTo::Kind::Joint;
    move.joints = {a1, 0, 90, 0, 40, 0, 0, 0, 0};
    move.velocity = velocity;
    return move;
}

TEST_F(RobotMasterRobotCommandsTest, EachAnswersWhatBecameOfItAndChangesOnlyWhatItSays)
{
    using Arm = RobotMasterRobotCommandsTest::Arm;
    struct Case {
        char const* what;
        Arm arm;
        // A factory rather than a command, because it is called after Build: a row can then remove
        // a file or drop the connection on the finished arm before its command is submitted.
        std::function<RobotCommand()> command;
        CommandResult expected;
        std::function<void(RobotMaster&)> effect;
    };
    // Wraps a ready command as a factory for rows that need no preparation; the inner lambda keeps
    // its own copy.
    auto const is = [](RobotCommand command) { return [command] { return command; }; };
    ProjectSettings::PLCInterface plc;
    plc.Active = true;
    plc.FaultNumber = 9;
    Case const cases[] = {
        {"a tool whose file is there", Arm::Started, is(Commands::InitGripper{"Gripper.xml"}), CommandResult::Done(),
         [](RobotMaster& master) {
             EXPECT_EQ(master.View()->identity.gripperFile, "Gripper.xml");
             EXPECT_EQ(master.CloneKinematic()->tool.name, "Gripper.xml");
         }},
        {"a tool whose file is not there", Arm::Started, is(Commands::InitGripper{"Gone.xml"}),
         CommandResult::Refused("tool file not found"),
         [](RobotMaster& master) { EXPECT_EQ(master.View()->identity.gripperFile, ""); }},
        {"a tool change while the program moves the robot", Arm::ProgramMoving,
         is(Commands::InitGripper{"Gripper.xml"}), CommandResult::Refused("the robot moves, stop the program first"),
         [](RobotMaster& master) {
             // A refusal must also leave the running program loaded.
             EXPECT_EQ(master.View()->identity.gripperFile, "");
             EXPECT_TRUE(RobotMasterProbe(master).MainIPO().IsProgramLoaded());
         }},
        {"a tool without a protocol",
         Arm::NoProtocol,
         is(Commands::InitGripper{"Gripper.xml"}),
         CommandResult::Refused("the robot has no hardware protocol"),
         {}},
        {"the robot file written with the brake set", Arm::Started,
         [this] {
             // Gives the saved file something to look for: channel 17 has to turn up as
             // DOutChannel="17" in the text.
             EXPECT_TRUE(m_Master->Submit(Commands::SetBrakeConfig{17, 300, -1}).Succeeded());
             return RobotCommand(Commands::SaveRobotFile{});
         },
         CommandResult::Done(),
         [this](RobotMaster&) { EXPECT_NE(RobotFile().find("DOutChannel=\"17\""), std::string::npos) << RobotFile(); }},
        {"the robot file gone since", Arm::Started,
         [this] {
             // Removed after the arm was started from it, so it is the writing that fails; the
             // effect then checks that the refused save did not create the file anew.
             std::filesystem::remove(m_Dir / "Data/Robots/Arm6/Arm6.xml");
             return RobotCommand(Commands::SaveRobotFile{});
         },
         CommandResult::Refused("the robot file could not be written"),
         [this](RobotMaster&) { EXPECT_FALSE(std::filesystem::exists(m_Dir / "Data/Robots/Arm6/Arm6.xml")); }},
        {"no robot file to write", Arm::NotSetUp, is(Commands::SaveRobotFile{}), CommandResult::Unchanged(), {}},
        {"joint limits", Arm::Started, is(Commands::SetJointLimits{Limits(99.0F)}), CommandResult::Done(),
         [](RobotMaster& master) {
             // Looks at two holders of the limits, the published view and the kinematic, with a
             // different joint in each.
             EXPECT_EQ(master.View()->jointLimits->limits[0], (std::array<float, 2>{-99.0F, 99.0F}));
             Kinematic::LimitArray limits{};
             master.CloneKinematic()->GetMinMaxValues(limits);
             EXPECT_EQ(limits[5], (std::array<float, 2>{-99.0F, 99.0F}));
         }},
        {"the PLC settings", Arm::Started, is(Commands::SetPLCSettings{plc}), CommandResult::Done(),
         [](RobotMaster& master) {
             EXPECT_TRUE(master.View()->plc.Active);
             EXPECT_EQ(master.View()->config.plc.fault, 9);
             EXPECT_EQ(master.GetProjectSettings().plc.FaultNumber, 9);
         }},
        {"the Modbus variables on", Arm::Started, is(Commands::SetModbusVariables{true}), CommandResult::Done(),
         [](RobotMaster& master) { EXPECT_TRUE(master.ReadVariable("mb_num_w1")); }},
        {"the digital I/O modules", Arm::Started, is(Commands::SetDigitalIOModules{{}}), CommandResult::Done(),
         [](RobotMaster& master) { EXPECT_EQ(master.Live()->modules.digitalIO, 0); }},
        {"connecting the bus", Arm::Started,
         [this] {
             // Starts from a dropped connection, so that the command has something to change.
             m_Protocol->m_Connected = false;
             return RobotCommand(Commands::ConnectBus{});
         },
         CommandResult::Accepted(),
         [this](RobotMaster& master) {
             // The answer is Accepted, not Done, so the connection is looked for after a further
             // cycle.
             Tick();
             EXPECT_TRUE(master.Status().busConnected);
         }},
        {"connecting without a protocol",
         Arm::NoProtocol,
         is(Commands::ConnectBus{}),
         CommandResult::Refused("the robot has no hardware protocol"),
         {}},
        {"a program file", Arm::Started, is(Commands::DeleteProgramFile{"old.xml"}), CommandResult::Done(),
         [this](RobotMaster&) { EXPECT_FALSE(std::filesystem::exists(m_Dir / "Data/Programs/old.xml")); }},
        {"a program file there is not",
         Arm::Started,
         is(Commands::DeleteProgramFile{"none.xml"}),
         CommandResult::Refused("Could not delete program"),
         {}},
        {"a file outside the program directory", Arm::Started, is(Commands::DeleteProgramFile{"../outside.xml"}),
         CommandResult::Refused("Could not delete program"),
         [this](RobotMaster&) { EXPECT_TRUE(std::filesystem::exists(m_Dir / "Data/outside.xml")); }},
        {"a direct move", Arm::Started, is(JointMoveTo(30.0F, 50.0F)), CommandResult::Accepted(),
         [this](RobotMaster& master) {
             EXPECT_TRUE(RobotMasterProbe(master).MoveToIPO().IsRunning());
             // Running alone does not prove motion: the first joint's published set-point must
             // pass 1 on its way to 30.
             EXPECT_TRUE(TickUntil([&] { return Published().jointSetPoints[0] > 1.0F; }));
         }},
        {"a direct move without a velocity", Arm::Started, is(JointMoveTo(30.0F, 0.0F)),
         CommandResult::InvalidParams("invalid move velocity"),
         [](RobotMaster& master) { EXPECT_FALSE(RobotMasterProbe(master).MoveToIPO().IsRunning()); }},
        {"a direct move while the program moves the robot", Arm::ProgramMoving, is(JointMoveTo(30.0F, 50.0F)),
         CommandResult::Refused("Cannot move while program is running"),
         [](RobotMaster& master) { EXPECT_FALSE(RobotMasterProbe(master).MoveToIPO().IsRunning()); }},
    };
    for (Case const& c : cases) {
        // Failures do not end the loop, so the trace names the row they belong to.
        SCOPED_TRACE(c.what);
        RobotMaster& master = Build(c.arm);
        RobotCommand const command = c.command();
        CommandResult const result = master.Submit(command);
        EXPECT_EQ(result, c.expected) << CommandText(command) << ": " << static_cast<int>(result.kind()) << " "
                                      << result.reason();
        // Rows that check the answer alone leave the effect empty, and calling an empty
        // std::function throws.
        if (c.effect) {
            c.effect(master);
        }
        // Comes after the effect, which must still see the arm without its protocol. The move
        // leaves m_Removed null, so the next row does not hand anything back by mistake.
        if (m_Removed) {
            RobotMasterProbe(master).Protocol() = std::move(m_Removed);
        }
    }
}

} // namespace
} // namespace Corvane::Test
