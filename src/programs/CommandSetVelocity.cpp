/*
 * Writes one external axis' velocity set-point into the robot state and returns the successor at
 * once, without ever reporting busy. ReadXML stores axis, velocity and acceleration; Interpolate
 * limits the velocity when the command runs, against the maximum valid at that time.
 */
#include "programs/CommandSetVelocity.h"

#include <cstdio>

#include "foundation/Log.h"

namespace Corvane::Programs {

CommandSetVelocity::CommandSetVelocity()
    : Command(LOGIC)
{
    m_Name = "CommandSetVelocity";
}

void CommandSetVelocity::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    // Starts as valid and is cleared by each attribute that is missing or malformed, so reading
    // continues past the first failure.
    m_Valid = true;
    int nr = 0;
    if (element->QueryIntAttribute("Nr", &nr) != tinyxml2::XML_SUCCESS) {
        m_Valid = false;
    }
    if (element->QueryIntAttribute("Joint", &m_Axis) != tinyxml2::XML_SUCCESS) {
        m_Valid = false;
    }
    if (element->QueryFloatAttribute("Vel", &m_OriVelocity) != tinyxml2::XML_SUCCESS) {
        m_Valid = false;
    }
    if (element->QueryFloatAttribute("Acc", &m_Acceleration) != tinyxml2::XML_SUCCESS) {
        m_Valid = false;
    }
    if (m_Axis < 0 || m_Axis > 2) {
        m_Valid = false;
        Log::addError("Error: Could not read SetVelocity command: invalid joint number");
        return;
    }
    if (!quiet) {
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: SetVelocity joint %d vel %0.1f acc %0.1f", nr, m_Axis,
                                    static_cast<double>(m_OriVelocity), static_cast<double>(m_Acceleration));
    }
}

int CommandSetVelocity::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    // m_Axis is public and may be set without ReadXML; the check keeps the index below within
    // 6..8.
    if (m_Axis < 0 || m_Axis > 2) {
        return m_Successor[0];
    }
    int const index = 6 + m_Axis;
    float const max = m_JointMaxVelocity[index];
    float v = m_OriVelocity;
    // Limits the magnitude and keeps the direction: with a maximum of 50, a value of -80 becomes
    // -50.
    if (v > max) {
        v = max;
    }
    if (v < -max) {
        v = -max;
    }
    state->jointSetPointVelocities[index] = v;
    return m_Successor[0];
}

int CommandSetVelocity::InterpolateLogic(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    return m_Successor[0];
}

std::string CommandSetVelocity::ToString() const
{
    char text[128];
    // The axis is stored from 0 but shown from 1, so 0 appears as E1.
    std::snprintf(text, sizeof text, "Command SetVelocity: E%d to %0.1f units/s, accel %f", m_Axis + 1,
                  static_cast<double>(m_OriVelocity), static_cast<double>(m_Acceleration));
    return text + FlowLinksToString();
}

} // namespace Corvane::Programs
