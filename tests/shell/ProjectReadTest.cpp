/*
 * Feeds small project files to ReadProjectFile and checks what comes out: the return code and fail
 * reason, the calls made on the recording target, the settings stored there, the manager's values
 * and the log. A table covers the order of calls and the failures; the tests after it look at
 * single elements of the file. ReadProject makes a new manager each time, while the target lives
 * as long as the test, so settings and recorded calls carry over from one read to the next.
 */
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/ProjectFixture.h"
#include "support/LogCapture.h"

using namespace Corvane;
using Corvane::Test::LogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The last argument is built from the type by repeating its last part as the file name:
// Arms/SixAxis gives Arms/SixAxis/SixAxis.xml.
constexpr char const* INIT = "InitRobot R1 Arms/SixAxis Arms/SixAxis/SixAxis.xml";
// The call made for a project without a VirtualBox element. The first number is the active flag,
// followed by the lower and upper limits of x, y and z.
constexpr char const* NO_BOX = "SetVirtualBox 0 0 0 0 0 0 0";

// A project file with the robot R1 of type Arms/SixAxis and body after it.
std::string WithRobot(std::string const& body)
{
    return "<ProjectFile><Robot Name=\"R1\" Type=\"Arms/SixAxis\"/>" + body + "</ProjectFile>";
}

struct ReadCase {
    char const* name;
    // The file's text; nothing: no file at all.
    std::optional<std::string> file;
    // 0 on success. The code alone does not identify a failure: 6 is returned for a robot without
    // a type and for an external axis without one, and the number in the reason (9 or 10) tells
    // them apart.
    int result;
    char const* reason;
    // Compared as a whole, so an extra, missing or reordered call fails the case.
    std::vector<std::string> calls;
    // The manager's path relative to the working directory.
    std::string path = "Data/Projects/Cell.prj";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase; failures then show the case name instead of raw bytes.
void PrintTo(ReadCase const& c, std::ostream* os) { *os << c.name; }

// The fixture is already a testing::Test, so just the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ProjectReadTable : public Test::ProjectFixture, public ::testing::WithParamInterface<ReadCase> {};

namespace {

TEST_P(ProjectReadTable, ResultReasonAndCalls)
{
    ReadCase const& c = GetParam();
    // The text goes to the fixture's usual path even when the case hands the manager another one.
    // The cases with a bad name therefore fail although a project file exists.
    if (c.file) {
        WriteProject(*c.file);
    }
    auto manager = MakeManager(c.path);
    EXPECT_EQ(manager->ReadProjectFile(m_Target), c.result);
    EXPECT_EQ(m_Process.SeriousFailReason(), c.reason);
    // The mode is 0 after a successful read and 1 after any failure.
    EXPECT_EQ(static_cast<int>(m_Process.Mode()), c.result == 0 ? 0 : 1);
    EXPECT_EQ(m_Target.calls, c.calls);
}

// The calls follow the reader's order, not the file's: in ProgramHomeAndBox, SetMainStopOnError
// comes before InitRobot although Program stands after Robot. Entries with a number out of range
// are dropped without failing the read: module -1 and outputs 64 and -1 make no call, while module
// 0 does. A faulty trigger is still added, but inactive: giving both DIn and GSig leaves channel
// -1, and an unknown or missing Type becomes Program and keeps its channel. A trigger's program
// name loses its folders, so Data\Programs\pick.xml arrives as pick.xml.
std::vector<ReadCase> const READ_CASES = {
    {"EmptyName", "<ProjectFile/>", 1, "4 project file not found", {}, ""},
    {"AbsoluteName", "<ProjectFile/>", 1, "4 invalid project file name", {}, "/etc/Cell.prj"},
    {"NameWithColon", "<ProjectFile/>", 1, "4 invalid project file name", {}, "Data/Projects/C:/cell.prj"},
    {"MissingFile", std::nullopt, 1, "4 project file not found", {}},
    {"NotXml", "<ProjectFile><Robot Name=\"R1\"", 2, "5 .prj not valid", {}},
    {"EmptyFile", "", 2, "5 .prj not valid", {}},
    {"OtherRoot", "<Project><Robot Name=\"R1\" Type=\"T\"/></Project>", 3, "6 .prj file not complete", {}},
    {"NoRobot", "<ProjectFile><Program File=\"a.xml\"/></ProjectFile>", 4, "7 .prj file not complete", {}},
    {"RobotWithoutName", "<ProjectFile><Robot Type=\"T\"/></ProjectFile>", 5, "8 .prj file not complete", {}},
    {"RobotWithoutType", "<ProjectFile><Robot Name=\"R1\"/></ProjectFile>", 6, "9 .prj file not complete", {}},
    // The robot configuration file follows the type; a backslash is a '/'.
    {"RobotOnly", "<ProjectFile><Robot Name=\"R1\" Type=\"Arms\\SixAxis\"/></ProjectFile>", 0, "", {INIT, NO_BOX}},
    // Axes before the broken one stay configured; nothing after it is read.
    {"ExternalAxisWithoutType",
     WithRobot("<ExternalAxis Type=\"Track\" ID=\"40\" MotionMode=\"VELOCITY\" Kinematic=\"independent\"/>"
               "<ExternalAxis Number=\"1\"/><DIOModule ID=\"5\"/><Cameras/>"
               "<Environment><ModbusServer/></Environment>"),
     6,
     "10 .prj file not complete",
     {INIT, NO_BOX, "SetExternalAxis 0 Track Independent Velocity id 40 gear 0 limits -1000 1000 dir 1"}},
    {"ProgramHomeAndBox",
     "<ProjectFile><Robot Name=\"R1\" Type=\"Arms/SixAxis\" Homepos=\"10  20\"/>"
     "<Program File=\"a.xml\" DefaultState=\"2\"/>"
     "<VirtualBox xMin=\"-1\" xMax=\"1\" yMin=\"-2\" yMax=\"2\" zMax=\"3\" active=\"TRUE\"/></ProjectFile>",
     0,
     "",
     {"SetMainStopOnError 1", INIT, "SetHomePos 10 20 0 0 0 0 0 0 0", "SetVirtualBox 1 -1 1 -2 2 0 3"}},
    // "true"-text: "1" leaves the box inactive. An empty Homepos sets nothing.
    {"BoxActiveOneAndEmptyHome",
     "<ProjectFile><Robot Name=\"R1\" Type=\"Arms/SixAxis\" Homepos=\"\"/><VirtualBox xMax=\"5\" active=\"1\"/>"
     "</ProjectFile>",
     0,
     "",
     {INIT, "SetVirtualBox 0 0 5 0 0 0 0"}},
    {"ModulesAndOutputs",
     WithRobot("<DIOModule ID=\"0\"/><DIOModule ID=\"-1\"/><DIOModule/><DIOModule ID=\"33\"/>"
               "<DOut Number=\"64\" ResetState=\"true\"/><DOut Number=\"-1\" ResetState=\"true\"/>"
               "<DOut ResetState=\"true\"/><DOut Number=\"3\" Name=\"Clamp\" ResetState=\"TRUE\"/>"
               "<DOut Number=\"4\" Name=\"Lamp\" ResetState=\"on\" ErrorState=\"false\"/>"),
     0,
     "",
     {INIT, NO_BOX, "InitDIOModule 0", "InitDIOModule 33", "SetOutputResetState 3 True",
      "SetOutputResetState 4 NoChange", "SetOutputErrorState 4 False"}},
    {"ReferencingAndTriggers",
     WithRobot("<Referencing ResetBeforeRefAll=\"0\" ProgramAfterRefAll=\"true\"/>"
               "<PLCTrigger DIn=\"3\" Type=\"Program\" Name=\"Data\\Programs\\pick.xml\"/>"
               "<PLCTrigger DIn=\"3\" GSig=\"3\" Type=\"Program\" Name=\"pick.xml\"/>"
               "<PLCTrigger Active=\"false\" GSig=\"7\" Type=\"MISSION\" Name=\"tour\"/>"
               "<PLCTrigger DIn=\"1\" Type=\"task\" Name=\"x.xml\"/>"
               "<PLCTrigger DIn=\"1\" Name=\"x.xml\"/>"
               "<PLCTrigger Type=\"program\"/>"),
     0,
     "",
     {INIT, NO_BOX, "SetResetBeforeRefAll 0", "SetReferencingProgram \"\" 1",
      "AddPLCTrigger Active=True, SignalType=DIn, Channel=3, TargetType=Program, FileName=pick.xml",
      "AddPLCTrigger Active=False, SignalType=DIn, Channel=-1, TargetType=Program, FileName=pick.xml",
      "AddPLCTrigger Active=False, SignalType=GSig, Channel=7, TargetType=Mission, FileName=tour",
      "AddPLCTrigger Active=False, SignalType=DIn, Channel=1, TargetType=Program, FileName=x.xml",
      "AddPLCTrigger Active=False, SignalType=DIn, Channel=1, TargetType=Program, FileName=x.xml",
      "AddPLCTrigger Active=False, SignalType=DIn, Channel=-1, TargetType=Program, FileName="}},
    {"CamerasModbusAndCloud",
     WithRobot("<Cameras><HwCamera Type=\"Sim\"/></Cameras><Environment>"
               "<ModbusServer Active=\"true\" MaxConnections=\"2\"/>"
               "<Cloud Active=\"TRUE\" Credentials=\"x==\" ClientID=\"c1\" RobotName=\"n\" RobotOwner=\"o\" "
               "CameraWorkareaName=\"cam\"/></Environment>"),
     0,
     "",
     {INIT, NO_BOX, "ReadCameras", "SetModbusPort 502", "SetModbusMaxConnections 2",
      "ConfigureCloud on c1 x== n o [] [cam]"}},
    // Without RobotOwner the cloud client is left alone.
    {"IncompleteCloud",
     WithRobot("<Environment><Cloud Active=\"true\" Credentials=\"x\" ClientID=\"c1\" RobotName=\"n\"/>"
               "</Environment>"),
     0,
     "",
     {INIT, NO_BOX}},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Files, ProjectReadTable, ::testing::ValuesIn(READ_CASES),
                         [](auto const& info) { return std::string(info.param.name); });

using ProjectRead = Test::ProjectFixture;

TEST_F(ProjectRead, RobotIdentityGoesToTheProjectSettings)
{
    LogCapture warnings(Logging::WARN);
    ASSERT_EQ(ReadProject("<ProjectFile><Robot Name=\"R1\" Type=\"MyRobots\\Cell\\Arm\"/></ProjectFile>"), 0);
    ProjectSettings const& state = m_Target.settings;
    EXPECT_EQ(state.robotName, "R1");
    EXPECT_EQ(state.robotType, "MyRobots/Cell/Arm");
    EXPECT_EQ(state.robotGripper, "");
    // A missing Tool leaves the gripper empty and is worth a warning, but the read still returns
    // 0.
    EXPECT_THAT(warnings.Lines(), Contains("Project: Attribute \"Tool\" not found - gripper not available!"));
    EXPECT_EQ(m_Target.calls.front(), "InitRobot R1 MyRobots/Cell/Arm MyRobots/Cell/Arm/Arm.xml");
}

TEST_F(ProjectRead, RobotTypeThatLeavesTheRobotDirectoryIsRefused)
{
    // Seen from Data/Robots, ..\..\evil leads to this existing folder. Other tests accept types
    // whose files do not exist, so it is the path that decides here, not whether something is
    // found there.
    std::filesystem::create_directories(m_Dir.path() / "Data/Robots/Arms");
    std::filesystem::create_directories(m_Dir.path() / "evil");
    // The third type starts inside the directory and leaves it later, so looking at the first part
    // would not be enough. An empty type ends with the same code and reason as a missing one.
    for (char const* type : {"../../../evil", "..\\..\\evil", "Arms/../../../evil", "/evil", ""}) {
        LogCapture errors(Logging::FATAL);
        EXPECT_EQ(ReadProject(std::string("<ProjectFile><Robot Name=\"R1\" Type=\"") + type + "\"/></ProjectFile>"),
                  6)
            << type;
        EXPECT_EQ(m_Process.SeriousFailReason(), "9 .prj file not complete") << type;
        EXPECT_THAT(errors.Lines(), Contains(HasSubstr("does not name a file in the robot directory"))) << type;
        EXPECT_THAT(m_Target.calls, Not(Contains(HasSubstr("InitRobot")))) << type;
        // The target outlives each read; without clearing it, a call left from a refused type
        // could be the front one checked after the loop.
        m_Target.calls.clear();
    }
    // Going up and down again inside the directory is fine.
    ASSERT_EQ(ReadProject("<ProjectFile><Robot Name=\"R1\" Type=\"Arms/../Arms/SixAxis\"/></ProjectFile>"), 0);
    // The type is passed on as written, with its "..", and is not shortened to Arms/SixAxis.
    EXPECT_EQ(m_Target.calls.front(), "InitRobot R1 Arms/../Arms/SixAxis Arms/../Arms/SixAxis/SixAxis.xml");
}

TEST_F(ProjectRead, ProgramLine)
{
    struct Case {
        char const* attributes;
        float override;
        bool overrideWarning;
    };
    // A missing value, -1 and nan all count as not given: the override becomes 40 and a warning is
    // logged. Other numbers are clamped to 0..100 silently, so -0.5 gives 0 while -1 gives 40, and
    // 150 gives 100.
    for (Case const c : {Case{"", 40.0F, true}, Case{"Override=\"-1\"", 40.0F, true},
                         Case{"Override=\"nan\"", 40.0F, true}, Case{"Override=\"150\"", 100.0F, false},
                         Case{"Override=\"-0.5\"", 0.0F, false}, Case{"Override=\"55.5\"", 55.5F, false}}) {
        SCOPED_TRACE(c.attributes);
        LogCapture warnings(Logging::WARN);
        ASSERT_EQ(ReadProject(WithRobot("<Program File=\"sub\\main.xml\" FileLogic=\"logic.xml\" Repeat=\"TRUE\" " +
                                        std::string(c.attributes) + "/>")),
                  0);
        Shell::ProjectValues const values = m_Manager->GetValues();
        EXPECT_EQ(values.overridePercent, c.override);
        EXPECT_EQ(values.robotProgramFile, "sub/main.xml");
        EXPECT_EQ(values.logicProgramFile, "logic.xml");
        EXPECT_TRUE(values.repeat);
        auto const lines = warnings.Lines();
        // The whole line is compared, and its absence matters as much as its presence: a clamped
        // value must not be reported as missing.
        bool const warned =
            std::find(lines.begin(), lines.end(),
                      "Project: Attribute \"Override\" not found in line Program of project file!") != lines.end();
        EXPECT_EQ(warned, c.overrideWarning);
    }
}

TEST_F(ProjectRead, NamesPlateAppsAndModbusFlag)
{
    LogCapture warnings(Logging::WARN);
    // Inputs 63 and global signal 99 are stored below; the entries one past them, 64 and 100, and
    // the input without a number must not make the read fail.
    ASSERT_EQ(ReadProject(WithRobot(
                  "<DOut Number=\"3\" Name=\"Clamp\"/><DOut Number=\"5\"/><DIn Number=\"63\" Name=\"Last\"/>"
                  "<DIn Number=\"64\" Name=\"Beyond\"/><DIn Name=\"NoNumber\"/>"
                  "<Environment><GlobalSignals Number=\"99\" Name=\"G99\"/><GlobalSignals Number=\"100\" Name=\"X\"/>"
                  "<GlobalSignals Number=\"1\"/><InteractionElements GripperButton=\"1\"/>"
                  "<GroundPlate xMin=\"-10\" xMax=\"10\" yMax=\"abc\"/><ModbusServer Active=\"1\"/></Environment>"
                  "<Apps><App Name=\"Pal\" Enabled=\"true\"/><App Enabled=\"true\"/>"
                  "<App Name=\"Pal\" Enabled=\"false\" Splitscreen=\"1\"/><App Name=\"Cam\" Enabled=\"yes\"/></Apps>")),
              0);
    Shell::ProjectValues const values = m_Manager->GetValues();
    EXPECT_EQ(values.outputNames[3], "Clamp");
    // An entry without a name is read as unnamed, with a warning.
    EXPECT_EQ(values.outputNames[5], "");
    EXPECT_THAT(warnings.Lines(), Contains(HasSubstr("Attribute \"Name\" not found in line DOut")));
    EXPECT_EQ(values.inputNames[63], "Last");
    EXPECT_EQ(values.globalSignalNames[99], "G99");
    EXPECT_EQ(values.globalSignalNames[1], "");
    // This flag accepts "1" as true, unlike the Active flag of ModbusServer in the same file.
    EXPECT_TRUE(values.showGripperButtons);
    EXPECT_EQ(values.groundPlateXMin, -10.0);
    EXPECT_EQ(values.groundPlateXMax, 10.0);
    // A limit that is not a number, here "abc", reads as 0.
    EXPECT_EQ(values.groundPlateYMax, 0.0);
    // "true"-text: "1" is false.
    EXPECT_FALSE(values.modbusServerEnabled);
    // A later entry of the same name replaces the flags; unnamed ones are
    // skipped; a flag that is no boolean is false.
    using Entry = Shell::ProjectValues::AppConfigEntries;
    // The first flag is enabled, the second split screen. Pal was enabled by its first entry and
    // is disabled by its second, whose Splitscreen "1" counts as true; the "yes" of Cam does not.
    std::map<std::string, Entry> const apps = {{"Cam", Entry{false, false}}, {"Pal", Entry{false, true}}};
    EXPECT_EQ(values.apps, apps);
}

TEST_F(ProjectRead, WithoutEnvironmentNothingOfItIsRead)
{
    LogCapture warnings(Logging::WARN);
    ASSERT_EQ(ReadProject(WithRobot("<Apps><App Name=\"Pal\" Enabled=\"true\"/></Apps>")), 0);
    // The file does list an app, but the Apps element is read only when there is an Environment
    // element, so Pal is not taken over.
    EXPECT_TRUE(m_Manager->GetValues().apps.empty());
    // The elements are skipped silently as well: no warning may name one of them. The quotes in
    // the search keep a name from matching inside a longer word.
    for (std::string const& line : warnings.Lines()) {
        for (char const* element : {"GroundPlate", "ModbusServer", "Cloud", "Apps"}) {
            EXPECT_THAT(line, Not(HasSubstr(std::string("\"") + element + "\""))) << line;
        }
    }
}

TEST_F(ProjectRead, PlcInterfaceChannels)
{
    ProjectSettings& state = m_Target.settings;
    // Before any project is read no channel is assigned.
    EXPECT_EQ(ProjectSettings::PLCInterface{}.EnableNumber, -1);
    EXPECT_EQ(ProjectSettings::PLCInterface{}.NoFaultNumber, -1);

    LogCapture warnings(Logging::WARN);
    // AutoConnect takes "1" as true. PlayNumber is present but not a number and ShutdownNumber is
    // absent; both end as -1, the value for no channel.
    ASSERT_EQ(ReadProject(WithRobot("<PLCInterface Active=\"true\" AutoConnect=\"1\"/>"
                                    "<PLCInterfaceIn EnableNumber=\"4\" PlayNumber=\"x\"/>"
                                    "<PLCInterfaceRefSequence JointToRef0=\"2\" RefDelay8=\"7\"/>")),
              0);
    EXPECT_TRUE(state.plc.AutoConnect);
    EXPECT_EQ(state.plc.EnableNumber, 4);
    EXPECT_EQ(state.plc.PlayNumber, -1);
    EXPECT_EQ(state.plc.ShutdownNumber, -1);
    // Without PLCInterfaceOut the interface is not active.
    EXPECT_FALSE(state.plc.Active);
    EXPECT_THAT(warnings.Lines(),
                Contains("Project: Line \"PLCInterfaceOut\" not found in project file! PLCInterface "
                         "is not active!"));
    // The digit at the end of the attribute name is the array index: JointToRef0 sets the first
    // entry and RefDelay8 the last. Entries not given are -1 for the reference inputs and 5 for
    // the delays.
    EXPECT_EQ(state.jointToRef, (std::array<int, 9>{2, -1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(state.refDelay, (std::array<int, 9>{5, 5, 5, 5, 5, 5, 5, 5, 7}));

    // Without PLCInterface nothing of it changes.
    state.plc.Active = true;
    ASSERT_EQ(ReadProject(WithRobot("<PLCInterfaceIn EnableNumber=\"9\"/>")), 0);
    EXPECT_TRUE(state.plc.Active);
    // The 4 comes from the first read, since the settings belong to the target; the 9 in the
    // second file is ignored because its PLCInterface line is missing.
    EXPECT_EQ(state.plc.EnableNumber, 4);
}

TEST_F(ProjectRead, OperationModes)
{
    ProjectSettings::OperationModes& modes = m_Target.settings.operationModes;
    LogCapture warnings(Logging::WARN);
    ASSERT_EQ(ReadProject(WithRobot("<OperationModes Active=\"True\" ManualMaxVelMMPerSec=\"120.5\" "
                                    "DInEnableMotionInManualMode=\"x\"/>")),
              0);
    EXPECT_TRUE(modes.Active);
    EXPECT_EQ(modes.ManualMaxVelMMPerSec, 120.5F);
    // An input number that cannot be read becomes -1.
    EXPECT_EQ(modes.DInEnableMotionInManualMode, -1);
    // A missing attribute keeps its value, with a warning.
    EXPECT_EQ(modes.DInOpModeAuto, -1);
    EXPECT_THAT(warnings.Lines(),
                Contains("RobotMaster: attribute \"DInOpModeAuto\" not found in line "
                         "\"OperationModes\" of robot ini file!"));

    // Shows the difference between absent and unreadable: Active is not in this file and stays
    // true from the read before, while the unreadable "fast" replaces 120.5 with 0.
    ASSERT_EQ(ReadProject(WithRobot("<OperationModes DInOpModeAuto=\"12\" ManualMaxVelMMPerSec=\"fast\"/>")), 0);
    EXPECT_TRUE(modes.Active);
    EXPECT_EQ(modes.DInOpModeAuto, 12);
    EXPECT_EQ(modes.ManualMaxVelMMPerSec, 0.0F);
}

TEST_F(ProjectRead, RefusedTriggerDoesNotStopTheStartUp)
{
    // Makes the target throw for the first trigger; the reader has to catch that, log the trigger
    // and go on with the rest of the file.
    m_Target.throwOnTriggerChannel = 7;
    // Discards lines logged so far, so that the later take holds those of this read.
    Corvane::Test::TakeLogLines();
    ASSERT_EQ(ReadProject(WithRobot("<PLCTrigger DIn=\"7\" Type=\"Program\" Name=\"a.xml\"/>"
                                    "<PLCTrigger GSig=\"12\" Type=\"Program\" Name=\"b.xml\"/><Cameras/>")),
              0);
    ASSERT_EQ(m_Target.triggers.size(), 1U);
    EXPECT_EQ(m_Target.triggers[0].m_FileName, "b.xml");
    // Cameras are read after the triggers, so this last call shows that the read went on to the
    // end.
    EXPECT_EQ(m_Target.calls.back(), "ReadCameras");
    auto const logged = Corvane::Test::TakeLogLines();
    EXPECT_THAT(Corvane::Test::TextsOf(logged, Logging::ERROR),
                Contains(HasSubstr("PLCTrigger (Active=True, SignalType=DIn, Channel=7")));
    auto const lines = Corvane::Test::TextsOf(logged, Logging::INFO);
    // Counts the triggers the target accepted, and the list numbers those from 0: the second
    // trigger in the file is shown as trigger 0.
    EXPECT_THAT(lines, Contains("Project: 1 PLC triggers loaded:"));
    EXPECT_THAT(lines,
                Contains("   Trigger 0: Active=True, SignalType=GSig, Channel=12, TargetType=Program, "
                         "FileName=b.xml"));
}

} // namespace

} // namespace
