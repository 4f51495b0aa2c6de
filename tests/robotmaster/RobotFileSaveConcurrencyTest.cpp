// Saving the robot file while another client changes what it keeps.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <tinyxml2.h>

#include "robotmaster/RobotMasterFixture.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotFileSaveConcurrencyTest : public RobotMasterTest {};

namespace {

// A gantry's lengths go back together: while one client sets all three to
// 1 and then to 2 over and over, every save another client writes holds
// the three of one change.
TEST_F(RobotFileSaveConcurrencyTest, ASaveWritesTheLengthsOfOneChange)
{
    std::string lines = Arm6RobotLines();
    lines.replace(lines.find("ArticulatedArm6Axis"), 19, "Cartesian3Axis");
    lines += R"(  <VariableJoints LengthX0="1" LengthY0="1" LengthZ3="1"/>
)";
    WriteRobotFile(lines);
    RobotMaster& master = Make();
    master.Init("Gantry", "Arm6", "Arm6/Arm6.xml");
    master.FinishInit();
    std::string const file = (m_Dir / "Data/Robots/Arm6/Arm6.xml").string();

    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            double const length = 1.0 + (i % 2);
            EXPECT_EQ(master.Submit(Commands::SetVariableJoints{length, length, length}), CommandResult::Done());
        }
    });
    std::atomic<int> saves{0};
    std::atomic<int> torn{0};
    std::thread saver([&] {
        for (; saves < 40; ++saves) {
            master.UpdateConfigurationFile();
            tinyxml2::XMLDocument document;
            if (document.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS) {
                ADD_FAILURE() << "the save left no robot file";
                break;
            }
            tinyxml2::XMLElement const* variable =
                document.FirstChildElement("Robot")->FirstChildElement("VariableJoints");
            double const x = variable->DoubleAttribute("LengthX0");
            if (variable->DoubleAttribute("LengthY0") != x || variable->DoubleAttribute("LengthZ3") != x) {
                ++torn;
            }
        }
        stop = true;
    });
    while (!stop) {
        Tick();
        std::this_thread::yield();
    }
    changer.join();
    saver.join();
    EXPECT_EQ(saves.load(), 40);
    EXPECT_EQ(torn.load(), 0);

    // The last change is what the next save writes.
    ASSERT_EQ(master.Submit(Commands::SetVariableJoints{5, 6, 7}), CommandResult::Done());
    master.UpdateConfigurationFile();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* variable = document.FirstChildElement("Robot")->FirstChildElement("VariableJoints");
    EXPECT_EQ(variable->DoubleAttribute("LengthX0"), 5.0);
    EXPECT_EQ(variable->DoubleAttribute("LengthY0"), 6.0);
    EXPECT_EQ(variable->DoubleAttribute("LengthZ3"), 7.0);
}

} // namespace

} // namespace
