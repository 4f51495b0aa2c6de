// Jogging: the jog values and external velocities clients set (the cycle's
// jog is the Jogging component's), and the motion mode the jog keys act in.
#include "robotmaster/RobotMaster.h"

#include <atomic>

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

namespace {

// On the cycle: the mode and the ramp the new mode starts from change
// together, between two cycles.
void ApplyMotionMode(std::atomic<int>& motionType, Jogging& jogging, int type)
{
    motionType = type;
    if (type == RobotOperations::ROBOT_JOINT) {
        jogging.ResetJointRamp();
    } else if (type == RobotOperations::ROBOT_CART_BASE || type == RobotOperations::ROBOT_CART_TOOL) {
        jogging.ResetCartesianRamp();
    }
}

} // namespace

// --- Jogging -------------------------------------------------------------------------------------

void RobotMaster::SetJogValues(std::array<float, 9> const& values) { m_Jogging.Watchdog().Set(values); }

void RobotMaster::CheckJogValues() { m_Jogging.Watchdog().Check(); }

bool RobotMaster::IsMoving() const
{
    return IsRunning(m_MainIPO) || IsRunning(m_MoveToIPO) || m_Jogging.Watchdog().AnyRequested();
}

CommandResult RobotMaster::SetVelocities(float e1, float e2, float e3)
{
    if (!m_Protocol->IsMotorsEnabled()) {
        return CommandResult::Refused("the motors are not enabled");
    }
    if (IsRunning(m_MainIPO)) {
        return CommandResult::Refused("the program runs");
    }
    return m_IO.SubmitForResult({.op = CycleCommand::Op::ExternalVelocities, .values = {e1, e2, e3}}, "SetVelocities");
}

void RobotMaster::GetVelocities(float& e1, float& e2, float& e3) const
{
    // As the last cycle published them: a status read never waits for the cycle.
    DataTypes::RobotState const state = Snapshot();
    e1 = state.jointSetPointVelocities[6];
    e2 = state.jointSetPointVelocities[7];
    e3 = state.jointSetPointVelocities[8];
}

// --- Motion mode ---------------------------------------------------------------------------------------

CommandResult RobotMaster::SetMotionMode(int type)
{
    if (type < ROBOT_JOINT || type > PLATFORM) {
        return CommandResult::InvalidParams("no such motion type");
    }
    // The ramp the new mode starts from is the cycle's: the mode and its
    // ramp change together between two cycles.
    RunOnCycle("motion mode", [this, type] { ApplyMotionMode(m_MotionType, m_Jogging, type); });
    switch (static_cast<MotionType>(type)) {
    case ROBOT_JOINT:
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-JOINT");
        break;
    case ROBOT_CART_BASE:
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-CART-BASE");
        break;
    case ROBOT_CART_TOOL:
        LogInfo("RobotMaster:  Changing motion mode to ROBOT-CART-TOOL");
        break;
    case PLATFORM:
        LogInfo("RobotMaster:  Changing motion mode to PLATFORM");
        break;
    }
    return CommandResult::Done();
}

void RobotMaster::ToggleMotionMode()
{
    struct Step {
        int next;
        char const* log;
    };
    static Step const steps[] = {
        {ROBOT_CART_BASE, "RobotMaster:  Changing motion mode to ROBOT-CART-BASE"},
        {ROBOT_CART_TOOL, "RobotMaster:  Changing motion mode to ROBOT-CART-TOOL"},
        {PLATFORM, "RobotMaster:  Changing motion mode to PLATFORM-CART"},
        {ROBOT_JOINT, "RobotMaster:  Changing motion mode to ROBOT-JOINT"},
    };
    // As a set mode: on the cycle, with the new mode's ramp; two toggles at
    // once make two steps.
    char const* log = nullptr;
    RunOnCycle("motion mode", [this, &log] {
        int const current = m_MotionType;
        if (current < 0 || current > 3) {
            return;
        }
        ApplyMotionMode(m_MotionType, m_Jogging, steps[current].next);
        log = steps[current].log;
    });
    if (log != nullptr) {
        LogInfo(log);
    }
}

} // namespace Corvane
