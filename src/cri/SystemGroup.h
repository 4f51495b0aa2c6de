#pragma once

namespace Corvane::Cri {

class Request;
class RequestContext;

// The "SYSTEM" message group: shutting the controller down or restarting it
// or its bus modules (active connection only; no reply), and the queries
// about the board, the data directory, the project file and the platform
// (answered with "INFO ..." lines, also to a passive connection). An
// unknown sub-command from the active connection is answered CMDERROR
// "unknown_command"; a passive connection's is ignored.
class SystemGroup {
public:
    static void Handle(RequestContext& connection, Request& request);

    // The "SYSTEM Shutdown" codes beside the controller's own shutdowns.
    static constexpr int RESTART_MODULES = 102;
};

} // namespace Corvane::Cri
