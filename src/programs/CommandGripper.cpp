/*
 * Holds three gripper values and copies them into the robot state when the command is reached,
 * then continues with the first successor. The values come from the constructor as given or, for
 * the first one, from XML with a clamp.
 */
#include "programs/CommandGripper.h"

#include <cstdio>
#include <exception>

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandGripper::CommandGripper()
    : Command(LOGIC)
{
    m_Name = "CommandGripper";
}

CommandGripper::CommandGripper(float first, float second, float third)
    : CommandGripper()
{
    m_GripperValues[0] = first;
    m_GripperValues[1] = second;
    m_GripperValues[2] = third;
}

void CommandGripper::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        // Only the first value is read; the other two keep what they had. The current value is
        // passed as the default.
        m_GripperValues[0] = QueryFloat(element, "Position", m_GripperValues[0]);
        // Out-of-range positions are clamped, not rejected: 120 becomes 100 and -5 becomes 0.
        if (m_GripperValues[0] > 100.0f) {
            m_GripperValues[0] = 100.0f;
        } else if (m_GripperValues[0] < 0.0f) {
            m_GripperValues[0] = 0.0f;
        }
        // Written on quiet loads too.
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: Gripper Position %.1lf", nr,
                                    static_cast<double>(m_GripperValues[0]));
        m_Valid = true;
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Could not read gripper command: %s", e.what());
    }
}

int CommandGripper::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    for (int i = 0; i < 3; ++i) {
        state->gripperValues[i] = m_GripperValues[i];
    }
    return m_Successor[0];
}

std::string CommandGripper::ToString() const
{
    char text[160];
    // snprintf limits the text to the buffer, since %f can print very large values with dozens of
    // digits.
    std::snprintf(text, sizeof text, "Command Gripper position: %f %f %f", static_cast<double>(m_GripperValues[0]),
                  static_cast<double>(m_GripperValues[1]), static_cast<double>(m_GripperValues[2]));
    return text + FlowLinksToString();
}

} // namespace Corvane::Programs
