/*
 * Answers the INFO requests that read or change the project information. Handle picks the
 * sub-command word, InfoReply chooses the action by it, and the resulting CmdReply goes to Answer
 * with the request's id. The data itself belongs to the ControllerShell, which is fetched anew for
 * each request and may be absent.
 */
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

CmdReply GetProjectInfo(RequestContext& connection)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    // A missing shell and a shell without project information both end as an empty optional, so
    // neither sends a line.
    std::optional<ControllerShell::ProjectInfo> const info = shell ? shell->GetProjectInfo() : std::nullopt;
    if (!info) {
        return CmdReply::Silent();
    }
    connection.SendToClient("INFO ProjectInfo \"" + StringUtils::EscapeBackslash(info->robotName) + "\" \"" +
                            StringUtils::EscapeBackslash(info->configAuthor) + "\"");
    return CmdReply::Sent();
}

void SetProjectInfo(RequestContext& connection, Request const& request)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    if (!shell) {
        return;
    }
    // The first piece is the name and the second the author; further pieces are ignored. A piece
    // that is absent stays nullopt, so the shell can tell it from an empty text.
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

// Carries out an INFO request: the project information is read by any
// client and changed, unanswered, by the active one only; an unknown
// request from the active client is refused.
CmdReply InfoReply(RequestContext& connection, Request const& request)
{
    std::string_view const name = request.dispatchWord;
    if (name == "GetProjectInfo") {
        return GetProjectInfo(connection);
    }
    // Placed before the unknown-word case, so a client that is not active gets no error either.
    if (!connection.IsActive()) {
        return CmdReply::Silent();
    }
    if (name == "SetProjectInfo") {
        SetProjectInfo(connection, request);
        return CmdReply::Silent();
    }
    return CmdReply::Error("unknown_command");
}

} // namespace

void InfoGroup::Handle(RequestContext& connection, Request& request)
{
    // Must be set before InfoReply runs, which reads only dispatchWord to choose the action.
    request.dispatchWord = request.Word(INFO_GROUP_SUB_COMMAND_WORD);
    connection.Answer(request.id, InfoReply(connection, request));
}

} // namespace Corvane::Cri
