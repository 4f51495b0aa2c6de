#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "shell/ProjectTarget.h"

namespace Corvane::Test {

// What a project target that keeps the values it was set holds of the robot
// master's part.
struct KeptRobotParts {
    ProjectSettings const& settings;
    Shell::VirtualBox const& box;
    std::array<std::optional<Hardware::ExternalAxis>, 3> const& axes;
    std::vector<int> const& dioModuleIds;
    std::array<Shell::OutputTargets, 64> const& outputs;
    Shell::ProgramState const& programs;
    Shell::ReferencingSettings const& referencing;
    std::vector<PLCTrigger::PLCInterfaceTrigger> const& triggers;
};

// The robot master's part as the writer reads it from such a target: the
// external axes E1 to E3 up to the first missing one, the outputs by channel.
inline Shell::RobotProject RobotProjectOf(KeptRobotParts const& kept)
{
    ConfigurationSnapshot configuration;
    for (auto const& axis : kept.axes) {
        if (!axis) {
            break;
        }
        configuration.externalAxes.push_back(*axis);
    }
    for (std::size_t n = 0; n < kept.outputs.size(); ++n) {
        configuration.dOutReset[n] = kept.outputs[n].reset;
        configuration.dOutError[n] = kept.outputs[n].error;
    }
    configuration.identity.gripperFile = kept.settings.robotGripper;
    configuration.plc = kept.settings.plc;
    configuration.plcTriggers = kept.triggers;
    configuration.referencingProgram = kept.referencing.program;
    configuration.runProgramAfterRefAll = kept.referencing.programAfterRefAll;
    Shell::RobotProject project;
    project.configuration = std::make_shared<ConfigurationSnapshot const>(std::move(configuration));
    project.programs = kept.programs;
    project.box = kept.box;
    project.dioModuleIds = kept.dioModuleIds;
    project.resetBeforeRefAll = kept.referencing.resetBeforeRefAll;
    return project;
}

} // namespace Corvane::Test
