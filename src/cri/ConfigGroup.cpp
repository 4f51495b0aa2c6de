/*
 * Routes a "CONFIG" request to the function that serves it. Handle takes the sub-command word,
 * notes it in the request, searches a constant table from the top and calls the handler of the
 * matching row, after checking the row's access against the connection. Table hands out the same
 * rows for reading, so the list of words exists once. Nothing here changes after start; the
 * effects lie in the handlers.
 */
#include "cri/ConfigGroup.h"

#include <array>

#include "cri/RequestContext.h"
#include "cri/ConfigPeripherals.h"
#include "cri/ConfigPlc.h"
#include "cri/ConfigRobot.h"
#include "cri/Request.h"

namespace Corvane::Cri {

namespace {

using ConfigGroupAccess = ConfigGroup::Access;

// The size is written out and has to follow the rows: one row too many does not compile, while a
// size that is too large adds a row with an empty name and a null handler. The access column
// matters as much as the handler, because the functions of ConfigPlc and ConfigPeripherals do not
// ask again whether the connection is active. The word sent by the client need not equal the
// function's name: "GetExternalAxes2" is served by GetExternalAxes.
constexpr std::array<ConfigGroup::SubCommand, 44> CONFIG_GROUP_TABLE{{
    {"GetAxes", ConfigGroupAccess::Open, &ConfigRobot::GetAxes},
    {"GetDIOModules", ConfigGroupAccess::Open, &ConfigRobot::GetDIOModules},
    {"SetDIOModules", ConfigGroupAccess::Gated, &ConfigRobot::SetDIOModules},
    {"GetDOutDefaults", ConfigGroupAccess::Open, &ConfigRobot::GetDOutDefaults},
    {"SetDOutDefaults", ConfigGroupAccess::Gated, &ConfigRobot::SetDOutDefaults},
    {"GetInputNames", ConfigGroupAccess::Open, &ConfigRobot::GetInputNames},
    {"GetOutputNames", ConfigGroupAccess::Open, &ConfigRobot::GetOutputNames},
    {"GetGSigNames", ConfigGroupAccess::Open, &ConfigRobot::GetGSigNames},
    {"SetInputNames", ConfigGroupAccess::Gated, &ConfigRobot::SetInputNames},
    {"SetOutputNames", ConfigGroupAccess::Gated, &ConfigRobot::SetOutputNames},
    {"SetGSigNames", ConfigGroupAccess::Gated, &ConfigRobot::SetGSigNames},
    {"GetKinematicLimits", ConfigGroupAccess::Open, &ConfigRobot::GetKinematicLimits},
    {"SetKinematicLimits", ConfigGroupAccess::Gated, &ConfigRobot::SetKinematicLimits},
    {"GetGantryLength", ConfigGroupAccess::Open, &ConfigRobot::GetGantryLength},
    {"SetGantryLength", ConfigGroupAccess::Gated, &ConfigRobot::SetGantryLength},
    {"GetPLCInterface", ConfigGroupAccess::Open, &ConfigPlc::GetPLCInterface},
    {"SetPLCInterface", ConfigGroupAccess::Gated, &ConfigPlc::SetPLCInterface},
    {"GetPLCInterfaceEnabled", ConfigGroupAccess::Open, &ConfigPlc::GetPLCInterfaceEnabled},
    {"SetPLCInterfaceEnabled", ConfigGroupAccess::Gated, &ConfigPlc::SetPLCInterfaceEnabled},
    {"GetPLCTriggers", ConfigGroupAccess::Open, &ConfigPlc::GetPLCTriggers},
    {"ClearPLCTriggers", ConfigGroupAccess::Gated, &ConfigPlc::ClearPLCTriggers},
    {"AddPLCTrigger", ConfigGroupAccess::Gated, &ConfigPlc::AddPLCTrigger},
    {"GetBrake", ConfigGroupAccess::Open, &ConfigRobot::GetBrake},
    {"SetBrake", ConfigGroupAccess::Gated, &ConfigRobot::SetBrake},
    {"GetProgramDefaultState", ConfigGroupAccess::Open, &ConfigRobot::GetProgramDefaultState},
    {"SetProgramDefaultState", ConfigGroupAccess::Gated, &ConfigRobot::SetProgramDefaultState},
    {"SetCamera", ConfigGroupAccess::Gated, &ConfigPeripherals::SetCamera},
    {"GetCameras", ConfigGroupAccess::Open, &ConfigPeripherals::GetCameras},
    {"ClearCameras", ConfigGroupAccess::Gated, &ConfigPeripherals::ClearCameras},
    {"SetExternalAxis", ConfigGroupAccess::Gated, &ConfigRobot::SetExternalAxis},
    {"GetExternalAxes2", ConfigGroupAccess::Open, &ConfigRobot::GetExternalAxes},
    {"GetTool", ConfigGroupAccess::Open, &ConfigPeripherals::GetTool},
    {"SetTool", ConfigGroupAccess::Gated, &ConfigPeripherals::SetTool},
    {"SetReferencingProgram", ConfigGroupAccess::Gated, &ConfigPeripherals::SetReferencingProgram},
    {"GetReferencingProgram", ConfigGroupAccess::Open, &ConfigPeripherals::GetReferencingProgram},
    {"GetVBox", ConfigGroupAccess::Open, &ConfigPeripherals::GetVBox},
    {"SetVBox", ConfigGroupAccess::Gated, &ConfigPeripherals::SetVBox},
    {"SetModbus", ConfigGroupAccess::Gated, &ConfigPeripherals::SetModbus},
    {"GetModbus", ConfigGroupAccess::Open, &ConfigPeripherals::GetModbus},
    {"SetCloudConnection", ConfigGroupAccess::Gated, &ConfigPeripherals::SetCloudConnection},
    {"SetCloudInfo", ConfigGroupAccess::Gated, &ConfigPeripherals::SetCloudInfo},
    {"GetCloud", ConfigGroupAccess::Open, &ConfigPeripherals::GetCloud},
    {"SetCloudBroker", ConfigGroupAccess::Gated, &ConfigPeripherals::SetCloudBroker},
    {"GetCloudBroker", ConfigGroupAccess::Open, &ConfigPeripherals::GetCloudBroker},
}};

} // namespace

// The span refers to the constant array above, which lives as long as the program, so a caller may
// keep it.
std::span<ConfigGroup::SubCommand const> ConfigGroup::Table() { return CONFIG_GROUP_TABLE; }

void ConfigGroup::Handle(RequestContext& connection, Request& request)
{
    std::string_view const name = request.Word(SUB_COMMAND_WORD);
    // Set before the search, so the word is noted for unknown and refused requests too. This write
    // is why Handle takes a mutable request while the handlers get a const one.
    request.dispatchWord = name;
    // The first equal name ends the search, so a second row with the same name would never be
    // reached. Case counts: "getaxes" does not find "GetAxes".
    for (SubCommand const& entry : CONFIG_GROUP_TABLE) {
        if (entry.name != name) {
            continue;
        }
        // Leaving here, instead of going on with the loop, keeps a known but forbidden word from
        // reaching the unknown-word reply below.
        if (entry.access == ConfigGroupAccess::Gated && !connection.IsActive()) {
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
