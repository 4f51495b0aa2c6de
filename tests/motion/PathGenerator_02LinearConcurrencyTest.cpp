#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "PlannerLimits.h"
#include "foundation/RobotState.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathGenerator_02Linear.h"
#include "programs/Command.h"

using namespace Corvane;
using DataTypes::RobotState;
using Programs::Command;
using Programs::PathGenerator_02Linear;
using Test::PlannerLimits;

namespace {

// A joint command whose target is handed out only once the test opens the
// gate, so a computation can be held in progress.
class GatedCommand final : public Command {
public:
    explicit GatedCommand(float a1) : Command(JOINT), m_A1(a1) { m_Name = "CommandJoint"; }
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    std::string ToString() const override { return "GatedCommand"; }
    void GetTargetPosition(RobotState*, RobotState* target, float& velocity, float& velPercent, float& acceleration,
                           float& smooth) override
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Entered = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return m_Open; });
        }
        target->jointSetPoints[0] = m_A1;
        target->jointSetPoints[4] = 90.0f;
        velocity = 0.0f;
        velPercent = 100.0f;
        acceleration = 100.0f;
        smooth = 0.0f;
    }
    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    float m_A1;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Open = false;
};

} // namespace

// While a window computes, the interpolator's thread cannot redefine it; the
// path the computation publishes is then sampled on that thread.
TEST(PathGenerator_02LinearConcurrency, PathComputedOnItsThreadIsSampledOnTheCaller)
{
    PathGenerator_02Linear gen(100.0f, 10.0f, 3);
    gen.m_Kinematic = PlannerLimits::Arm().clone();
    PlannerLimits().ApplyTo(gen);

    RobotState start;
    start.jointSetPoints[4] = 90.0f;
    auto const command = std::make_shared<GatedCommand>(10.0f);
    gen.SetFirstCmd(command, &start, 0, 1);
    gen.ComputePathStartThread();
    command->WaitUntilEntered();

    EXPECT_TRUE(gen.m_Computing);
    EXPECT_FALSE(gen.m_PathAvailable);
    EXPECT_THROW(gen.SetFirstCmd(std::make_shared<GatedCommand>(20.0f), &start, 5, 6), std::logic_error);
    EXPECT_THROW(gen.SetNextCmd(std::make_shared<GatedCommand>(20.0f), 5, 6), std::logic_error);

    command->Open();
    while (gen.m_Computing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(gen.m_PathAvailable);
    float joints[9] = {};
    int commandIndex = -1;
    std::int64_t consumed = 0;
    int result = -1;
    for (std::int64_t t = 4000; result == -1 && t < 60'000'000; t += 4000) {
        result = gen.GetJointPosition(t - 4000, t, 4, start, -1.0, joints, commandIndex, consumed);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(commandIndex, 0);
    EXPECT_NEAR(joints[0], 10.0f, 1e-3f);
}
