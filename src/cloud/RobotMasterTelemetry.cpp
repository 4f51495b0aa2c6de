#include "cloud/RobotMasterTelemetry.h"

#include <algorithm>
#include <optional>
#include <string>

#include "foundation/RobotState.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cloud {

void RobotMasterTelemetry::Sample(RobotOperations& robot, TelemetrySample& out)
{
    // The state and the program figures of one published cycle.
    DataTypes::RobotState state;
    RobotStatus status;
    robot.ReadPublished(state, status);
    // The hardware's errors and the counters of one live snapshot.
    LiveView::Snapshot const live = robot.Live();
    // Without a hardware protocol the state's text stands in.
    out.errorText = state.errorText;
    std::copy(std::begin(state.boardTemperatures), std::end(state.boardTemperatures), out.boardTemperatures.begin());
    if (std::optional<HardwareErrors> const& errors = live->errors) {
        // The combined status text goes out as the last message, the short
        // code beside it.
        out.errorText = errors->text;
        out.shortCode = errors->shortCode;
        std::copy(errors->modules.begin(), errors->modules.end(), out.moduleErrors.begin());
    }

    ProgramFileList::Snapshot const files = robot.ProgramFiles(RobotStatus::Which::Main);
    out.programs = files->names;
    out.activeProgram = status.main.activeProgram;
    out.currentCommand = status.main.currentCommand;
    out.commandCount = status.main.commandCount;
    out.programFile = files->Name(0);

    for (std::size_t i = 0; i < out.counters.size(); ++i) {
        out.counters[i] = live->Counter(static_cast<int>(i));
    }
}

std::string RobotMasterTelemetry::ModuleCount(RobotOperations& robot)
{
    ModuleCounts const modules = robot.Live()->modules;
    auto count = [](int n) { return std::to_string(static_cast<unsigned>(std::max(0, n))); };
    return "R=" + count(modules.robot) + " E=" + count(modules.external) + " G=" + count(modules.tool) +
        " P=" + count(modules.platform) + " IO=" + count(modules.digitalIO);
}

std::string RobotMasterTelemetry::RobotType(RobotOperations& robot) { return LastTypeElement(robot.View()->robotType); }

std::string RobotMasterTelemetry::LastTypeElement(std::string const& type)
{
    std::size_t const separator = type.find_last_of("/\\");
    if (separator == std::string::npos || separator + 1 == type.size()) {
        return type;
    }
    return type.substr(separator + 1);
}

} // namespace Corvane::Cloud
