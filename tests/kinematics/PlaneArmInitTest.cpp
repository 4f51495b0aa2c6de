/*
 * Runs Init of the three-, four- and five-axis plane arms on configuration files written for each
 * case, and checks what they take, log and refuse. Lines makes the elements; InitWith leaves one
 * out if asked, writes the file and initialises an arm from the factory. The outcome is read from
 * the model, the recorder's reasons and the collected log. ArmType holds what differs between the
 * arms, while the last test sets up the five-axis arm directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kinematics/KinematicFactory.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematic3AxisPlane.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;

namespace {

// How each plane arm names itself and what it reads.
struct ArmType {
    std::string type;    // robot type of the factory
    std::string name;    // prefix of its messages
    std::string invalid; // reason 52
    int joints;
    // Reads lz2 through a cast to the arm's own class; a cast of a reference throws std::bad_cast
    // when the factory gave another class.
    std::function<float(RobotKinematic const&)> lz2;
};

std::vector<ArmType> const& Types()
{
    static std::vector<ArmType> const types{
        {"Cartesian3AxisPlane", "RobotKinematic3AxisPlane", "52 Robot Ini not valid", 3,
         [](RobotKinematic const& k) { return dynamic_cast<RobotKinematic3AxisPlane const&>(k).lz2; }},
        {"QRBPendrel4", "ArticulatedArm4Axis", "52 Robot Ini not valid", 4,
         [](RobotKinematic const& k) { return dynamic_cast<RobotKinematicArticulatedArm4Axis const&>(k).lz2; }},
        {"ArticulatedArm5Axis", "ArticulatedArm5Axis", "52 Robot Ini not correct", 5,
         [](RobotKinematic const& k) { return dynamic_cast<RobotKinematicArticulatedArm5Axis const&>(k).lz2; }},
    };
    return types;
}

// Takes the log; whether a FATAL line contains part.
bool FatalLogged(std::string const& part)
{
    // Taking the log empties it, so a second question about the same Init would find nothing.
    for (auto const& text : TakeLogTexts(Logging::FATAL)) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct Line {
    std::string name;
    std::string text;
};

// The Kinematic and ManufacturerJointConfig attributes given replace the
// usual ones.
std::vector<Line> Lines(std::string kinematic, std::string manufacturer)
{
    // Links are added only when the caller names none: lz3="0" stands alone in its element, while
    // WristRedundancyHandling="abc" follows the five usual links. Adding them in both cases would
    // give lz3 twice, which is not well-formed XML.
    if (kinematic.empty() || kinematic.find("lz") == std::string::npos) {
        kinematic = "lz0=\"150\" lz1=\"50\" lz2=\"200\" lz3=\"210\" lz4=\"40\" " + kinematic;
    }
    if (manufacturer.empty()) {
        manufacturer = "A1Offset=\"10\" A1Dir=\"-1\"";
    }
    // The limits differ from each other, so a swapped minimum and maximum or a mixed-up joint
    // would show.
    return {
        {"Kinematic", "<Kinematic " + kinematic + "/>"},
        {"SoftwareMinMax", "<SoftwareMinMax A1Min=\"-100\" A1Max=\"120\" A2Min=\"-30\" A2Max=\"70\"/>"},
        {"JointVelocities", "<JointVelocities A1=\"45\"/>"},
        {"JointAccelerations", "<JointAccelerations A1=\"300\"/>"},
        {"ManufacturerJointConfig", "<ManufacturerJointConfig " + manufacturer + "/>"},
        {"SINGULARITIES", "<SINGULARITIES Center=\"12\" Ellbow=\"25\"/>"},
    };
}

class PlaneArmInitTest : public ::testing::TestWithParam<ArmType> {
protected:
    // Also called by the tests between rows, so that reasons and log lines of one row do not count
    // for the next.
    void SetUp() override
    {
        failures.Clear();
        TakeLogLines();
    }

    std::unique_ptr<RobotKinematic> InitWith(std::vector<Line> const& lines, std::string const& without = "")
    {
        std::string body;
        for (auto const& line : lines) {
            if (line.name != without) {
                body += "  " + line.text + "\n";
            }
        }
        auto kinematic = KinematicFactory::Create(GetParam().type, failures.Services());
        // Each call in a test writes over the same Arm.xml. The stream is closed before the path
        // is returned, so Init reads a complete file.
        kinematic->Init("Arm", GetParam().type, WriteRobotConfiguration(m_Dir.path() / "Arm.xml", body), 0);
        return kinematic;
    }

    TempDir m_Dir;
    FailureRecorder failures;
};

namespace {

TEST_P(PlaneArmInitTest, ReadsItsLinesAndLogsItsBlock)
{
    auto const kinematic = InitWith(Lines("", ""));
    EXPECT_FALSE(failures.Failed()) << failures.Last();
    EXPECT_EQ(kinematic->jointCount, GetParam().joints);
    EXPECT_FLOAT_EQ(GetParam().lz2(*kinematic), 200.0F);
    EXPECT_FLOAT_EQ(kinematic->brandTrafoJointDirections[0], -1.0F);
    LimitArray limits{};
    kinematic->GetMinMaxValues(limits);
    // The first index is the joint, the second 0 for the minimum and 1 for the maximum: A1Min is
    // -100, A2Max is 70.
    EXPECT_FLOAT_EQ(limits[0][0], -100.0F);
    EXPECT_FLOAT_EQ(limits[1][1], 70.0F);

    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    // An empty log would let the loop below pass without checking anything.
    ASSERT_FALSE(info.empty());
    for (auto const& text : info) {
        EXPECT_NE(text.find_first_not_of(' '), std::string::npos) << "a blank line is not logged";
    }
    bool sawJoint0 = false;
    for (auto const& text : info) {
        // The whole text must match. It joins three elements: limits from SoftwareMinMax, velocity
        // from JointVelocities, offset and direction from ManufacturerJointConfig. Joint 1 in the
        // log is index 0 in the arrays.
        sawJoint0 = sawJoint0 ||
                    text == "   Joint 1: Min -100.0 Max 120.0 MaxVel 45.0 JointOffset 10.0 JointDirection -1.0";
    }
    EXPECT_TRUE(sawJoint0);
}

// Each missing line: a FATAL line, its reason, and the reading stops there.
TEST_P(PlaneArmInitTest, MissingLinesAreSeriousFailures)
{
    struct Row {
        std::string line;
        std::string reason;
        std::string text;
    };
    std::vector<Row> const rows{
        {"Kinematic", "54 Robot Ini not complete", "line Kinematic not found"},
        {"SoftwareMinMax", "55 Robot Ini not complete", "line SoftwareMinMax not found"},
        {"ManufacturerJointConfig", "58 Robot Ini not complete", "line ManufacturerJointConfig not found"},
        {"SINGULARITIES", "59 Robot Ini not complete", "line \"SINGULARITIES\" not found"},
    };
    for (auto const& row : rows) {
        SetUp();
        auto const kinematic = InitWith(Lines("", ""), row.line);
        // The last reason shows that reading stopped: without Kinematic it stays at 54, and no
        // reason from a later line follows.
        EXPECT_EQ(failures.Last(), row.reason) << row.line;
        EXPECT_TRUE(FatalLogged(GetParam().name + ": " + row.text)) << row.line;
    }
}

// Values that would leave the model unusable are refused with the file's
// reason and never taken.
TEST_P(PlaneArmInitTest, UnusableValuesAreRefused)
{
    struct Row {
        std::string kinematic;
        std::string manufacturer;
        std::string refusal;
    };
    // Each row spoils one attribute. The C library's strtod reads nan and inf as numbers, so a
    // check that the text is a number would not be enough to stop them.
    std::vector<Row> const rows{
        {"", "A2Dir=\"2\"", "value of A2Dir in line ManufacturerJointConfig not valid: 2"},
        {"", "A1Offset=\"nan\"", "value of A1Offset in line ManufacturerJointConfig not valid: nan"},
        {"lz3=\"0\"", "", "value of lz3 in line Kinematic not valid: 0"},
        {"lz0=\"-5\"", "", "value of lz0 in line Kinematic not valid: -5"},
        {"lz4=\"inf\"", "", "value of lz4 in line Kinematic not valid: inf"},
    };
    for (auto const& row : rows) {
        SetUp();
        auto const kinematic = InitWith(Lines(row.kinematic, row.manufacturer));
        EXPECT_EQ(failures.Last(), GetParam().invalid) << row.refusal;
        EXPECT_TRUE(FatalLogged(GetParam().name + ": " + row.refusal));
        // Index 1 is A2: the 2 from the first row must not arrive here, and the other rows give no
        // A2Dir.
        EXPECT_FLOAT_EQ(kinematic->brandTrafoJointDirections[1], 1.0F);
        EXPECT_TRUE(std::isfinite(kinematic->brandTrafoJointOffsets[0]));
    }
}

// The message prefix becomes the suffix of the test name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PlaneArms, PlaneArmInitTest, ::testing::ValuesIn(Types()),
                         [](::testing::TestParamInfo<ArmType> const& info) { return info.param.name; });

TEST(Arm5Init, WristRedundancyHandlingAndToolDirection)
{
    struct Row {
        std::string attributes;
        RobotKinematicArticulatedArm5Axis::WristRedundancyHandling handling;
        bool xDirToFront;
    };
    // Type2 is the one value here that selects WRIST_TYPE2; the unknown abc ends at WRIST_STANDARD
    // like the others. A missing TCPXDirToFront gives false.
    std::vector<Row> const rows{
        {"WristRedundancyHandling=\"Type2\" TCPXDirToFront=\"true\"", RobotKinematicArticulatedArm5Axis::WRIST_TYPE2,
         true},
        {"WristRedundancyHandling=\"type1\"", RobotKinematicArticulatedArm5Axis::WRIST_STANDARD, false},
        {"WristRedundancyHandling=\"Standard\"", RobotKinematicArticulatedArm5Axis::WRIST_STANDARD, false},
        {"WristRedundancyHandling=\"abc\"", RobotKinematicArticulatedArm5Axis::WRIST_STANDARD, false},
    };
    TempDir dir;
    for (auto const& row : rows) {
        TakeLogLines();
        std::string body;
        for (auto const& line : Lines(row.attributes, "")) {
            body += "  " + line.text + "\n";
        }
        RobotKinematicArticulatedArm5Axis arm;
        // Starts from the other value, so the rows that expect WRIST_STANDARD show that Init sets
        // it instead of leaving a default.
        arm.wristRedundancyHandling = RobotKinematicArticulatedArm5Axis::WRIST_TYPE2;
        arm.Init("Arm", "ArticulatedArm5Axis", WriteRobotConfiguration(dir.path() / "Arm.xml", body), 0);
        EXPECT_EQ(arm.wristRedundancyHandling, row.handling) << row.attributes;
        EXPECT_EQ(arm.tcpXDirToFront, row.xDirToFront) << row.attributes;
        auto const lines = TakeLogLines();
        EXPECT_EQ(CountContaining(lines, "ArticulatedArm5Axis: Wrist redundancy handling: "), 1);
        EXPECT_EQ(CountContaining(lines, row.xDirToFront ? "TCP X-Direction points forwards"
                                                         : "TCP X-Direction points backwards"),
                  1);
    }
}

} // namespace

} // namespace
