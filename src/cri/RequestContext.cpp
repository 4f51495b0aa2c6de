/*
 * Carries a handler's calls on to the session, the shell, the user frames, the connection or the
 * reply sink. Session calls go straight through, while the shell, the frame store and the
 * connection may be absent, and the wrappers settle what happens then: nothing, an empty value or,
 * for Upload, an exception. Replies leave through SendToClient; Answer puts pending events ahead
 * of a reply that asks for it, and AnswerWithin lets an operation reply before it has finished.
 */
#include "cri/RequestContext.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "cri/ConnectionControl.h"
#include "cri/ControllerShell.h"
#include "cri/CriSession.h"
#include "cri/PeriodicMessages.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Cri {

RequestContext::RequestContext(CriSession& session, RobotOperations& robot, std::weak_ptr<ControllerShell> shell,
                               ReplySink& replies, ConnectionControl* connection, UserFrameStore* userFrames)
    : m_Session(session), m_Robot(robot), m_Shell(std::move(shell)), m_Replies(replies), m_Connection(connection),
      m_UserFrames(userFrames)
{
}

bool RequestContext::IsActive() const { return m_Session.IsActive(); }

void RequestContext::PublishActiveState() { SendToClient(IsActive() ? "CMD Active true" : "CMD Active false"); }

void RequestContext::SetRequest(int code, int parameter) { m_Session.SetRequest(code, parameter); }

void RequestContext::SetRequestCode(int code) { m_Session.SetRequestCode(code); }

void RequestContext::SetJogValue(std::size_t axis, float value) { m_Session.SetJogValue(axis, value); }

void RequestContext::ResetWatchdog() { m_Session.ResetWatchdog(); }

void RequestContext::SaveProjectConfig() const
{
    // The locked pointer keeps the shell alive until the save is queued; once the shell is gone,
    // no save is requested.
    if (std::shared_ptr<ControllerShell> const shell = Shell()) {
        shell->QueueProjectSave();
    }
}

void RequestContext::SendUserFrames()
{
    // Without a store the client still gets its message, with "#base" as the active frame and an
    // empty list.
    if (m_UserFrames == nullptr) {
        SendToClient(PeriodicMessages::UserFrames("#base", {}));
        return;
    }
    std::map<std::string, DataTypes::UserFrame> const stored = m_UserFrames->CloneFrames();
    SendToClient(PeriodicMessages::UserFrames(m_UserFrames->GetActiveFrame(), stored));
}

void RequestContext::Quit()
{
    if (m_Connection != nullptr) {
        m_Connection->Quit();
    }
}

void RequestContext::RequestActivate(bool active)
{
    if (m_Connection != nullptr) {
        m_Connection->RequestActivate(active);
    }
}

void RequestContext::SetModernClientSeen()
{
    if (m_Connection != nullptr) {
        m_Connection->SetModernClientSeen();
    }
}

void RequestContext::ShowErrorDialog(std::string const& text, bool serious)
{
    if (m_Connection != nullptr) {
        m_Connection->ShowErrorDialog(text, serious);
    }
}

FileUpload& RequestContext::Upload()
{
    // The returned reference cannot express a missing connection, so a caller that may run without
    // one has to expect the exception.
    if (m_Connection == nullptr) {
        throw std::logic_error("no connection to upload to");
    }
    return m_Connection->Upload();
}

std::uint64_t RequestContext::MaxUploadBytes() const
{
    return m_Connection != nullptr ? m_Connection->MaxUploadBytes() : 0;
}

CmdReply RequestContext::HandleDownload(int requestId, int mode, std::string const& name)
{
    if (m_Connection == nullptr) {
        return CmdReply::Silent();
    }
    return AnswerWithin(requestId, [this, mode, &name](AnswerNow const& answer) {
        // The callback refers to a local of AnswerWithin, so it may be called only until this
        // HandleDownload call returns and must not be kept for later.
        return m_Connection->HandleDownload(mode, name, [&answer] { answer(CommandResult::Done()); });
    });
}

Kinematic::RobotKinematic* RequestContext::Kinematic() const
{
    return m_Connection != nullptr ? m_Connection->Kinematic() : nullptr;
}

int RequestContext::ServerPort() const { return m_Connection != nullptr ? m_Connection->ServerPort() : 0; }

std::function<bool(std::string)> RequestContext::LaterSender()
{
    // Callers have to test the result before using it, since calling an empty std::function throws
    // std::bad_function_call.
    return m_Connection != nullptr ? m_Connection->LaterSender() : std::function<bool(std::string)>{};
}

void RequestContext::Answer(int requestId, CmdReply const& reply)
{
    // The flush comes before the line is sent, so the client sees the events ahead of the reply.
    if (reply.afterEvents()) {
        FlushEvents();
    }
    if (std::optional<std::string> line = reply.Line(requestId)) {
        SendToClient(std::move(*line));
    }
}

CmdReply RequestContext::AnswerWithin(int requestId, std::function<CommandResult(AnswerNow const&)> const& operation)
{
    bool answered = false;
    // Holds `answered` by reference, so that the code after the operation learns whether a reply
    // has gone out.
    AnswerNow const answer = [this, requestId, &answered](CmdReply const& reply) {
        if (!answered) {
            answered = true;
            Answer(requestId, reply);
        }
    };
    CommandResult const result = operation(answer);
    // Sent keeps the dispatch from answering the request a second time; the operation's own result
    // is then dropped, even if it is a failure.
    if (answered) {
        return CmdReply::Sent();
    }
    return result;
}

} // namespace Corvane::Cri
