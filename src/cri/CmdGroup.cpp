/*
 * Dispatches one CMD request: Handle reads the sub-command name, Find looks it up table by table,
 * and the reply the handler returns is written under the request's id. Access is checked after the
 * lookup and before the call, so a gated handler reached through here runs only on an active
 * connection.
 */
#include "cri/CmdGroup.h"

#include <array>
#include <string>

#include "cri/RequestContext.h"
#include "cri/CmdFileTransfer.h"
#include "cri/CmdMotion.h"
#include "cri/CmdProgramControl.h"
#include "cri/CmdRobotControl.h"
#include "cri/CmdUserFrames.h"
#include "cri/Request.h"
#include "foundation/Log.h"

namespace Corvane::Cri {

namespace {

// Every table of sub-commands; the names are unique across them.
std::array<std::span<CmdGroup::SubCommand const>, 5> Tables()
{
    return {CmdRobotControl::Table(), CmdProgramControl::Table(), CmdMotion::Table(), CmdUserFrames::Table(),
            CmdFileTransfer::Table()};
}

} // namespace

CmdGroup::SubCommand const* CmdGroup::Find(std::string_view name)
{
    for (auto const& table : Tables()) {
        for (SubCommand const& entry : table) {
            if (entry.name == name) {
                return &entry;
            }
        }
    }
    return nullptr;
}

void CmdGroup::Handle(RequestContext& connection, Request& request)
{
    std::string_view const name = request.Word(SUB_COMMAND_WORD);
    // Set before the handler runs: handlers get the request as const and read this word back, as
    // the program commands do when they log a refused file name.
    request.dispatchWord = name;
    SubCommand const* const entry = Find(name);
    bool const passive = !connection.IsActive();
    if (entry != nullptr && !(passive && entry->access == Access::Gated)) {
        connection.Answer(request.id, entry->handler(connection, request));
        return;
    }
    if (passive) {
        return;
    }
    Log::instance().addInternal(Logging::ERROR, "CRI-Server: Could not parse robot command '%s'!", std::string(name));
    connection.Answer(request.id, CmdReply::Error("could not parse command"));
}

} // namespace Corvane::Cri
