/*
 * Builds one status line from the hardware state and two program flags; the order of the appends
 * is the order of the fields.
 */
#include "cri/ReferencingReport.h"

namespace Corvane::Cri {

std::string ReferencingReport::Text(RobotOperations::HardwareInfo const& hardware, bool programEnabled,
                                    bool programRunning)
{
    // A running program holds back the 1: referencing and referenced together give 3, but 2 while
    // it runs.
    int const overall = (hardware.referencing ? 2 : 0) + (hardware.referenced && !programRunning ? 1 : 0);
    std::string text = "INFO ReferencingInfo " + std::to_string(overall) + " Joints";
    for (std::size_t i = 0; i < REPORTED_ROBOT_AXES; ++i) {
        // A missing robot axis reports 0, so the external axes still start at the seventh entry.
        int const state = i < hardware.robot.size() ? hardware.robot[i].referenceState : 0;
        text.append(" ").append(std::to_string(state));
    }
    int entries = REPORTED_ROBOT_AXES;
    for (RobotOperations::AxisModuleInfo const& axis : hardware.external) {
        text.append(" ").append(std::to_string(axis.referenceState));
        ++entries;
    }
    // Two external axes make 6 + 2 = 8 entries, so four zeros follow.
    for (; entries < REPORTED_ENTRIES; ++entries) {
        text += " 0";
    }
    text += "Mandatory ";
    text += hardware.referencingMandatory ? "1" : "0";
    text += " RefWithProg ";
    text += programEnabled ? "1" : "0";
    text += programRunning ? " 1" : " 0";
    return text;
}

} // namespace Corvane::Cri
