#include "cri/ReferencingReport.h"

#include "hardware/AxisModule.h"
#include "hardware/HardwareProtocol.h"

namespace Corvane::Cri {

namespace {
int AxisState(std::shared_ptr<Hardware::AxisModule> const& axis)
{
    if (!axis) {
        return 0;
    }
    return (axis->m_Referencing.load() ? 2 : 0) + (axis->m_Referenced.load() ? 1 : 0);
}
} // namespace

std::string ReferencingReport::Text(Hardware::HardwareProtocol& protocol, bool programEnabled, bool programRunning)
{
    int const overall = (protocol.IsReferencing() ? 2 : 0) + (protocol.IsReferenced() && !programRunning ? 1 : 0);
    std::string text = "INFO ReferencingInfo " + std::to_string(overall) + " Joints";
    int const robotAxes = protocol.GetRobotAxisCount();
    for (int i = 0; i < REPORTED_ROBOT_AXES; ++i) {
        int const state = i < robotAxes ? AxisState(protocol.GetRobotAxis(static_cast<unsigned>(i))) : 0;
        text.append(" ").append(std::to_string(state));
    }
    int const externalAxes = protocol.GetExternalAxisCount();
    int entries = REPORTED_ROBOT_AXES;
    for (int i = 0; i < externalAxes; ++i, ++entries) {
        text.append(" ").append(std::to_string(AxisState(protocol.GetExternalAxis(static_cast<unsigned>(i)))));
    }
    for (; entries < REPORTED_ENTRIES; ++entries) {
        text += " 0";
    }
    text += "Mandatory ";
    text += protocol.m_ReferencingMandatory.load() ? "1" : "0";
    text += " RefWithProg ";
    text += programEnabled ? "1" : "0";
    text += programRunning ? " 1" : " 0";
    return text;
}

} // namespace Corvane::Cri
