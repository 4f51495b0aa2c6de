#include "cloud/RobotMasterTelemetry.h"

#include <algorithm>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/RobotOperations.h"
#include "motion/IPO.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::Cloud {

void RobotMasterTelemetry::Sample(RobotOperations& robot, TelemetrySample& out)
{
    DataTypes::RobotState const state = robot.Snapshot();
    // Without a hardware protocol the state's text stands in.
    out.errorText = state.errorText;
    std::copy(std::begin(state.boardTemperatures), std::end(state.boardTemperatures), out.boardTemperatures.begin());
    if (robot.Protocol()) {
        // The combined status text goes out as the last message, the short
        // code beside it.
        std::string text;
        robot.Protocol()->GetError(text, out.shortCode);
        out.errorText = std::move(text);
        std::array<std::string, Hardware::HardwareProtocol::STATUS_COUNT> texts{};
        robot.Protocol()->GetErrors(texts);
        std::copy(texts.begin(), texts.end(), out.moduleErrors.begin());
    }

    Programs::IPO& ipo = robot.MainInterpreter();
    out.programs = ipo.GetProgramFileNames();
    out.activeProgram = ipo.GetActiveProgram();
    out.currentCommand = ipo.getCurrentCommand();
    out.commandCount = ipo.getActiveProgramCommandCount();
    out.programFile = ipo.getMainProgramFile();

    StateSingleton const& counters = StateSingleton::m_Instance;
    for (std::size_t i = 0; i < out.counters.size(); ++i) {
        out.counters[i] = counters.GetSystemVar(static_cast<StateSingleton::SystemVar>(i));
    }
}

std::string RobotMasterTelemetry::ModuleCount(RobotOperations& robot)
{
    Hardware::HardwareProtocol const* protocol = robot.Protocol();
    auto count = [protocol](auto get) {
        return protocol ? std::to_string(static_cast<unsigned>(std::max(0, (protocol->*get)()))) : std::string("0");
    };
    return "R=" + count(&Hardware::HardwareProtocol::GetRobotAxisCount) +
        " E=" + count(&Hardware::HardwareProtocol::GetExternalAxisCount) +
        " G=" + count(&Hardware::HardwareProtocol::GetToolAxisCount) +
        " P=" + count(&Hardware::HardwareProtocol::GetPlatformAxisCount) +
        " IO=" + count(&Hardware::HardwareProtocol::GetDigitalIOModuleCount);
}

std::string RobotMasterTelemetry::RobotType(RobotOperations& robot)
{
    return robot.KinematicModel() ? LastTypeElement(robot.KinematicModel()->robotType) : std::string();
}

std::string RobotMasterTelemetry::LastTypeElement(std::string const& type)
{
    std::size_t const separator = type.find_last_of("/\\");
    if (separator == std::string::npos || separator + 1 == type.size()) {
        return type;
    }
    return type.substr(separator + 1);
}

} // namespace Corvane::Cloud
