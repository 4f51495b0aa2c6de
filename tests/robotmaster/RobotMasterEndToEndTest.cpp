// A program of joint and linear moves run by the control cycle on the
// six-axis arm, from start to its end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "hardware/HardwareProtocolSimulation.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using Programs::IPO;

namespace {

// Runs a five-move program through the robot master's control cycle in simulation and checks the
// course and the end pose. The robot file and the changed services must be in place before the
// master is made and initialised, because both are read then. The program's linear targets are
// offsets from a pose computed by the master's own kinematic model. Each tick's published
// set-points are collected while the interpreter runs, and speeds and accelerations are derived
// from them afterwards.
std::mutex g_EventsLock;
std::vector<IpoEvent> g_Events;

// The lock lets the interpreter report from a thread other than the test's.
void RecordEvent(Programs::IPO const&, IpoEvent event, int, int, std::string const&, std::string const&)
{
    std::lock_guard<std::mutex> lock(g_EventsLock);
    g_Events.push_back(event);
}

class RobotMasterEndToEndTest : public RobotMasterTest {};

namespace {

TEST_F(RobotMasterEndToEndTest, ProgramRunsWithinTheJointLimitsToItsLastTarget)
{
    // The simulated hardware (the default protocol of a simulated robot
    // master) with the arm's six joints.
    m_AdjustServices = [](RobotMasterServices& services) {
        services.ipoEvent = &RecordEvent;
        // Clears the factory the fixture filled in, which would hand out a FakeHardwareProtocol.
        // The fixture calls this hook last, so the change stands.
        services.createProtocol = nullptr;
    };
    std::string lines = Arm6RobotLines();
    std::string const bus = "CycleTimeMS=\"4\"/>";
    // Reopens the self-closed bus element to hold the joint IDs. The searched text must match
    // Arm6RobotLines exactly: if it is not found, replace throws.
    lines.replace(lines.find(bus), bus.size(),
                  "CycleTimeMS=\"4\">\n    <Joints NrOfJoints=\"6\"/>\n    <Joint0 ID=\"16\"/><Joint1 ID=\"32\"/>"
                  "<Joint2 ID=\"48\"/><Joint3 ID=\"64\"/><Joint4 ID=\"80\"/><Joint5 ID=\"96\"/>\n"
                  "  </BusConfiguration>");
    WriteRobotFile(lines);
    RobotMaster& master = Make(true);
    master.Init("Arm", "Arm6", "Arm6/Arm6.xml");
    master.FinishInit();
    ASSERT_NE(dynamic_cast<Hardware::HardwareProtocolSimulation*>(RobotMasterProbe(master).Protocol().get()), nullptr);
    ASSERT_EQ(RobotMasterProbe(master).Protocol()->GetRobotAxisCount(), 6);
    RobotMasterProbe(master).Protocol()->Connect();
    Tick();
    ASSERT_EQ(Published().errorText, "NoError");
    RobotMasterProbe(master).MainIPO().SetReplayMode(IPO::SINGLE);
    g_Events.clear();

    std::array<float, 9> const first{10, 20, 90, 0, 40, 0, 0, 0, 0};
    // Computed on a clone of the model, so the master's own joints stay where they are.
    DataTypes::RobotState const start = PoseAtJoints(master, first);
    DataTypes::Vector3 const p = start.tcp.GetTranslation();
    float const a = start.A;
    float const b = start.B;
    float const c = start.C;
    // The linear moves keep a, b and c of the first pose. Move 4 leaves that pose by joint values,
    // so move 5 has to bring the orientation back as well as the position.
    LoadMain(JointMove(1, first, 80.0F) + "\n" + LinearMove(2, p.x - 60, p.y, p.z, a, b, c, 100.0F) + "\n" +
             LinearMove(3, p.x - 60, p.y + 50, p.z - 40, a, b, c, 100.0F) + "\n" +
             JointMove(4, {0, 10, 80, 0, 50, 10, 0, 0, 0}, 60.0F) + "\n" +
             LinearMove(5, p.x - 40, p.y - 30, p.z - 20, a, b, c, 80.0F));
    ASSERT_TRUE(master.Submit(Commands::StartProgram{}).Succeeded());

    std::vector<std::array<float, 9>> setPoints;
    // The bound of 40000 cycles of 4 ms is 160 s of robot time, so a program that hangs fails
    // below instead of blocking.
    for (int i = 0; i < 40000 && RobotMasterProbe(master).MainIPO().IsRunning(); ++i) {
        Tick();
        DataTypes::RobotState const state = Published();
        std::array<float, 9> q{};
        std::copy_n(state.jointSetPoints, 9, q.begin());
        setPoints.push_back(q);
        if (i % 8 == 7) {
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the planner's thread
        }
    }
    ASSERT_FALSE(RobotMasterProbe(master).MainIPO().IsRunning()) << "the program did not end";
    {
        std::lock_guard<std::mutex> lock(g_EventsLock);
        ASSERT_FALSE(g_Events.empty());
        EXPECT_EQ(g_Events.back(), IpoEvent::Stopped); // EXECEND
    }

    // Every set-point within the joint velocity and acceleration limits of
    // the robot file (5 % for the differentiation of float set-points).
    double const dt = RobotMasterProbe(master).CycleTimeMS() / 1000.0;
    // Copies of JointVelocities and JointAccelerations in Arm6RobotLines, to be changed together
    // with them.
    double const velocity[6] = {45, 40, 50, 60, 70, 80};
    double const acceleration[6] = {300, 300, 300, 400, 400, 400};
    double maxVelocityShare = 0.0;
    // An acceleration needs three successive samples, hence the start at 2.
    for (std::size_t i = 2; i < setPoints.size(); ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            double const v1 = (setPoints[i][j] - setPoints[i - 1][j]) / dt;
            double const v0 = (setPoints[i - 1][j] - setPoints[i - 2][j]) / dt;
            maxVelocityShare = std::max(maxVelocityShare, std::fabs(v1) / velocity[j]);
            ASSERT_LE(std::fabs(v1), velocity[j] * 1.05) << "cycle " << i << " joint " << j;
            // The fixed 2.0 covers float rounding: near 90 degrees floats lie about 7.6e-6 apart,
            // which divided by dt squared (1.6e-5) is already about 0.5 deg/s^2.
            ASSERT_LE(std::fabs(v1 - v0) / dt, acceleration[j] * 1.05 + 2.0) << "cycle " << i << " joint " << j;
        }
    }
    // Without this an arm that stood still would pass the limit checks.
    EXPECT_GT(maxVelocityShare, 0.5); // the program did move at speed

    DataTypes::RobotState const end = Published();
    DataTypes::Vector3 const reached = end.tcp.GetTranslation();
    EXPECT_NEAR(reached.x, p.x - 40, 0.05);
    EXPECT_NEAR(reached.y, p.y - 30, 0.05);
    EXPECT_NEAR(reached.z, p.z - 20, 0.05);
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            EXPECT_NEAR(end.tcp(r, col), start.tcp(r, col), 1e-3) << r << ", " << col; // the orientation kept
        }
    }
    // The hardware followed the set-points the model accepted.
    Tick();
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_FLOAT_EQ(Published().jointPositions[j], end.jointSetPoints[j]) << "joint " << j;
    }
    EXPECT_EQ(Published().programRunState, 0);
}

} // namespace

} // namespace
