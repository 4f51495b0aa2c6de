#include "cri/InfoGroup.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "foundation/StringUtils.h"

namespace Corvane::Cri {

namespace {

constexpr std::size_t INFO_GROUP_SUB_COMMAND_WORD = 3;

void GetProjectInfo(RequestContext& connection)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    std::optional<ControllerShell::ProjectInfo> const info = shell ? shell->GetProjectInfo() : std::nullopt;
    if (!info) {
        return;
    }
    connection.SendToClient("INFO ProjectInfo \"" + StringUtils::EscapeBackslash(info->robotName) + "\" \"" +
                            StringUtils::EscapeBackslash(info->configAuthor) + "\"");
}

void SetProjectInfo(RequestContext& connection, Request const& request)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    if (!shell) {
        return;
    }
    std::vector<std::string> const texts = StringUtils::SplitIgnoreEscaped(std::string(request.Text()), '"', true);
    std::optional<std::string> name;
    std::optional<std::string> author;
    if (!texts.empty()) {
        name = texts[0];
    }
    if (texts.size() >= 2) {
        author = texts[1];
    }
    shell->SetProjectInfo(name, author);
}

} // namespace

void InfoGroup::Handle(RequestContext& connection, Request& request)
{
    std::string_view const name = request.Word(INFO_GROUP_SUB_COMMAND_WORD);
    request.dispatchWord = name;
    if (name == "GetProjectInfo") {
        GetProjectInfo(connection);
    } else if (name == "SetProjectInfo") {
        if (connection.IsActive()) {
            SetProjectInfo(connection, request);
        }
    } else if (connection.IsActive()) {
        connection.Answer(request.id, CmdReply::Error("unknown_command"));
    }
}

} // namespace Corvane::Cri
