#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cri/CmdReply.h"
#include "robotmaster/CommandResult.h"

namespace Corvane {
class RobotOperations;
class UserFrameStore;
}
namespace Corvane::Kinematic {
class RobotKinematic;
}

namespace Corvane::Cri {

class ConnectionControl;
class ControllerShell;
class CriSession;
class FileUpload;

// Where a request handler's replies go (the connection's send queue; a list
// in a test).
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // Framed with the request id (a negative id: the connection's counter).
    virtual void Reply(int requestId, std::string text) = 0;
};

// What a request handler works with: the client's session, the robot, the
// program's shell, the reply sink and the connection's controls. A handler
// written against it runs without a socket and with any robot (a test
// double too). Without a connection (a test) the connection's requests do
// nothing, and an upload is refused by an exception; without a user frame
// store there are no stored frames and changing one is refused.
class RequestContext {
public:
    RequestContext(CriSession& session, RobotOperations& robot, std::weak_ptr<ControllerShell> shell,
                   ReplySink& replies, ConnectionControl* connection = nullptr, UserFrameStore* userFrames = nullptr);

    CriSession& Session() const { return m_Session; }
    RobotOperations& Robot() const { return m_Robot; }
    // The controller's user frames; null when none was handed in.
    UserFrameStore* UserFrames() const { return m_UserFrames; }
    std::shared_ptr<ControllerShell> Shell() const { return m_Shell.lock(); }
    bool IsActive() const;

    void SendToClient(std::string text) { m_Replies.Reply(-1, std::move(text)); }
    void SendToClient(int requestId, std::string text) { m_Replies.Reply(requestId, std::move(text)); }
    // A handler's reply on the wire, the one place a CMDACK or CMDERROR is
    // written: the events of the cycle's feed first when the reply asks
    // for it, then its line (none for Sent and Silent).
    void Answer(int requestId, CmdReply const& reply);
    // Answers from inside `operation`, when the operation calls the answer
    // it is handed (a program start answers before its program's first
    // step): the reply is then Sent. An operation that did not answer has
    // its result answered by the dispatch. A second answer is dropped.
    using AnswerNow = std::function<void(CmdReply const&)>;
    CmdReply AnswerWithin(int requestId, std::function<CommandResult(AnswerNow const&)> const& operation);

    // Sends what the control cycle's event feed holds before the next reply
    // (set by the connection; nothing when empty).
    std::function<void()> flushEvents;
    void FlushEvents() const
    {
        if (flushEvents) {
            flushEvents();
        }
    }

    // --- Session -------------------------------------------------------------------
    // Reports the role: "CMD Active true" or "CMD Active false".
    void PublishActiveState();
    void SetRequest(int code, int parameter);
    void SetRequestCode(int code);
    void SetJogValue(std::size_t axis, float value);
    void ResetWatchdog();

    // --- Shell and shared state -------------------------------------------------------
    // Asks for a deferred save of the project file.
    void SaveProjectConfig() const;
    // The active frame and every stored frame as "USERFRAMES".
    void SendUserFrames();

    // --- Connection -------------------------------------------------------------------
    void Quit();
    void RequestActivate(bool active);
    void SetModernClientSeen();
    void ShowErrorDialog(std::string const& text, bool serious);
    FileUpload& Upload();
    std::uint64_t MaxUploadBytes() const;
    // Checks a file below the data directory and queues its transfer: a
    // refusal is answered, an accepted transfer acknowledged before its
    // first line. Silent without a connection.
    CmdReply HandleDownload(int requestId, int mode, std::string const& name);
    Kinematic::RobotKinematic* Kinematic() const;
    int ServerPort() const;
    // Empty without a connection.
    std::function<bool(std::string)> LaterSender();

private:
    CriSession& m_Session;
    RobotOperations& m_Robot;
    std::weak_ptr<ControllerShell> m_Shell;
    ReplySink& m_Replies;
    ConnectionControl* m_Connection;
    UserFrameStore* m_UserFrames;
};

} // namespace Corvane::Cri
