// The sample working directory examples/sim: its start-up file, project,
// robot configuration, tool and program fit together and are accepted by
// the readers that the controller uses.

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/StartupConfig.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/StringUtils.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "kinematics/KinematicFactory.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/Tool.h"
#include "motion/IPO.h"
#include "programs/ProgramMemory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

// Used as the copy source in SetUp; the tests then work on the temporary copy, so a run leaves the
// source tree as it is.
std::filesystem::path const EXAMPLE = std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/sim";

// GoogleTest builds a new fixture for each test, so the directory copy, the parsed project and the
// failure list start fresh every time. Helpers take the names from the project's Robot element and
// look up files below the copied root.
class ExampleWorkingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the recursive option the nested Data directories would not be copied and the
        // project load below would fail.
        std::filesystem::copy(EXAMPLE, m_Dir.path(), std::filesystem::copy_options::recursive);
        m_Services.directories.root = m_Dir.path();
        // The callback captures the fixture, so an object that is handed a copy of these services
        // still reports into the same m_Failures list.
        m_Services.failures.seriousFailure = [this](std::string const& reason) { m_Failures.push_back(reason); };
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests and helpers
        // can use m_Robot without checking it again.
        ASSERT_EQ(m_Project.LoadFile((m_Dir / "Data/Projects/EmbeddedCtrl.prj").c_str()), tinyxml2::XML_SUCCESS);
        m_Robot = m_Project.FirstChildElement("ProjectFile")->FirstChildElement("Robot");
        ASSERT_NE(m_Robot, nullptr);
    }

    // Gives an empty string for a missing attribute, because a std::string must not be built from
    // a null pointer.
    std::string RobotAttribute(char const* name) const
    {
        char const* value = m_Robot->Attribute(name);
        return value != nullptr ? value : "";
    }

    // The robot configuration file of the project's robot type.
    std::filesystem::path RobotFile() const
    {
        std::string const type = RobotAttribute("Type");
        // The directory follows the whole type and the file name its last part: a type "Group/Arm"
        // gives Data/Robots/Group/Arm/Arm.xml.
        return m_Dir / "Data/Robots" / type / (StringUtils::SplitGetLast(type, "/") + ".xml");
    }

    // The arm of the project's robot type, read from its configuration file.
    std::unique_ptr<Kinematic::RobotKinematic> Arm()
    {
        std::string const type = RobotAttribute("Type");
        std::filesystem::path const file = RobotFile();
        tinyxml2::XMLDocument robot;
        EXPECT_EQ(robot.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS) << file;
        // The kinematic class is chosen by the robot file, not by the project, so the file is
        // parsed here first and its path is then passed to Init for the arm to read.
        char const* kinematicType = robot.FirstChildElement("Robot")->FirstChildElement("Kinematic")->Attribute("Type");
        auto arm = Kinematic::KinematicFactory::Create(kinematicType, m_Services);
        EXPECT_NE(arm, nullptr);
        arm->Init(RobotAttribute("Name"), type, file.string(), 0);
        return arm;
    }

    Corvane::Test::TempDir m_Dir;
    Kinematics::KinematicServices m_Services;
    std::vector<std::string> m_Failures;
    tinyxml2::XMLDocument m_Project;
    // Points into m_Project, which owns the element: reloading or clearing that document would
    // leave this pointer dangling.
    tinyxml2::XMLElement const* m_Robot = nullptr;
};

} // namespace

namespace {

TEST_F(ExampleWorkingDirectoryTest, StartUpFileNamesTheProjectInSimulation)
{
    Configuration::StartupConfig config;
    ASSERT_TRUE(config.ReadFromFile((m_Dir / "StartUp.xml").string()));
    EXPECT_EQ(config.GetProjectFile(), "EmbeddedCtrl.prj");
    EXPECT_TRUE(config.GetSimulate());
    EXPECT_TRUE(std::filesystem::is_regular_file(m_Dir / "Data/Projects" / config.GetProjectFile()));
}

TEST_F(ExampleWorkingDirectoryTest, SixAxisArmAndToolAreReadWithoutFailure)
{
    auto arm = Arm();
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->jointCount, 6);

    Tool tool;
    // Has to come before Init, which gets nothing but the attribute's text: the root directory and
    // the failure callback reach the tool through its services.
    tool.services = m_Services;
    tool.Init(RobotAttribute("Tool"));
    EXPECT_FLOAT_EQ(tool.offsetZ, 80.0F);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list. The list covers the arm as well as the tool, since both were given
    // m_Services.
    EXPECT_TRUE(m_Failures.empty()) << m_Failures.front();
}

TEST_F(ExampleWorkingDirectoryTest, ProjectProgramLoadsAndEveryTargetIsReachable)
{
    char const* programFile =
        m_Project.FirstChildElement("ProjectFile")->FirstChildElement("Program")->Attribute("File");
    ASSERT_NE(programFile, nullptr);

    // The loader accepts the program, header check included.
    Programs::ProgramMemory memory;
    // Declared after memory and therefore destroyed before it, so the pointer passed to SetMemory
    // stays valid for the interpolator's whole life.
    Programs::IPO ipo(Programs::IPO::IPO_MAIN);
    // Starts from the interpolator's own services and replaces just two of them, which keeps the
    // others as they were.
    Motion::IpoServices services = ipo.Services();
    services.directories = m_Services.directories;
    // Supplies the project's robot name, type and tool, the identity that the program's header has
    // to agree with.
    services.robotIdentity = [this] {
        return Motion::RobotIdentity{RobotAttribute("Name"), RobotAttribute("Type"), RobotAttribute("Tool")};
    };
    ipo.SetServices(services);
    ipo.SetMemory(&memory);
    ipo.SetVelocitySetting(0); // the start-up file's 24 V
    ASSERT_EQ(ipo.LoadProgramSynchronous(programFile, false), Motion::IpoResult::Ok);
    ASSERT_TRUE(ipo.IsProgramLoaded());
    // The seven commands are the three joint and four linear moves counted at the end of this
    // test.
    EXPECT_EQ(ipo.getActiveProgramCommandCount(), 7);

    // Every joint target lies within the arm's limits and every linear
    // target can be reached.
    auto arm = Arm();
    ASSERT_NE(arm, nullptr);
    tinyxml2::XMLDocument program;
    // The file is parsed a second time as plain XML, so the targets are taken as written and not
    // as the loader stored them.
    ASSERT_EQ(program.LoadFile((m_Dir / "Data/Programs" / programFile).c_str()), tinyxml2::XML_SUCCESS);
    int joints = 0;
    int linears = 0;
    for (auto const* e = program.FirstChildElement("Program")->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
        std::string const name = e->Name();
        if (name == "Joint") {
            // The array has places beyond the six arm joints; they are filled with zero.
            Kinematic::JointArray q{e->FloatAttribute("a1"),
                                    e->FloatAttribute("a2"),
                                    e->FloatAttribute("a3"),
                                    e->FloatAttribute("a4"),
                                    e->FloatAttribute("a5"),
                                    e->FloatAttribute("a6"),
                                    0,
                                    0,
                                    0};
            EXPECT_NO_THROW(arm->SetJoints(q, true)) << "joint move " << e->IntAttribute("Nr");
            ++joints;
        } else if (name == "Linear") {
            DataTypes::Matrix44 pose;
            pose.SetRotationABCDeg(e->DoubleAttribute("a"), e->DoubleAttribute("b"), e->DoubleAttribute("c"));
            pose.SetTranslation(e->FloatAttribute("x"), e->FloatAttribute("y"), e->FloatAttribute("z"));
            Kinematic::JointArray q{};
            // Reachability is judged by the absence of an exception; the joint solution in q is
            // not looked at.
            EXPECT_NO_THROW(arm->SetPosition(pose, q)) << "linear move " << e->IntAttribute("Nr");
            ++linears;
        }
    }
    // Guards against a loop that matched nothing: with renamed elements no target would be checked
    // and the test would pass unnoticed.
    EXPECT_EQ(joints, 3);
    EXPECT_EQ(linears, 4);
}

TEST_F(ExampleWorkingDirectoryTest, HomePositionIsWithinTheLimits)
{
    auto arm = Arm();
    ASSERT_NE(arm, nullptr);
    std::istringstream values(RobotAttribute("Homepos"));
    Kinematic::JointArray home{};
    // Runs over the whole array, not just the six joints, so Homepos needs a number for each
    // place; a shorter list fails here.
    for (float& value : home) {
        ASSERT_TRUE(values >> value);
    }
    EXPECT_NO_THROW(arm->SetJoints(home, true));
}

TEST_F(ExampleWorkingDirectoryTest, BusProtocolsReadTheSixJoints)
{
    Hardware::HardwareServices services;
    // The hardware classes take their own services type, so the callback is set again, feeding the
    // same list.
    services.seriousFailure = [this](std::string const& reason) { m_Failures.push_back(reason); };

    Hardware::HardwareProtocolSimulation simulation(nullptr, services);
    simulation.Init(RobotAttribute("Name"), RobotAttribute("Type"), RobotFile().string());
    EXPECT_EQ(simulation.GetRobotAxisCount(), 6);

    // The same file drives the real module bus, with a frame gap whose
    // set-point frames fit the cycle time.
    Hardware::HardwareProtocolDEDEVAD2 bus(std::make_shared<Hardware::CANInterfaceSimulation>(), 2, services);
    // Capturing has to begin before Init so that warnings logged while the configuration is read
    // are caught.
    Corvane::Test::LogCapture warnings(Logging::WARN);
    bus.Init(RobotAttribute("Name"), RobotAttribute("Type"), RobotFile().string());
    EXPECT_EQ(bus.GetRobotAxisCount(), 6);
    EXPECT_GT(bus.GetGapMS(), 0.0f);
    for (std::string const& line : warnings.Lines()) {
        // Other warnings are tolerated. The match is on the message text, so a change to that
        // wording must be made here too.
        EXPECT_EQ(line.find("set-point frames per cycle"), std::string::npos) << line;
    }
    EXPECT_TRUE(m_Failures.empty()) << m_Failures.front();
}

TEST_F(ExampleWorkingDirectoryTest, JogRampsStayWithinTheJointAccelerations)
{
    auto arm = Arm();
    ASSERT_NE(arm, nullptr);
    tinyxml2::XMLDocument robot;
    ASSERT_EQ(robot.LoadFile(RobotFile().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* jog = robot.FirstChildElement("Robot")->FirstChildElement("AccelerationJog");
    ASSERT_NE(jog, nullptr);
    for (char const* name : {"AccelJogJointDegPerSec2", "FastDecelJogJointDegPerSec2"}) {
        // The default of -1 makes a missing attribute fail the check for a positive rate; the
        // upper bound alone would let it pass.
        float const rate = jog->FloatAttribute(name, -1.0F);
        EXPECT_GT(rate, 0.0F) << name;
        for (int j = 0; j < arm->jointCount; ++j) {
            // One rate serves all joints, so the weakest joint decides: with limits of 300 and
            // 200, a rate of 250 fails at the second.
            EXPECT_LE(rate, arm->maxJointAccelerations[static_cast<std::size_t>(j)]) << name << " joint " << j + 1;
        }
    }
    // The Cartesian jog ramps stay within the tool's own accelerations.
    tinyxml2::XMLElement const* cart = robot.FirstChildElement("Robot")->FirstChildElement("CartAccelerations");
    ASSERT_NE(cart, nullptr);
    // Each pair joins a jog rate from AccelerationJog to its limit in CartAccelerations,
    // millimetre rates to AccLin and degree rates to AccOri.
    for (auto const& [name, limit] :
         {std::pair{"AccelJogCartMMPerSec2", "AccLin"}, std::pair{"FastDecelJogCartMMPerSec2", "AccLin"},
          std::pair{"AccelJogCartDegPerSec2", "AccOri"}, std::pair{"FastDecelJogCartDegPerSec2", "AccOri"}}) {
        float const rate = jog->FloatAttribute(name, -1.0F);
        EXPECT_GT(rate, 0.0F) << name;
        // A missing limit reads as 0, which any positive rate exceeds, so it fails instead of
        // passing unchecked.
        EXPECT_LE(rate, cart->FloatAttribute(limit, 0.0F)) << name;
    }
}

} // namespace
