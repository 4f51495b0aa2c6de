#pragma once

namespace Corvane::Cri {

class Request;
class RequestContext;

// The "INFO" message group: the project's robot name and configuration
// author. "GetProjectInfo" answers any connection; "SetProjectInfo" (the
// texts in double quotes anywhere in the message) is the active
// connection's only and answers nothing. Another sub-command from the
// active connection is answered CMDERROR "unknown_command" (a passive
// connection's is ignored).
class InfoGroup {
public:
    static void Handle(RequestContext& connection, Request& request);
};

} // namespace Corvane::Cri
