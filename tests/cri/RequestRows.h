#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cri/ControllerShell.h"
#include "cri/CriSession.h"
#include "cri/MessageInterpreter.h"
#include "cri/Request.h"
#include "cri/RequestContext.h"
#include "support/LogCapture.h"
#include "support/RobotOperationsDouble.h"

// One request line carried out by the interpreter for an active or passive
// client, on a double of the robot and a shell, without a socket: the
// replies (framed with the request's id 5), what reached the robot's door
// and what was logged.

namespace Corvane::Test::RequestRows {

// Where a handler lets the cycle's events out, among the replies.
constexpr char const* EVENTS = "(events)";

struct Outcome {
    std::vector<std::string> replies;
    std::vector<std::string> calls;
    std::vector<LogLine> log;
};

class Replies : public Cri::ReplySink {
public:
    void Reply(int, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

// A model of two joints, limits -1..1 and -2..2.
inline RobotOperations::JointLimits TwoJoints()
{
    RobotOperations::JointLimits joints;
    joints.jointCount = 2;
    joints.limits[0] = {-1, 1};
    joints.limits[1] = {-2, 2};
    return joints;
}

// `body` is the request without its frame, e.g. "SYSTEM GetPlatform".
inline Outcome Carry(std::string const& body, bool active, RobotOperationsDouble& robot,
                     std::shared_ptr<Cri::ControllerShell> const& shell)
{
    TakeLogLines();
    Cri::CriSession session(std::chrono::seconds(3), {});
    session.SetActive(active);
    Replies replies;
    Cri::RequestContext context(session, robot, shell, replies);
    context.flushEvents = [&replies] { replies.texts.push_back(EVENTS); };
    std::string const message = "CRISTART 5 " + body + " CRIEND";
    Cri::Request request;
    request.Split(message);
    Cri::MessageInterpreter::Interpret(context, request);
    return {replies.texts, robot.calls, TakeLogLines()};
}

// Whether the outcome's log holds a line of the level containing `part`;
// with an empty part, whether it holds no error line.
inline bool Logged(Outcome const& outcome, Logging::LogLevel level, std::string const& part)
{
    if (part.empty()) {
        return TextsOf(outcome.log, Logging::ERROR).empty();
    }
    return AnyLineContains(TextsOf(outcome.log, level), part);
}

} // namespace Corvane::Test::RequestRows
