/*
 * Checks how Tool reads its XML file from Data/Tools below a root directory, and how its gripper
 * value then moves cycle by cycle. The ToolTest fixture builds that directory in a temporary root
 * and hands out tools whose services point to it and to a failure recorder, so services must be
 * set before Init. After Init the tests compare the fields, the recorded reasons and the log
 * lines. A parameterized suite runs one check over a table of broken files. ToolMotion needs no
 * files: it sets the fields itself and steps the tool with Update.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/Tool.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Test;
using DataTypes::Vector3;

namespace {

// Keeps the texts in log order and includes levels ranked above ERROR. Tests compare the whole
// result, so an unexpected second error fails them too.
std::vector<std::string> ErrorLines(std::vector<LogLine> const& lines)
{
    std::vector<std::string> errors;
    for (auto const& line : lines) {
        if (line.first >= Logging::ERROR) {
            errors.push_back(line.second);
        }
    }
    return errors;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the directory is made here, so a tool file is missing until a test writes it.
        std::filesystem::create_directories(ToolsDir());
        failures.Clear();
        TakeLogLines();
    }

    std::filesystem::path ToolsDir() const { return m_Root / "Data" / "Tools"; }
    // For the static CheckConfigFileExists, which has no tool and thus no services to take the
    // root from.
    Kinematics::DataDirectories Directories() const { return {m_Root.path()}; }

    // A tool reading below m_Root and reporting to failures.
    Tool NewTool() const
    {
        // The recorder belongs to the fixture and so outlives the tools created inside a test
        // body.
        Tool tool;
        tool.services = failures.Services(m_Root.path());
        return tool;
    }

    void WriteTool(std::string const& name, std::string const& content) const
    {
        std::filesystem::path const path = ToolsDir() / name;
        // Tool names may contain subfolders, as in "MyRobots/Custom/Gripper1", and ofstream does
        // not create directories.
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the content is written
        // before Init reads it. An existing file is replaced, which lets a loop reuse one name.
        std::ofstream(path) << content;
    }

    static void ExpectPoint(Vector3 const& actual, Vector3 const& expected)
    {
        // The tolerance is needed because sine and cosine of 90 degrees are not exact in floating
        // point.
        EXPECT_NEAR(actual.x, expected.x, 1e-4);
        EXPECT_NEAR(actual.y, expected.y, 1e-4);
        EXPECT_NEAR(actual.z, expected.z, 1e-4);
    }

    Corvane::Test::TempDir m_Root;
    FailureRecorder failures;
};

namespace {

TEST_F(ToolTest, CompleteBusToolIsReadWithoutFailure)
{
    WriteTool("Gripper1", R"(<?xml version="1.0"?>
<Tool>
  <OFFSET OffsetX="10" OffsetY="-5" OffsetZ="120.5" OffsetA="0" OffsetB="0" OffsetC="0"/>
  <KINEMATIC Motion="RotationalTwoFinger" MotionMin="-20" MotionMax="80" MotionVel="2.5"/>
  <INTERFACE Protocol="Bus" BusID="40" GearScale="-4.5" GearZero="15"/>
</Tool>)");
    Tool tool = NewTool();
    tool.Init("Gripper1");

    EXPECT_EQ(tool.name, "Gripper1");
    // Motion and Protocol are stored in lower case, while the log line checked below keeps the
    // file's spelling.
    EXPECT_EQ(tool.motion, "rotationaltwofinger");
    EXPECT_EQ(tool.protocol, "bus");
    EXPECT_FLOAT_EQ(tool.motionMin, -20.0F);
    EXPECT_FLOAT_EQ(tool.motionMax, 80.0F);
    EXPECT_FLOAT_EQ(tool.motionVel, 2.5F);
    // The scale is the motion range per percent: (80 - (-20)) / 100 = 1.0.
    EXPECT_FLOAT_EQ(tool.hwScale, 1.0F);
    EXPECT_EQ(tool.busId, 40);
    EXPECT_FLOAT_EQ(tool.gearScale, -4.5F);
    EXPECT_FLOAT_EQ(tool.gearZero, 15.0F);
    // The file has no entry for the target or the joint, so these are the values a tool starts
    // with after Init.
    EXPECT_FLOAT_EQ(tool.targetValue, 30.0F);
    EXPECT_FLOAT_EQ(tool.joint, 0.0F);
    // Transforming the origin yields the pure translation, and the inverse must bring that point
    // back to the origin.
    ExpectPoint(tool.tcp * Vector3{}, Vector3{10.0F, -5.0F, 120.5F});
    ExpectPoint(tool.tcpInverse * Vector3{10.0F, -5.0F, 120.5F}, Vector3{});

    EXPECT_FALSE(failures.Failed()) << failures.Last();

    auto const lines = TakeLogLines();
    EXPECT_TRUE(ErrorLines(lines).empty());
    std::vector<std::string> texts;
    for (auto const& line : lines) {
        texts.push_back(line.second);
    }
    std::string const path = (ToolsDir() / "Gripper1").string();
    // The whole list is compared, so a successful Init logs exactly these three lines in this
    // order.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Tool: reading ini file \"" + path + "\"",
                         "   Offsets: x: 10.0  y: -5.0  z: 120.5  -   a: 0.0  b: 0.0  c: 0.0",
                         "  RotationalTwoFinger : motionVel 2.5 - motionMin -20.0 - motionMax 80.0",
                     }));
}

// The tool file's angles: A turns about the flange X axis, C about Z.
TEST_F(ToolTest, OffsetAnglesTurnAAboutXAndCAboutZ)
{
    WriteTool("TurnA", R"(<Tool><OFFSET OffsetA="90"/><KINEMATIC Motion="none"/><INTERFACE Protocol="none"/></Tool>)");
    WriteTool("TurnC", R"(<Tool><OFFSET OffsetC="90"/><KINEMATIC Motion="none"/><INTERFACE Protocol="none"/></Tool>)");
    Tool turnA = NewTool();
    turnA.Init("TurnA");
    Tool turnC = NewTool();
    turnC.Init("TurnC");

    // A point on the turning axis stays where it is; the second point shows the direction, with
    // +90 degrees taking Y to Z.
    ExpectPoint(turnA.tcp * Vector3{1, 0, 0}, Vector3{1, 0, 0});
    ExpectPoint(turnA.tcp * Vector3{0, 1, 0}, Vector3{0, 0, 1});
    // Here +90 degrees about Z takes X to Y, and the Z axis itself stays.
    ExpectPoint(turnC.tcp * Vector3{1, 0, 0}, Vector3{0, 1, 0});
    ExpectPoint(turnC.tcp * Vector3{0, 0, 1}, Vector3{0, 0, 1});
    EXPECT_FALSE(failures.Failed()) << failures.Last();
}

// One row of the table: the file to read and what Init must leave behind. The name becomes part of
// the test name, so it must be unique and made of letters and digits.
struct BrokenFileCase {
    char const* name;
    char const* content; // nullptr: no file at all
    char const* reason;
    char const* errorLine; // "<path>" stands for the tool file's path
    char const* motion;
    char const* protocol;
};

// GoogleTest finds this overload through the argument's type and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(BrokenFileCase const& c, std::ostream* os) { *os << c.name; }

class ToolBrokenFile : public ToolTest, public ::testing::WithParamInterface<BrokenFileCase> {};

TEST_P(ToolBrokenFile, StopsAtTheFirstProblemWithItsReason)
{
    BrokenFileCase const& c = GetParam();
    if (c.content != nullptr) {
        WriteTool("T", c.content);
    }
    Tool tool = NewTool();
    tool.Init("T");

    std::string expectedLine = c.errorLine;
    if (auto const at = expectedLine.find("<path>"); at != std::string::npos) {
        // 6 is the length of "<path>". The real path is known only at run time, because the root
        // is a temporary directory.
        expectedLine.replace(at, 6, (ToolsDir() / "T").string());
    }
    // Comparing with one-element vectors proves that reading stopped: a second problem in the same
    // file must add neither an error line nor a reason.
    EXPECT_EQ(ErrorLines(TakeLogLines()), std::vector<std::string>{expectedLine});
    EXPECT_EQ(failures.Reasons(), std::vector<std::string>{c.reason});
    EXPECT_EQ(tool.motion, c.motion);
    EXPECT_EQ(tool.protocol, c.protocol);
    // Init goes on after the failure with the presets.
    EXPECT_FLOAT_EQ(tool.hwScale, 0.7F);
    EXPECT_FLOAT_EQ(tool.motionVel, 3.0F);
}

// The motion and protocol columns show how far reading got, in the order OFFSET, KINEMATIC,
// INTERFACE. Both are empty if it stops before KINEMATIC is evaluated; a missing Motion gives
// "none" with the protocol still empty; a missing Protocol gives "linear" and "none". The row with
// the nan offset also lacks INTERFACE, yet expects only the offset's error because that comes
// first.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ToolBrokenFile,
    ::testing::Values(
        BrokenFileCase{"R41NoFile", nullptr, "41 Tool Ini file not found",
                       "Tool: could not find tool ini file: <path>", "", ""},
        BrokenFileCase{"R42NotXml", "<Tool><OFFSET></Tool>", "42 Tool Ini file not valid",
                       "Tool: could not read tool ini file XML code correctly: <path>", "", ""},
        BrokenFileCase{"R43NoToolRoot", "<Gripper/>", "43 Tool Ini file not complete",
                       "Tool: line \"Tool\" not found in tool ini file!", "", ""},
        BrokenFileCase{"R44NoOffset", "<Tool><KINEMATIC Motion=\"Linear\"/><INTERFACE Protocol=\"Bus\"/></Tool>",
                       "44 Tool Ini file not complete", "Tool: line \"OFFSET\" not found in .ini file!", "", ""},
        BrokenFileCase{"R45NoKinematic", "<Tool><OFFSET/><INTERFACE Protocol=\"Bus\"/></Tool>",
                       "45 Tool Ini file not complete", "Tool: line \"KINEMATIC\" not found in ini file!", "", ""},
        BrokenFileCase{"R46NoMotion",
                       "<Tool><OFFSET/><KINEMATIC MotionVel=\"9\"/><INTERFACE Protocol=\"Bus\"/></Tool>",
                       "46 Tool Ini file not complete",
                       "Tool: attribute \"Motion\" not found in line \"Kinematic\" of tool file!", "none", ""},
        BrokenFileCase{"R47NoInterface", "<Tool><OFFSET/><KINEMATIC Motion=\"Linear\"/></Tool>",
                       "47 Tool Ini file not complete", "Tool: line \"INTERFACE\" not found in ini file!", "linear",
                       ""},
        BrokenFileCase{"R48NoProtocol", "<Tool><OFFSET/><KINEMATIC Motion=\"Linear\"/><INTERFACE BusID=\"5\"/></Tool>",
                       "48 Tool Ini file not complete",
                       "Tool: attribute \"Protocol\" not found in line \"INTERFACE\" of tool file!", "linear",
                       "none"},
        // A number that is not finite would break the TCP transform or reach
        // the gripper axis.
        BrokenFileCase{"R42NanOffset", "<Tool><OFFSET OffsetX=\"nan\"/><KINEMATIC Motion=\"Linear\"/></Tool>",
                       "42 Tool Ini file not valid",
                       "Tool: attribute \"OffsetX\" in line \"OFFSET\" of tool file is not a valid number: nan", "",
                       ""},
        BrokenFileCase{"R42NanMotionMin",
                       "<Tool><OFFSET/><KINEMATIC Motion=\"Linear\" MotionMin=\"nan\" MotionVel=\"9\"/>"
                       "<INTERFACE Protocol=\"Bus\"/></Tool>",
                       "42 Tool Ini file not valid",
                       "Tool: attribute \"MotionMin\" in line \"KINEMATIC\" of tool file is not a valid number: nan",
                       "linear", ""},
        BrokenFileCase{"R42InfiniteGearScale",
                       "<Tool><OFFSET/><KINEMATIC Motion=\"Linear\"/><INTERFACE Protocol=\"Bus\" GearScale=\"-inf\"/>"
                       "</Tool>",
                       "42 Tool Ini file not valid",
                       "Tool: attribute \"GearScale\" in line \"INTERFACE\" of tool file is not a valid number: -inf",
                       "linear", "bus"}),
    [](auto const& info) { return std::string(info.param.name); });

// The file ends after OFFSET, so Init fails with reason 45 but must still build the transform from
// the offsets it has read.
TEST_F(ToolTest, OffsetsReadBeforeALaterFailureAreKept)
{
    WriteTool("T", R"(<Tool><OFFSET OffsetZ="50" OffsetB="15"/></Tool>)");
    Tool tool = NewTool();
    tool.offsetX = 7.0F;
    tool.Init("T");

    EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"45 Tool Ini file not complete"});
    // OffsetX is absent from the file, and a missing offset becomes 0 instead of keeping the 7 set
    // before Init.
    EXPECT_FLOAT_EQ(tool.offsetX, 0.0F);
    EXPECT_FLOAT_EQ(tool.offsetZ, 50.0F);
    EXPECT_FLOAT_EQ(tool.offsetB, 15.0F);
    // The 15 degrees of OffsetB turn the tool about its own origin, so the origin moves by OffsetZ
    // alone.
    ExpectPoint(tool.tcp * Vector3{}, Vector3{0, 0, 50});
}

// The path exists but is a directory, so a plain existence test would not be enough; both the
// static check and Init must refuse it.
TEST_F(ToolTest, DirectoryOfTheToolNameIsNotFound)
{
    std::filesystem::create_directories(ToolsDir() / "Folder");
    EXPECT_FALSE(Tool::CheckConfigFileExists("Folder", Directories()));

    Tool tool = NewTool();
    tool.Init("Folder");
    EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"41 Tool Ini file not found"});
}

// Names that would reach outside Data/Tools are refused as a missing file,
// even when the file they point at exists: "..", absolute names and links
// (to a directory or a file) that lead out.
TEST_F(ToolTest, NamesLeavingTheToolDirectoryAreNotFound)
{
    // A complete, valid tool: if one of the names below were followed, OffsetX 99 and motion
    // "linear" would appear in the fields.
    std::string const outside = R"(<Tool><OFFSET OffsetX="99"/><KINEMATIC Motion="linear"/><INTERFACE Protocol="bus"/></Tool>)";
    std::ofstream(m_Root / "Data" / "secret") << outside;
    std::ofstream(m_Root / "absolute") << outside;
    std::string const absolute = (m_Root / "absolute").string();
    // The link leads from Data/Tools back up to Data, so "LinkedDir/secret" has no ".." and still
    // ends at the outside file.
    std::filesystem::create_directory_symlink(m_Root / "Data", ToolsDir() / "LinkedDir");
    std::filesystem::create_symlink(m_Root / "absolute", ToolsDir() / "LinkedFile");

    for (std::string const& name : {std::string("../secret"), std::string("Sub/../../secret"), absolute,
                                    std::string("LinkedDir/secret"), std::string("LinkedFile")}) {
        SCOPED_TRACE(name);
        // Reasons add up in the recorder, so without this the comparison would fail from the
        // second name on.
        failures.Clear();
        EXPECT_FALSE(Tool::CheckConfigFileExists(name, Directories()));

        Tool tool = NewTool();
        tool.Init(name);
        EXPECT_EQ(failures.Reasons(), std::vector<std::string>{"41 Tool Ini file not found"});
        EXPECT_FLOAT_EQ(tool.offsetX, 0.0F);
        EXPECT_EQ(tool.motion, "");
        auto const errors = ErrorLines(TakeLogLines());
        // Guards the access to errors[0] below.
        ASSERT_EQ(errors.size(), 1U);
        // Only the start is compared, as the path after it differs from name to name.
        EXPECT_EQ(errors[0].rfind("Tool: could not find tool ini file: ", 0), 0U);
    }
}

// The name is a path relative to the tool directory, and its subfolders are part of it for the
// static check as well as for Init.
TEST_F(ToolTest, ToolInASubfolderIsFound)
{
    WriteTool("MyRobots/Custom/Gripper1", R"(<Tool><OFFSET/><KINEMATIC Motion="Linear"/><INTERFACE Protocol="None"/></Tool>)");
    EXPECT_TRUE(Tool::CheckConfigFileExists("MyRobots/Custom/Gripper1", Directories()));
    EXPECT_FALSE(Tool::CheckConfigFileExists("MyRobots/Custom/Gripper2", Directories()));
    // ".." that stays inside the tool directory is allowed.
    EXPECT_TRUE(Tool::CheckConfigFileExists("MyRobots/../MyRobots/Custom/Gripper1", Directories()));

    Tool tool = NewTool();
    tool.Init("MyRobots/Custom/Gripper1");
    EXPECT_EQ(tool.motion, "linear");
    EXPECT_EQ(tool.protocol, "none");
    EXPECT_FALSE(failures.Failed()) << failures.Last();
}

// Which attributes count depends on the motion type: "digital" takes MotionVel and ignores the
// limits, while "pneumatic" takes none of the three. Neither is a failure, and ignored values
// leave the presets in place.
TEST_F(ToolTest, DigitalMotionReadsOnlyItsSpeed)
{
    WriteTool("T", R"(<Tool><OFFSET/><KINEMATIC Motion="Digital" MotionMin="10" MotionMax="20" MotionVel="5"/><INTERFACE Protocol="none"/></Tool>)");
    WriteTool("U", R"(<Tool><OFFSET/><KINEMATIC Motion="Pneumatic" MotionMin="10" MotionMax="20" MotionVel="5"/><INTERFACE Protocol="Serial" BusID="3"/></Tool>)");
    Tool digital = NewTool();
    digital.Init("T");
    Tool other = NewTool();
    other.Init("U");

    EXPECT_EQ(digital.motion, "digital");
    EXPECT_FLOAT_EQ(digital.motionVel, 5.0F);
    EXPECT_FLOAT_EQ(digital.motionMin, 0.0F);
    EXPECT_FLOAT_EQ(digital.motionMax, 70.0F);
    // Comes from the preset limits 0 and 70; the ignored 10 and 20 would have given 0.1.
    EXPECT_FLOAT_EQ(digital.hwScale, 0.7F);

    EXPECT_EQ(other.motion, "pneumatic");
    EXPECT_EQ(other.protocol, "serial");
    EXPECT_FLOAT_EQ(other.motionVel, 3.0F);
    EXPECT_FLOAT_EQ(other.motionMin, 0.0F);
    // BusID="3" is not taken over with the "serial" protocol, so the preset stays.
    EXPECT_EQ(other.busId, 112);
    EXPECT_FALSE(failures.Failed()) << failures.Last();
}

// Channels from 1 upwards are lowered by one, so 2 becomes 1 and 16 becomes 15. Values below 1
// pass unchanged, which means that 0 and 1 in the file both end as channel 0. A missing attribute
// leaves -1.
TEST_F(ToolTest, DigitalChannelsAreConvertedFromOneBased)
{
    struct Case {
        char const* attributes;
        int enable;
        int openClose;
    };
    for (Case const& c : {Case{R"(ChannelEnable="1" ChannelOpenClose="2")", 0, 1},
                          Case{R"(ChannelEnable="0" ChannelOpenClose="-3")", 0, -3},
                          Case{R"(ChannelOpenClose="16")", -1, 15}}) {
        SCOPED_TRACE(c.attributes);
        WriteTool("T", std::string(R"(<Tool><OFFSET/><KINEMATIC Motion="digital"/><INTERFACE Protocol="Digital" )") +
                           c.attributes + "/></Tool>");
        Tool tool = NewTool();
        tool.Init("T");
        EXPECT_EQ(tool.protocol, "digital");
        EXPECT_EQ(tool.channelEnable, c.enable);
        EXPECT_EQ(tool.channelOpenClose, c.openClose);
    }
}

// InitEmpty resets the transforms and the scale but touches neither the name nor the offset
// fields. The log line therefore shows x as 0.0 although offsetX still holds 5.
TEST_F(ToolTest, InitEmptyHasNoOffsetAndNoScale)
{
    Tool tool = NewTool();
    tool.name = "kept";
    tool.offsetX = 5.0F;
    tool.tcp.SetTranslation(1, 2, 3);
    tool.InitEmpty();

    EXPECT_EQ(tool.name, "kept");
    EXPECT_FLOAT_EQ(tool.offsetX, 5.0F);
    EXPECT_TRUE(tool.tcp.Equals(DataTypes::Matrix44(), 0.0F));
    EXPECT_TRUE(tool.tcpInverse.Equals(DataTypes::Matrix44(), 0.0F));
    EXPECT_FLOAT_EQ(tool.hwScale, 0.0F);
    EXPECT_FLOAT_EQ(tool.targetValue, 30.0F);
    EXPECT_EQ(tool.busId, 112);
    auto const lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1U);
    // The spacing before "a:" differs from the line Init logs, and the comparison is exact.
    EXPECT_EQ(lines[0].second, "   Offsets: x: 0.0  y: 0.0  z: 0.0  -  a: 0.0  b: 0.0  c: 0.0");
}

// Init does not run here, so the scale has to be set to match the limits by hand: (80 - 10) / 100
// = 0.7. Joint and target are percentages of that range, and each test starts with the joint at
// 30.
class ToolMotion : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Tool.motionVel = 3.0F;
        m_Tool.motionMin = 10.0F;
        m_Tool.motionMax = 80.0F;
        m_Tool.hwScale = 0.7F;
        m_Tool.joint = 30.0F;
    }

    // Records the joint after each Update, so the result shows the whole path and not just the end
    // point.
    std::vector<float> Run(int cycles)
    {
        std::vector<float> joints;
        for (int i = 0; i < cycles; ++i) {
            m_Tool.Update();
            joints.push_back(m_Tool.GetJoint());
        }
        return joints;
    }

    Tool m_Tool;
};

TEST_F(ToolMotion, UpdateStepsToTheTargetAndSnaps)
{
    m_Tool.SetTargetValue(50.0F);
    // Steps of 3 lead from 30 to 48; the remaining 2 is less than a step, so the joint lands on 50
    // and stays. Exact comparison works because floats hold small whole numbers exactly.
    EXPECT_EQ(Run(8), (std::vector<float>{33, 36, 39, 42, 45, 48, 50, 50}));
    EXPECT_FLOAT_EQ(m_Tool.GetHWPosition(), 10.0F + 0.7F * 50.0F);

    m_Tool.SetTargetValue(44.0F);
    EXPECT_EQ(Run(3), (std::vector<float>{47, 44, 44}));
}

TEST_F(ToolMotion, ZeroSpeedNeverMoves)
{
    m_Tool.motionVel = 0.0F;
    m_Tool.SetTargetValue(60.0F);
    EXPECT_EQ(Run(3), (std::vector<float>{30, 30, 30}));
    // The joint stands still, but the hardware position still follows from it: 10 + 0.7 * 30 = 31.
    EXPECT_FLOAT_EQ(m_Tool.GetHWPosition(), 10.0F + 0.7F * 30.0F);
}

// Update uses the size of the speed and takes the direction from the target, so -3 acts like 3.
// Otherwise the joint would run away from its target.
TEST_F(ToolMotion, NegativeSpeedStillMovesTowardsTheTarget)
{
    m_Tool.motionVel = -3.0F;
    m_Tool.SetTargetValue(36.0F);
    EXPECT_EQ(Run(3), (std::vector<float>{33, 36, 36}));
    m_Tool.SetTargetValue(31.0F);
    // From 36 one full step leads to 33, then the last 2 are closed in one go.
    EXPECT_EQ(Run(3), (std::vector<float>{33, 31, 31}));
    // Jogging goes the way the factor says.
    m_Tool.JogGripper(1.0F);
    // Jogging adds factor times the size of the speed to the target: 31 + 1 * 3 = 34, then 34 - 2
    // * 3 = 28. With the signed speed the first jog would give 28.
    EXPECT_FLOAT_EQ(m_Tool.targetValue, 34.0F);
    m_Tool.JogGripper(-2.0F);
    EXPECT_FLOAT_EQ(m_Tool.targetValue, 28.0F);
}

TEST_F(ToolMotion, TargetIsLimitedToPercentRange)
{
    struct Case {
        float given;
        float stored;
    };
    for (Case const& c : {Case{150.0F, 100.0F}, Case{-5.0F, 0.0F}, Case{0.0F, 0.0F}, Case{100.0F, 100.0F},
                          Case{42.5F, 42.5F}}) {
        m_Tool.SetTargetValue(c.given);
        EXPECT_FLOAT_EQ(m_Tool.targetValue, c.stored) << c.given;
    }

    m_Tool.SetTargetValue(98.0F);
    m_Tool.JogGripper(1.0F);
    // 98 + 3 = 101 is cut to 100, so jogging obeys the same limits as SetTargetValue.
    EXPECT_FLOAT_EQ(m_Tool.targetValue, 100.0F);
    m_Tool.SetTargetValue(10.0F);
    m_Tool.JogGripper(-2.0F);
    // Jogging starts from the target and not from the joint, which is still at 30: 10 - 2 * 3 = 4.
    // The next jog would reach -2 and is held at 0.
    EXPECT_FLOAT_EQ(m_Tool.targetValue, 4.0F);
    m_Tool.JogGripper(-2.0F);
    EXPECT_FLOAT_EQ(m_Tool.targetValue, 0.0F);
}

TEST_F(ToolMotion, HardwarePositionConvertsBothWays)
{
    m_Tool.SetHWPosition(45.0F);
    EXPECT_FLOAT_EQ(m_Tool.GetHWPosition(), 45.0F);
    // The way back is (45 - 10) / 0.7 = 50. The target is set along with the joint, so a following
    // Update has no distance left to travel.
    EXPECT_FLOAT_EQ(m_Tool.GetJoint(), 50.0F);
    EXPECT_FLOAT_EQ(m_Tool.targetValue, 50.0F);

    m_Tool.joint = 20.0F;
    m_Tool.targetValue = 90.0F;
    m_Tool.UpdateNoVel();
    // UpdateNoVel only converts the joint, 10 + 0.7 * 20 = 24, and does not step towards the
    // target of 90.
    EXPECT_FLOAT_EQ(m_Tool.GetHWPosition(), 24.0F);
    EXPECT_FLOAT_EQ(m_Tool.GetJoint(), 20.0F);

    // Without a usable scale only the hardware position is taken over.
    m_Tool.hwScale = 0.0F;
    // Converting back divides by the scale, which is impossible with 0, so joint and target must
    // keep their earlier 20 and 90. InitEmpty leaves a tool with this scale.
    m_Tool.SetHWPosition(70.0F);
    EXPECT_FLOAT_EQ(m_Tool.GetHWPosition(), 70.0F);
    EXPECT_FLOAT_EQ(m_Tool.GetJoint(), 20.0F);
    EXPECT_FLOAT_EQ(m_Tool.targetValue, 90.0F);
}

} // namespace

} // namespace
