#include "cri/ConfigGroup.h"

#include <array>

#include "cri/RequestContext.h"
#include "cri/ConfigPeripherals.h"
#include "cri/ConfigPlc.h"
#include "cri/ConfigRobot.h"
#include "cri/Request.h"

namespace Corvane::Cri {

namespace {

using Access = ConfigGroup::Access;

constexpr std::array<ConfigGroup::SubCommand, 44> TABLE{{
    {"GetAxes", Access::Open, &ConfigRobot::GetAxes},
    {"GetDIOModules", Access::Open, &ConfigRobot::GetDIOModules},
    {"SetDIOModules", Access::Gated, &ConfigRobot::SetDIOModules},
    {"GetDOutDefaults", Access::Open, &ConfigRobot::GetDOutDefaults},
    {"SetDOutDefaults", Access::Gated, &ConfigRobot::SetDOutDefaults},
    {"GetInputNames", Access::Open, &ConfigRobot::GetInputNames},
    {"GetOutputNames", Access::Open, &ConfigRobot::GetOutputNames},
    {"GetGSigNames", Access::Open, &ConfigRobot::GetGSigNames},
    {"SetInputNames", Access::Gated, &ConfigRobot::SetInputNames},
    {"SetOutputNames", Access::Gated, &ConfigRobot::SetOutputNames},
    {"SetGSigNames", Access::Gated, &ConfigRobot::SetGSigNames},
    {"GetKinematicLimits", Access::Open, &ConfigRobot::GetKinematicLimits},
    {"SetKinematicLimits", Access::Gated, &ConfigRobot::SetKinematicLimits},
    {"GetGantryLength", Access::Open, &ConfigRobot::GetGantryLength},
    {"SetGantryLength", Access::Gated, &ConfigRobot::SetGantryLength},
    {"GetPLCInterface", Access::Open, &ConfigPlc::GetPLCInterface},
    {"SetPLCInterface", Access::Gated, &ConfigPlc::SetPLCInterface},
    {"GetPLCInterfaceEnabled", Access::Open, &ConfigPlc::GetPLCInterfaceEnabled},
    {"SetPLCInterfaceEnabled", Access::Gated, &ConfigPlc::SetPLCInterfaceEnabled},
    {"GetPLCTriggers", Access::Open, &ConfigPlc::GetPLCTriggers},
    {"ClearPLCTriggers", Access::Gated, &ConfigPlc::ClearPLCTriggers},
    {"AddPLCTrigger", Access::Gated, &ConfigPlc::AddPLCTrigger},
    {"GetBrake", Access::Open, &ConfigRobot::GetBrake},
    {"SetBrake", Access::Gated, &ConfigRobot::SetBrake},
    {"GetProgramDefaultState", Access::Open, &ConfigRobot::GetProgramDefaultState},
    {"SetProgramDefaultState", Access::Gated, &ConfigRobot::SetProgramDefaultState},
    {"SetCamera", Access::Gated, &ConfigPeripherals::SetCamera},
    {"GetCameras", Access::Open, &ConfigPeripherals::GetCameras},
    {"ClearCameras", Access::Gated, &ConfigPeripherals::ClearCameras},
    {"SetExternalAxis", Access::Gated, &ConfigRobot::SetExternalAxis},
    {"GetExternalAxes2", Access::Open, &ConfigRobot::GetExternalAxes},
    {"GetTool", Access::Open, &ConfigPeripherals::GetTool},
    {"SetTool", Access::Gated, &ConfigPeripherals::SetTool},
    {"SetReferencingProgram", Access::Gated, &ConfigPeripherals::SetReferencingProgram},
    {"GetReferencingProgram", Access::Open, &ConfigPeripherals::GetReferencingProgram},
    {"GetVBox", Access::Open, &ConfigPeripherals::GetVBox},
    {"SetVBox", Access::Gated, &ConfigPeripherals::SetVBox},
    {"SetModbus", Access::Gated, &ConfigPeripherals::SetModbus},
    {"GetModbus", Access::Open, &ConfigPeripherals::GetModbus},
    {"SetCloudConnection", Access::Gated, &ConfigPeripherals::SetCloudConnection},
    {"SetCloudInfo", Access::Gated, &ConfigPeripherals::SetCloudInfo},
    {"GetCloud", Access::Open, &ConfigPeripherals::GetCloud},
    {"SetCloudBroker", Access::Gated, &ConfigPeripherals::SetCloudBroker},
    {"GetCloudBroker", Access::Open, &ConfigPeripherals::GetCloudBroker},
}};

} // namespace

std::span<ConfigGroup::SubCommand const> ConfigGroup::Table() { return TABLE; }

void ConfigGroup::Handle(RequestContext& connection, Request& request)
{
    std::string_view const name = request.Word(SUB_COMMAND_WORD);
    request.dispatchWord = name;
    for (SubCommand const& entry : TABLE) {
        if (entry.name != name) {
            continue;
        }
        if (entry.access == Access::Gated && !connection.IsActive()) {
            return;
        }
        entry.handler(connection, request);
        return;
    }
    // The active client learns that its request was not understood (the
    // request id frames the reply); a passive one is ignored, as with the
    // words it may not use.
    if (connection.IsActive()) {
        connection.SendToClient(request.id, "CONFIGERROR unknown_command");
    }
}

} // namespace Corvane::Cri
