// Cartesian jogging in the active user frame: whatever a client changes
// (selects a frame, teaches the active one again, deletes it, selects
// "#tool") is the frame the next jog cycle moves in.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "robotmaster/RobotMasterFixture.h"
#include "robotmaster/UserFrameStore.h"

using namespace Corvane;
using namespace Corvane::Test;

namespace {

class RobotMasterUserFrameJogTest : public RobotMasterTest {
protected:
    RobotMasterUserFrameJogTest()
    {
        m_AdjustServices = [this](RobotMasterServices& services) { services.userFrames = m_Frames; };
    }

    // Jogs along the frame's x axis, lets the arm come to rest and returns
    // how far the tool moved, in base coordinates.
    DataTypes::Vector3 JogAlongX()
    {
        DataTypes::Vector3 const start = Published().tcp.GetTranslation();
        for (int i = 0; i < 40; ++i) {
            m_Master->Submit(Commands::SetJogValues{{50, 0, 0, 0, 0, 0, 0, 0, 0}});
            Tick();
        }
        m_Master->Submit(Commands::SetJogValues{{}});
        Tick(40);
        return Published().tcp.GetTranslation() - start;
    }

    std::shared_ptr<UserFrameStore> m_Frames = std::make_shared<UserFrameStore>();
};

TEST_F(RobotMasterUserFrameJogTest, EachJogMovesInTheFrameAClientLastMadeActive)
{
    RobotMaster& master = StartArm();
    double const home[9] = {10, 20, 90, 0, 40, 0, 0, 0, 0};
    master.SetHomePos(home);
    master.Submit(Commands::SetMotionMode{RobotMaster::ROBOT_CART_BASE});
    Tick(20);
    // The tool's x axis in base coordinates; the jog moves without turning.
    DataTypes::Matrix44 const& tcp = Published().tcp;
    DataTypes::Vector3 const toolX{tcp(0, 0), tcp(1, 0), tcp(2, 0)};
    struct Step {
        char const* name;
        std::function<void(UserFrameStore&)> change;
        DataTypes::Vector3 along;
    };
    Step const steps[] = {
        {"#base at start", [](UserFrameStore&) {}, {1, 0, 0}},
        {"a stored frame selected",
         [](UserFrameStore& frames) {
             frames.DefineUserFrame("bench", DataTypes::UserFrame({100, 0, 0}, {100, 10, 0}, {90, 0, 0}));
             frames.SetActiveFrame("bench");
         },
         {0, 1, 0}},
        {"the active frame taught again",
         [](UserFrameStore& frames) {
             frames.DefineUserFrame("bench", DataTypes::UserFrame({0, 0, 0}, {0, 0, 10}, {0, 10, 0}));
         },
         {0, 0, 1}},
        {"#tool selected", [](UserFrameStore& frames) { frames.SetActiveFrame("#tool"); }, toolX},
        {"the active frame deleted",
         [](UserFrameStore& frames) {
             frames.SetActiveFrame("bench");
             frames.DeleteUserFrame("bench");
         },
         {1, 0, 0}},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(*m_Frames);
        DataTypes::Vector3 const moved = JogAlongX();
        EXPECT_EQ(Published().kinematicState, 0);
        float const along = moved.x * step.along.x + moved.y * step.along.y + moved.z * step.along.z;
        EXPECT_GT(along, 5.0F);
        // Off the axis the tool strays by hundredths of a millimetre at most.
        DataTypes::Vector3 const across = moved - step.along * along;
        EXPECT_LT(across.Length(), 0.05F) << across.x << " " << across.y << " " << across.z;
    }
}

} // namespace
