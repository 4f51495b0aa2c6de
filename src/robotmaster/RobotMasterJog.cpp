// Jogging: whether the robot moves and the external velocities clients set
// (the jog values and the cycle's jog are m_Parts->m_Jogging's, the motion mode
// m_Parts->m_MotionMode's).
#include "robotmaster/RobotParts.h"

#include <atomic>

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Jogging -------------------------------------------------------------------------------------

CommandResult RobotMaster::SetVelocities(float e1, float e2, float e3)
{
    if (!m_Parts->m_Protocol->IsMotorsEnabled()) {
        return CommandResult::Refused("the motors are not enabled");
    }
    if (m_Parts->m_MainIPO.IsRunning()) {
        return CommandResult::Refused("the program runs");
    }
    CycleCommand::Outcome const outcome = m_Parts->m_Mailbox.SubmitForOutcome(
        {.op = CycleCommand::Op::ExternalVelocities, .values = {e1, e2, e3}}, "SetVelocities");
    return outcome == CycleCommand::Outcome::Applied ? CommandResult::Done()
                                                     : CommandResult::Busy(CycleMailbox::NOT_TAKEN);
}

void RobotMaster::GetVelocities(float& e1, float& e2, float& e3) const
{
    // As the last cycle published them: a status read never waits for the cycle.
    DataTypes::RobotState const state = Snapshot();
    e1 = state.jointSetPointVelocities[6];
    e2 = state.jointSetPointVelocities[7];
    e3 = state.jointSetPointVelocities[8];
}

} // namespace Corvane
