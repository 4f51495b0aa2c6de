#include "cri/RequestContext.h"

#include "cri/CriSession.h"

namespace Corvane::Cri {

RequestContext::RequestContext(CriSession& session, RobotOperations& robot, std::weak_ptr<ControllerShell> shell,
                               ReplySink& replies)
    : m_Session(session), m_Robot(robot), m_Shell(std::move(shell)), m_Replies(replies)
{
}

bool RequestContext::IsActive() const { return m_Session.IsActive(); }

std::string RequestContext::CmdAck(int requestId) { return "CMDACK " + std::to_string(requestId); }

std::string RequestContext::CmdError(int requestId, std::string_view text)
{
    std::string reply = "CMDERROR " + std::to_string(requestId);
    reply.push_back(' ');
    reply.append(text);
    return reply;
}

} // namespace Corvane::Cri
