// The brake, as the cycle applies and releases it (the motor commands are
// m_MotorCommands').
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/Log.h"
#include "hardware/CanModule.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Motors, brake and hardware ---------------------------------------------------------------------

void RobotMaster::SetBrake(bool release, bool now)
{
    Submit({.op = CycleCommand::Op::Brake, .value = release, .now = now}, "SetBrake");
}

// Drives the brake output, where high means released and low means applied. Without a valid brake
// channel nothing happens, not even a delayed release.
void RobotMaster::ApplyBrake(bool release, bool now)
{
    int const brakeDOut = m_Config.brakeDOut;
    if (!IsChannel(brakeDOut)) {
        return;
    }
    bool const high = m_State.digitalOutputs[brakeDOut];
    Tool& tool = m_Kinematic->tool;
    bool const brakeIsGripper = ToolIsDigital() && tool.channelOpenClose == brakeDOut;
    if (!release) {
        // Comes first, since a release still pending could otherwise open the brake just applied.
        m_MotorCommands.CancelDelayedBrakeRelease();
        MotorCommands::LogBrake(high, "Enabling brake", "Brake is already enabled");
        // The gripper target follows only while all interpreters are stopped; the brake output
        // below goes low in any case.
        if (brakeIsGripper && AllInterpolatorsStopped()) {
            tool.SetTargetValue(0.0F);
            tool.UpdateNoVel();
        }
        m_State.digitalOutputs[brakeDOut] = false;
    } else if (now) {
        MotorCommands::LogBrake(!high, "Releasing brake", "Brake is already released");
        if (brakeIsGripper) {
            // The outcome is ignored on purpose of the brake: a refused gripper move does not keep
            // the output from going high.
            ApplyGripperPosition(100.0F);
        }
        m_State.digitalOutputs[brakeDOut] = true;
    } else {
        MotorCommands::LogBrake(!high, "Releasing brake (delayed)", "Brake is already released (delayed)");
        // The output is not touched here; the release is left to the motor commands, and applying
        // the brake before then cancels it.
        m_MotorCommands.RequestDelayedBrakeRelease();
    }
}

} // namespace Corvane
