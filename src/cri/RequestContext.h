#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Corvane {
class RobotOperations;
}

namespace Corvane::Cri {

class ControllerShell;
class CriSession;

// Where a request handler's replies go (the connection's send queue; a list
// in a test).
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // Framed with the request id (a negative id: the connection's counter).
    virtual void Reply(int requestId, std::string text) = 0;
};

// What a request handler works with: the client's session, the robot, the
// program's shell and the reply sink. A handler written against it runs
// without a socket and with any robot (a test double too).
class RequestContext {
public:
    RequestContext(CriSession& session, RobotOperations& robot, std::weak_ptr<ControllerShell> shell,
                   ReplySink& replies);

    CriSession& Session() const { return m_Session; }
    RobotOperations& Robot() const { return m_Robot; }
    std::shared_ptr<ControllerShell> Shell() const { return m_Shell.lock(); }
    bool IsActive() const;

    void SendToClient(std::string text) { m_Replies.Reply(-1, std::move(text)); }
    void SendToClient(int requestId, std::string text) { m_Replies.Reply(requestId, std::move(text)); }
    void SendCmdAck(int requestId) { SendToClient(CmdAck(requestId)); }
    void SendCmdError(int requestId, std::string_view text) { SendToClient(CmdError(requestId, text)); }

    // Sends what the control cycle's event feed holds before the next reply
    // (set by the connection; nothing when empty).
    std::function<void()> flushEvents;
    void FlushEvents() const
    {
        if (flushEvents) {
            flushEvents();
        }
    }

    // "CMDACK <id>" and "CMDERROR <id> <text>".
    static std::string CmdAck(int requestId);
    static std::string CmdError(int requestId, std::string_view text);

private:
    CriSession& m_Session;
    RobotOperations& m_Robot;
    std::weak_ptr<ControllerShell> m_Shell;
    ReplySink& m_Replies;
};

} // namespace Corvane::Cri
