// The robot configuration file as the robot master reads and writes it, and
// the set-up that follows from it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <tinyxml2.h>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "robotmaster/IdleHardwareProtocol.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using testing::Contains;
using testing::HasSubstr;

namespace {

// Turns robot files, whole, sparse or broken, into settings, set-up objects and fail reasons, and
// checks that changed settings find their way back into the file. A test writes a robot file, has
// it read through ReadConfigFile alone or through the full Init, and then compares the robot
// master's inner state, the clients' view, the process's fail reason and the log texts. Read keeps
// one robot master for several files, so a setting can outlast the file that gave it. Tests that
// need a fresh start per table row call SetUp again and then Make, after the row's file and
// factory settings are in place.
std::string ReadFile(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    // A missing file and an empty one both insert no characters, which only sets the fail bit of
    // the text stream; either way the result is an empty string and not an error.
    text << in.rdbuf();
    return text.str();
}

// Adds to the robot master fixture a direct way to read a file, without the rest of Init, and a
// short way to the fail reason.
class RobotMasterConfigTest : public RobotMasterTest {
protected:
    // Returns the code of ReadConfigFile, 0 for an accepted file. The body starts at the
    // BusConfiguration line, without the Robot element. Only the first call makes a robot master;
    // a later call in the same test reads over the settings the earlier file left.
    int Read(std::string const& body)
    {
        std::string const path = WriteRobotFile(body);
        RobotMaster& master = m_Master ? *m_Master : Make();
        return master.ReadConfigFile(path);
    }
    // The text is empty as long as the set-up was accepted, which the protocol table in
    // InitChoosesKinematicAndProtocol relies on.
    std::string Reason() const { return m_Process->SeriousFailReason(); }
};

// One broken robot file with everything it must lead to. The reason is compared as a whole, the
// fatal log text only as a part, because the logged line can go on, as after the colon of the "no
// file" row.
struct BrokenFile {
    char const* name;
    char const* content; // nullptr: no file at all
    int code;
    char const* reason;
    char const* fatal;
};

namespace {

// The mandatory parts are checked in a fixed order and the first one missing decides the result,
// so a file has one code and one reason however much else it lacks.
TEST_F(RobotMasterConfigTest, MandatoryLinesGiveTheirCodeReasonAndFallbackObjects)
{
    std::string const kinematic = R"(<Kinematic Type="ArticulatedArm6Axis"/>)";
    // Each row passes the checks of the rows before it and fails the next one. Codes 2 to 9
    // therefore go in step with reasons 31 to 38: the "no kinematic" row has a protocol and a
    // cycle time of 4, gets past code 7 and ends with 8 and "37". A cycle time of 0 counts as a
    // missing one.
    BrokenFile const cases[] = {
        {"no file", nullptr, 2, "31 Robot Ini file not found", "RobotMaster: could not find robot ini file: "},
        {"not XML", "<Robot><Bus", 3, "32 Robot Ini file not valid", "could not read robot ini file XML code"},
        {"no Robot", "<Other/>", 4, "33 Robot Ini file not complete", "line Robot not found"},
        {"no bus", "<Robot/>", 5, "34 Robot Ini file not complete", "line BusConfiguration not found"},
        {"no protocol", "<Robot><BusConfiguration CycleTimeMS=\"4\"/></Robot>", 6, "35 Robot Ini file not complete",
         "attribute Protocol not found"},
        {"cycle 0", "<Robot><BusConfiguration Protocol=\"X\" CycleTimeMS=\"0\"/></Robot>", 7,
         "36 Robot Ini file not complete", "attribute CycleTimeMS not found"},
        {"no kinematic", "<Robot><BusConfiguration Protocol=\"X\" CycleTimeMS=\"4\"/></Robot>", 8,
         "37 Robot Ini file not complete", "line Kinematic not found"},
        {"no type", "<Robot><BusConfiguration Protocol=\"X\" CycleTimeMS=\"4\"/><Kinematic/></Robot>", 9,
         "38 Robot Ini file not complete", "attribute \"Type\" not found"},
    };
    for (BrokenFile const& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs the set-up once per test, not per row; this call starts the row over,
        // so that the reason and the logs of the row before do not count for it.
        SetUp();
        // The row without content expects code 2, which a robot file already lying here would
        // spoil. Removing a file that does not exist is no error.
        std::filesystem::remove(m_Dir / "Data/Robots/Arm6/Arm6.xml");
        if (c.content != nullptr) {
            std::ofstream(m_Dir / "Data/Robots/Arm6/Arm6.xml") << c.content;
        }
        m_RequestedProtocols.clear();
        RobotMaster& master = Make(false);
        // Init takes the broken file through the whole set-up, including the fallback objects; the
        // same file is then read once more directly, to get at the code as a return value.
        master.Init("Arm", "Arm6", "Arm6/Arm6.xml");

        EXPECT_EQ(master.ReadConfigFile((m_Dir / "Data/Robots/Arm6/Arm6.xml").string()), c.code);
        EXPECT_EQ(Reason(), c.reason);
        // Mode 1 goes with a fail reason; an accepted file leaves the mode at 0.
        EXPECT_EQ(static_cast<int>(m_Process->Mode()), 1);
        EXPECT_THAT(TakeLogTexts(Logging::FATAL), Contains(HasSubstr(c.fatal)));
        // Up to code 7 no usable cycle time was read, so 200 ms stands. The rows with codes 8 and
        // 9 name 4 ms before they fail and are left out here.
        if (c.code <= 7) {
            EXPECT_EQ(RobotMasterProbe(master).CycleTimeMS(), 200);
        }
        // The uninitialised fallback objects: a four-axis arm and the module
        // protocol of version 2, without its Init.
        EXPECT_NE(dynamic_cast<Kinematic::RobotKinematicArticulatedArm4Axis*>(
                      RobotMasterProbe(master).KinematicModel().get()),
                  nullptr);
        EXPECT_EQ(m_RequestedProtocols.back(), ProtocolKind::ModuleV2);
        EXPECT_TRUE(m_Protocol->m_Calls.empty());
        ASSERT_NE(RobotMasterProbe(master).MainIPO().GetPathGenerator(), nullptr); // set up with the defaults
    }
    // What was read before the failure is kept: the last row fails only at the kinematic's type,
    // after its protocol name was taken.
    EXPECT_EQ(RobotMasterProbe(*m_Master).ProtocolType(), "X");
}

// The file is really there, one level above the robot directory, so reason 31 cannot come from a
// missing file. The error text and the empty robot file path show that the name itself was turned
// down.
TEST_F(RobotMasterConfigTest, RobotFileOutsideTheRobotDirectoryIsNeverRead)
{
    // Read, the file above the robot directory would give "34 ...".
    std::filesystem::create_directories(m_Dir / "Data/Robots");
    std::ofstream(m_Dir / "Data/Evil.xml") << "<Robot/>";
    m_RequestedProtocols.clear();
    RobotMaster& master = Make(false);
    master.Init("Arm", "../Evil", "../Evil.xml");
    EXPECT_EQ(Reason(), "31 Robot Ini file not found");
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                Contains("RobotMaster: robot ini file name leaves the robot directory: ../Evil.xml"));
    EXPECT_EQ(RobotMasterProbe(master).RobotFilePath(), "");
    EXPECT_NE(
        dynamic_cast<Kinematic::RobotKinematicArticulatedArm4Axis*>(RobotMasterProbe(master).KinematicModel().get()),
        nullptr);
    EXPECT_EQ(m_RequestedProtocols.back(), ProtocolKind::ModuleV2);
    EXPECT_TRUE(m_Protocol->m_Calls.empty());
}

// A file with only the bus and the kinematic is accepted. The settings it leaves out get the
// defaults of the reading, which for the Cartesian jog speeds differ from those of the
// constructor.
TEST_F(RobotMasterConfigTest, OptionalLinesMissingKeepTheFileDefaults)
{
    ASSERT_EQ(Read(R"(<BusConfiguration Protocol="QRBCANV3" CycleTimeMS="8"/><Kinematic Type="Cartesian"/>)"), 0);
    RobotMaster& m = *m_Master;
    EXPECT_EQ(RobotMasterProbe(m).CycleTimeMS(), 8);
    // The timer counts in nanoseconds: 8 ms times 1,000,000.
    EXPECT_EQ(m_Timer->m_Period.load(), 8'000'000);
    // Without a TimingMode attribute the protocol decides: 2 for this one, 1 for the CANopen file
    // in the next test.
    EXPECT_EQ(RobotMasterProbe(m).TimingMode(), 2);
    // Channels are 0-based, so "no channel" has to be -1; 0 would be the first output.
    EXPECT_EQ(m.View()->config.brakeDOut, -1);
    EXPECT_EQ(m.View()->config.eStopDIn, -1);
    EXPECT_FALSE(RobotMasterProbe(m).DebugMode());
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogCartVelocity()[2], 200.0F); // not the constructor's 100
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogOriVelocity()[0], 45.0F);   // not the constructor's 30
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogJointVelocity(), 1.0F);
    // The interpreters' path generators take the robot file's path settings.
    EXPECT_TRUE(RobotMasterProbe(m).MainIPO().Services().Path().optimize);
    EXPECT_EQ(RobotMasterProbe(m).MainIPO().Services().Path().slicingMs, 50);
    EXPECT_EQ(RobotMasterProbe(m).LookAhead(), 3);
    EXPECT_FALSE(RobotMasterProbe(m).JogAccelActive());
    // Missing optional lines are worth a warning but do not fail the set-up.
    EXPECT_EQ(static_cast<int>(m_Process->Mode()), 0);
    std::vector<std::string> const warnings = TakeLogTexts(Logging::WARN);
    EXPECT_THAT(warnings, Contains("RobotMaster: line \"Corvane\" not found in robot ini file!"));
    EXPECT_THAT(warnings,
                Contains("RobotMaster: line \"Velocities\" not found in robot file! Using default jog velocities."));
}

TEST_F(RobotMasterConfigTest, ReadsEveryLineOfTheRobotMaster)
{
    // Some values are there to be turned down or passed over: EStop channel 64, the generator name
    // in lower case, A17 and LengthZ2. The switches come as "TRUE", "True" and "true", and each
    // spelling switches on.
    ASSERT_EQ(Read(R"(<BusConfiguration Protocol="CANopen_CSP" CycleTimeMS="4" PreciseTiming="TRUE"/>
        <Kinematic Type="Cartesian"/>
        <Brake Active="true" DelayMS="300" DOutChannel="7"/>
        <EStopMonitoring DInChannel="64"/>
        <Pelmark DebugMode="true" DisplayPort="/dev/ttyX" JogBias="12" FunctionButtonRefAll="alignmotors" IgnoreConsistencyCheck="true"/>
        <PathGeneration Optimize="false" SlicingMS="20" LookAhead="5" GeneratorType="02linear" SmoothDistCart="20" SmoothDistJoint="4"/>
        <Velocities JogCart="150" JogOri="20" JogJoint="0.5"/>
        <AccelerationJog Active="true" AccelJogJointDegPerSec2="50" FastDecelJogJointDegPerSec2="250" AJJA2="33" DJJE0="99"/>
        <ZeroTorque A3="True" A17="true"/>
        <VariableJoints LengthX0="1" LengthY0="2" LengthZ2="9" LengthZ3="3"/>)"),
              0);
    RobotMaster& m = *m_Master;
    EXPECT_EQ(RobotMasterProbe(m).TimingMode(), 1); // absent, CANopen
    EXPECT_TRUE(RobotMasterProbe(m).PreciseTiming());
    EXPECT_EQ(m.View()->config.brakeDOut, 7);
    EXPECT_EQ(m.View()->config.brakeDelayMS, 300);
    EXPECT_EQ(m.View()->config.eStopDIn, -1); // 64 is no channel
    EXPECT_TRUE(RobotMasterProbe(m).DebugMode());
    EXPECT_EQ(RobotMasterProbe(m).DisplayPort(), "/dev/ttyX");
    EXPECT_EQ(RobotMasterProbe(m).JogBias(), 12);
    EXPECT_EQ(RobotMasterProbe(m).FunctionButtonRefAll(), "alignmotors");
    // The clients read the file's settings in the view.
    RobotView::Snapshot const view = m.View();
    EXPECT_EQ(view->cycleTimeMS, 4);
    EXPECT_EQ(view->displayPort, "/dev/ttyX");
    EXPECT_EQ(view->jogBias, 12);
    EXPECT_EQ(view->functionButtonRefAll, "alignmotors");
    EXPECT_TRUE(view->zeroTorqueAllowed);
    EXPECT_TRUE(RobotMasterProbe(*m_Master).MainIPO().CopyLoaderSettings().ignoreConsistencyCheck);
    EXPECT_FALSE(RobotMasterProbe(m).MainIPO().Services().Path().optimize);
    EXPECT_EQ(RobotMasterProbe(m).MainIPO().Services().Path().slicingMs, 20);
    EXPECT_EQ(RobotMasterProbe(m).LookAhead(), 5);
    EXPECT_EQ(RobotMasterProbe(m).PathGenType(), Programs::PATHGEN_01JOINT); // the name is case-sensitive
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).SmoothDistCart(), 20.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogCartVelocity()[1], 150.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogJointVelocity(), 0.5F);
    EXPECT_TRUE(RobotMasterProbe(m).JogAccelActive());
    // The common value goes to the joints first, then a joint's own attribute replaces it: 50 for
    // the acceleration, but 33 at index 2 from AJJA2; 250 for the deceleration, but 99 at index 6
    // from DJJE0, the first external axis behind the six arm joints.
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogJointAccel()[0], 50.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogJointAccel()[2], 33.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogJointDecel()[6], 99.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).JogJointDecel()[5], 250.0F);
    EXPECT_FLOAT_EQ(RobotMasterProbe(m).AccelJogCartMM(), 500.0F); // missing: unchanged
    // ZeroTorque counts joints from 1, so A3 is index 2, while AJJA2 above counts from 0 and means
    // index 2 as well. A17 would be index 16, one past the last flag, and must not set any of the
    // sixteen.
    for (std::size_t j = 0; j < 16; ++j) {
        EXPECT_EQ(RobotMasterProbe(m).ZeroTorqueJoints()[j], j == 2) << j;
    }
    EXPECT_DOUBLE_EQ(RobotMasterProbe(m).VariableJointLengths()[0], 1.0);
    EXPECT_DOUBLE_EQ(RobotMasterProbe(m).VariableJointLengths()[1], 2.0);
    EXPECT_DOUBLE_EQ(RobotMasterProbe(m).VariableJointLengths()[2], 3.0); // LengthZ3 for "Cartesian"
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    // The log counts outputs from 1, so channel 7 of the file appears as DOut 8.
    EXPECT_THAT(info, Contains("RobotMaster: Brake activated on DOut 8 with delay 300 ms"));
    // The log line shows nine joints, although sixteen flags are kept.
    EXPECT_THAT(info, Contains("RobotMaster: Zero Torque mode enabled for joints: 0 0 1 0 0 0 0 0 0"));
}

// Values that are out of range, misspelt or missing must leave a usable setting and still give
// code 0.
TEST_F(RobotMasterConfigTest, TimingModeAndBrakeEdgeCases)
{
    struct Case {
        char const* bus;
        int mode;
        bool precise;
    };
    // The order of the rows matters, as one robot master reads them all: the third names no
    // PreciseTiming and expects the true that the second left behind. In the first, TimingMode 5
    // is no mode and gives the protocol's 2, and "yes" does not count as true, while "1" in the
    // second does.
    Case const cases[] = {
        {R"(Protocol="QRBCANV3" TimingMode="5" PreciseTiming="yes")", 2, false},
        {R"(Protocol="CANopen" PreciseTiming="1")", 1, true},
        {R"(Protocol="DEDEVAD2" TimingMode="1")", 1, true}, // missing: unchanged
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.bus);
        ASSERT_EQ(Read(std::string("<BusConfiguration CycleTimeMS=\"4\" ") + c.bus +
                       R"(/><Kinematic Type="Cartesian"/><Brake Active="true" DelayMS="250"/>)"),
                  0);
        EXPECT_EQ(RobotMasterProbe(*m_Master).TimingMode(), c.mode);
        EXPECT_EQ(RobotMasterProbe(*m_Master).PreciseTiming(), c.precise);
        // A brake without its channel stays inactive, its delay is taken.
        EXPECT_EQ(m_Master->View()->config.brakeDOut, -1);
        EXPECT_EQ(m_Master->View()->config.brakeDelayMS, 250);
    }
}

// Goes through the three cases of writing back: no brake, a brake set by a command, and a file
// that cannot be parsed.
TEST_F(RobotMasterConfigTest, WritesBrakeEStopAndLimitsBack)
{
    RobotMaster& master = StartArm(R"(  <Brake Active="false"/>
)");
    std::filesystem::path const file = m_Dir / "Data/Robots/Arm6/Arm6.xml";

    master.UpdateConfigurationFile();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(file.string().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* robot = document.FirstChildElement("Robot");
    tinyxml2::XMLElement const* brake = robot->FirstChildElement("Brake");
    ASSERT_NE(brake, nullptr);
    // The switch is written as "False" although the file had "false"; the attribute is compared as
    // exact text here.
    EXPECT_STREQ(brake->Attribute("Active"), "False");
    EXPECT_EQ(brake->IntAttribute("DOutChannel"), -1);
    // The EStopMonitoring line has to stand directly behind the Brake line.
    ASSERT_EQ(brake->NextSiblingElement(), robot->FirstChildElement("EStopMonitoring"));
    EXPECT_EQ(robot->FirstChildElement("EStopMonitoring")->IntAttribute("DInChannel"), -1);
    tinyxml2::XMLElement const* limits = robot->FirstChildElement("SoftwareMinMax");
    EXPECT_FLOAT_EQ(limits->FloatAttribute("A2Max"), 120.0F);
    EXPECT_FLOAT_EQ(limits->FloatAttribute("A6Min"), -175.0F);
    EXPECT_EQ(robot->FirstChildElement("VariableJoints"), nullptr);

    // With a brake the channel and delay go back 0-based.
    master.Submit(Commands::SetBrakeConfig{3, std::nullopt, 5});
    master.UpdateConfigurationFile();
    ASSERT_EQ(document.LoadFile(file.string().c_str()), tinyxml2::XML_SUCCESS);
    // Loading again deletes the nodes of the first load, so the old robot, brake and limits
    // pointers must not be used any more; the elements are looked up anew from here on.
    robot = document.FirstChildElement("Robot");
    EXPECT_STREQ(robot->FirstChildElement("Brake")->Attribute("Active"), "True");
    EXPECT_EQ(robot->FirstChildElement("Brake")->IntAttribute("DOutChannel"), 3);
    // The command left the delay open, so the 500 ms written are those the robot master already
    // held.
    EXPECT_EQ(robot->FirstChildElement("Brake")->IntAttribute("DelayMS"), 500);
    EXPECT_EQ(robot->FirstChildElement("EStopMonitoring")->IntAttribute("DInChannel"), 5);

    // A file that no longer parses is left as it is.
    std::ofstream(file) << "<Robot><broken";
    // The unnamed stream above is closed at the end of its statement, so the broken text is on
    // disk before the update parses the file. The update changes the existing document and has
    // nothing to write when parsing fails.
    master.UpdateConfigurationFile();
    EXPECT_EQ(ReadFile(file), "<Robot><broken");
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), Contains(HasSubstr("Could not parse configuration file correctly")));
}

// Takes Init through an accepted file, then through protocol names with and without simulation,
// and last through an unknown kinematic type.
TEST_F(RobotMasterConfigTest, InitChoosesKinematicAndProtocol)
{
    RobotMaster& arm = StartArm("", false);
    EXPECT_NE(dynamic_cast<Kinematic::RobotKinematicArticulatedArm6Axis*>(RobotMasterProbe(arm).KinematicModel().get()),
              nullptr);
    EXPECT_EQ(m_RequestedProtocols.back(), ProtocolKind::ModuleV2);
    // A protocol chosen from a valid file is initialised, with the full path of the robot file,
    // unlike the fallback protocol, which gets no call at all.
    EXPECT_EQ(m_Protocol->m_Calls.front(), "Init");
    EXPECT_EQ(m_Protocol->m_InitFile, (m_Dir / "Data/Robots/Arm6/Arm6.xml").string());
    EXPECT_EQ(RobotMasterProbe(arm).CycleTimeMS(), 4);
    EXPECT_FLOAT_EQ(static_cast<float>(RobotMasterProbe(arm).JointMaxVelocity()[5]), 80.0F);
    // The file's 4 ms must also reach the kinematic that the path generator works with, not just
    // the robot master.
    EXPECT_EQ(RobotMasterProbe(arm).MainIPO().GetPathGenerator()->m_Kinematic->cycleTimeMs, 4.0);

    struct Case {
        char const* protocol;
        bool simulation;
        char const* reason; // empty: accepted
    };
    Case const cases[] = {
        {"Unknown", false, "11 protocol type unknown"},
        {"CANopen_IPO", false, "11 protocol type unknown"}, // the factory has none
        {"Unknown", true, ""},                              // simulation takes any text
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.protocol);
        SetUp();
        std::string lines = Arm6RobotLines();
        // 8 is the length of "DEDEVAD2". Should the standard lines ever lose that name, find gives
        // npos and replace throws, instead of the row quietly testing another protocol.
        lines.replace(lines.find("DEDEVAD2"), 8, c.protocol);
        WriteRobotFile(lines);
        // The factory offers no CANopen protocol here, so a name that is known but cannot be
        // served gives the same reason as an unknown one. This has to be set before Init asks for
        // a protocol.
        m_ProtocolAvailable = [](ProtocolKind kind) {
            return kind != ProtocolKind::CANopenCSP && kind != ProtocolKind::CANopenIPO &&
                kind != ProtocolKind::CANopenPosition;
        };
        RobotMaster& master = Make(c.simulation);
        master.Init("Gantry", "Arm6", "Arm6/Arm6.xml");
        EXPECT_EQ(Reason(), c.reason);
        // An empty reason text marks the accepted row, which must leave the mode at 0.
        EXPECT_EQ(static_cast<int>(m_Process->Mode()), *c.reason == '\0' ? 0 : 1);
        if (*c.reason != '\0') {
            EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                        Contains(std::string("RobotMaster: could not recognize protocol type ") + c.protocol));
        } else {
            EXPECT_EQ(m_RequestedProtocols.back(), ProtocolKind::Simulation);
        }
    }

    // A type that is present but unknown passes the reading of the file and fails later in Init,
    // with reason 10; a missing type gives reason 38.
    SetUp();
    WriteRobotFile(R"(<BusConfiguration CycleTimeMS="4" Protocol="DEDEVAD2"/><Kinematic Type="Banana"/>)");
    Make(false).Init("X", "Arm6", "Arm6/Arm6.xml");
    EXPECT_EQ(Reason(), "10 robot type unknown");
}

// Init with the default protocol factory: each protocol type of the file
// gives its protocol on the bus Init creates; simulation gives the
// simulation whatever the file names.
TEST_F(RobotMasterConfigTest, EachProtocolTypeGivesItsProtocol)
{
    using Hardware::AxisModuleCanOpen;
    // The version and the profile together say which protocol is expected; 0 with Unknown leaves
    // the simulation.
    struct Case {
        char const* protocol;
        bool simulation;
        int moduleVersion;                         // 0: not the module protocol
        AxisModuleCanOpen::CANopenProfile canopen; // Unknown: not CANopen
    };
    // "CANopen" and "CANopen_IPO" both mean the IPO profile. The last two rows repeat names that
    // give a real protocol above, to show that simulation overrides them.
    Case const cases[] = {
        {"DEDEVAD2", false, 2, AxisModuleCanOpen::Unknown}, {"QRBCANV3", false, 3, AxisModuleCanOpen::Unknown},
        {"CANopen", false, 0, AxisModuleCanOpen::IPO},      {"CANopen_IPO", false, 0, AxisModuleCanOpen::IPO},
        {"CANopen_CSP", false, 0, AxisModuleCanOpen::CSP},  {"CANopen_Position", false, 0, AxisModuleCanOpen::Position},
        {"QRBCANV3", true, 0, AxisModuleCanOpen::Unknown},  {"CANopen_CSP", true, 0, AxisModuleCanOpen::Unknown},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + (c.simulation ? " simulated" : ""));
        SetUp();
        std::string lines = Arm6RobotLines();
        lines.replace(lines.find("DEDEVAD2"), 8, c.protocol);
        WriteRobotFile(lines);
        std::shared_ptr<Hardware::CANInterface> bus;
        // The hook has to be set before Make, which builds the robot master from the services. The
        // bus is kept here as well, so that the protocol's bus can be compared with the very one
        // handed out.
        m_AdjustServices = [&bus](RobotMasterServices& services) {
            services.createProtocol = nullptr; // the default
            services.createBus = [&bus] {
                bus = std::make_shared<Hardware::CANInterfaceSimulation>(64);
                return bus;
            };
        };
        RobotMaster& master = Make(c.simulation);
        master.Init("Arm", "Arm6", "Arm6/Arm6.xml");
        // The bus is created for the simulated rows too.
        ASSERT_NE(bus, nullptr);
        // The robot master owns the protocol; this pointer and the two casts from it are good only
        // until the reset at the end of the row.
        Hardware::HardwareProtocol* protocol = RobotMasterProbe(master).Protocol().get();
        auto const* module = dynamic_cast<Hardware::HardwareProtocolDEDEVAD2*>(protocol);
        auto const* canopen = dynamic_cast<Hardware::HardwareProtocolCANopen*>(protocol);
        if (c.moduleVersion != 0) {
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(module->GetVersion(), c.moduleVersion);
            EXPECT_EQ(module->m_Can, bus);
        } else if (c.canopen != AxisModuleCanOpen::Unknown) {
            ASSERT_NE(canopen, nullptr);
            EXPECT_EQ(canopen->m_Profile, c.canopen);
            EXPECT_EQ(canopen->m_Can, bus);
        } else {
            EXPECT_NE(dynamic_cast<Hardware::HardwareProtocolSimulation*>(protocol), nullptr);
        }
        EXPECT_NE(Reason(), "11 protocol type unknown");
        // The hook and the bus factory hold this row's bus variable by reference. The robot master
        // goes and the hook is cleared before that variable ends with the loop body, so neither
        // can reach it in the next row.
        m_Master.reset();
        m_AdjustServices = nullptr;
    }
}

} // namespace

} // namespace
