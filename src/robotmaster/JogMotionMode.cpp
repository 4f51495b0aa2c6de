/*
 * Switches the jog motion mode on the control cycle and resets the ramp the new mode uses, so that
 * a jog starts from rest there. Set takes a given mode, Toggle steps to the next one, and both go
 * through Apply inside RunOnCycle. The log line is written afterwards by the caller, outside the
 * cycle's call.
 */
#include "robotmaster/JogMotionMode.h"

#include "foundation/Log.h"
#include "robotmaster/CycleMailbox.h"

namespace Corvane {

CommandResult JogMotionMode::Set(int type)
{
    if (type < RobotOperations::ROBOT_JOINT || type > RobotOperations::PLATFORM) {
        return CommandResult::InvalidParams("no such motion type");
    }
    // The ramp the new mode starts from is the cycle's: the mode and its
    // ramp change together between two cycles.
    m_Parts.mailbox.RunOnCycle("motion mode", [this, type] { Apply(type); });
    switch (static_cast<RobotOperations::MotionType>(type)) {
    case RobotOperations::ROBOT_JOINT:
        Log::addInfo("RobotMaster:  Changing motion mode to ROBOT-JOINT");
        break;
    case RobotOperations::ROBOT_CART_BASE:
        Log::addInfo("RobotMaster:  Changing motion mode to ROBOT-CART-BASE");
        break;
    case RobotOperations::ROBOT_CART_TOOL:
        Log::addInfo("RobotMaster:  Changing motion mode to ROBOT-CART-TOOL");
        break;
    case RobotOperations::PLATFORM:
        Log::addInfo("RobotMaster:  Changing motion mode to PLATFORM");
        break;
    }
    return CommandResult::Done();
}

void JogMotionMode::Toggle()
{
    struct Step {
        int next;
        char const* log;
    };
    // Indexed by the current mode, so the order of the entries has to follow the values of the
    // modes: entry 0 names the successor of mode 0.
    static Step const steps[] = {
        {RobotOperations::ROBOT_CART_BASE, "RobotMaster:  Changing motion mode to ROBOT-CART-BASE"},
        {RobotOperations::ROBOT_CART_TOOL, "RobotMaster:  Changing motion mode to ROBOT-CART-TOOL"},
        {RobotOperations::PLATFORM, "RobotMaster:  Changing motion mode to PLATFORM-CART"},
        {RobotOperations::ROBOT_JOINT, "RobotMaster:  Changing motion mode to ROBOT-JOINT"},
    };
    // As a set mode: on the cycle, with the new mode's ramp.
    char const* log = nullptr;
    m_Parts.mailbox.RunOnCycle("motion mode", [this, &log] {
        // Read inside the cycle's call, so two toggles at once cannot both start from the same
        // mode.
        int const current = m_Type;
        if (current < 0 || current > 3) {
            return;
        }
        Apply(steps[current].next);
        log = steps[current].log;
    });
    // Still null when the mode was outside 0 to 3 and nothing changed.
    if (log != nullptr) {
        Log::addInfo(log);
    }
}

void JogMotionMode::Apply(int type)
{
    // For PLATFORM both ramps are left as they are.
    m_Type = type;
    if (type == RobotOperations::ROBOT_JOINT) {
        m_Parts.jogging.ResetJointRamp();
    } else if (type == RobotOperations::ROBOT_CART_BASE || type == RobotOperations::ROBOT_CART_TOOL) {
        m_Parts.jogging.ResetCartesianRamp();
    }
}

} // namespace Corvane
