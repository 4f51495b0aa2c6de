/*
 * Turns program messages of the active connection into robot commands and answers with PROGACK or
 * PROGERROR. The joint, tool, gripper, wait and output handlers share one path: read the pattern,
 * check that it is complete, check the values where needed, submit the command, log it and
 * acknowledge it. Each check that fails sends its own error, so the handler must return at once or
 * the client would get two answers. Answers carry the message id and, once read, the client's
 * command number.
 */
#include "cri/ProgGroup.h"

#include <array>
#include <cstdio>
#include <string>

#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "cri/RequestPattern.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "motion/IPO.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

constexpr std::size_t PROG_GROUP_TYPE_WORD = 2;
// Word 3 is the command number: in "CRISTART 5 PROG 2 JOINT" the keyword is word 4.
constexpr std::size_t KEYWORD_WORD = 4;

// Sent after the robot has accepted the command, so it must stay behind Taken in the handlers.
void Ack(RequestContext& connection, int id, int number)
{
    char text[64];
    std::snprintf(text, sizeof text, "PROGACK %d %d", id, number);
    connection.SendToClient(std::string(text));
}

void Error(RequestContext& connection, int id, int number, char const* reason)
{
    // The keyword and two integers of full length with their spaces take up to 34 characters,
    // which leaves 29 for the reason. The longest one used, "incomplete_argument", has 19;
    // snprintf would cut a longer one.
    char text[64];
    std::snprintf(text, sizeof text, "PROGERROR %d %d %s", id, number, reason);
    connection.SendToClient(std::string(text));
}

// The complete request was read: false after an error log line and
// "incomplete_argument".
bool Complete(RequestContext& connection, Request const& request, int items, int required, int number, char const* what)
{
    // Both numbers include the message id and the command number. If the command number itself
    // could not be read, the error carries the caller's initial 0.
    if (items >= required) {
        return true;
    }
    Log::instance().addInternal(Logging::ERROR,
                                "CRI-Server: Could not define %s command! (invalid number of arguments)",
                                std::string(what));
    Error(connection, request.id, number, "incomplete_argument");
    return false;
}

// The command handed to the robot was taken: false after
// "invalid_argument" (the robot's reason in the log).
bool Taken(RequestContext& connection, Request const& request, int number, RobotCommand const& command)
{
    // The client gets only the general "invalid_argument"; the robot's own reason goes to the log.
    CommandResult const result = connection.Robot().Submit(command);
    if (result.Succeeded()) {
        return true;
    }
    Log::instance().addInternal(Logging::ERROR, "CRI-Server: Refused teach-in command %d: %s", number, result.reason());
    Error(connection, request.id, number, "invalid_argument");
    return false;
}

// The interpreter refuses a motion without a positive velocity; the
// client is told so instead of an acknowledgement for nothing.
bool UsableVelocity(RequestContext& connection, Request const& request, int number, float velocity)
{
    // Written as a test for greater than zero so that NaN is refused along with zero and negative
    // values.
    if (velocity > 0.0F) {
        return true;
    }
    Log::instance().addInternal(Logging::ERROR, "CRI-Server: Refused motion command %d: velocity %.1lf", number,
                                static_cast<double>(velocity));
    Error(connection, request.id, number, "invalid_argument");
    return false;
}

// JOINT and RELATIVEJOINT: nine joint values and the velocity in percent.
void JointMotion(RequestContext& connection, Request const& request, bool relative)
{
    int number = 0;
    std::array<float, 9> j{};
    float velocity = 0.0F;
    // Both forms have the same fields and differ only in the keyword and in the flag handed to the
    // robot.
    std::string const pattern = std::string("CRISTART %d PROG %d ") + (relative ? "RELATIVEJOINT" : "JOINT") +
        " %f %f %f %f %f %f EXT %f %f %f VEL %f CRIEND";
    int id = 0;
    int const items = RequestPattern::Read(
        request, pattern,
        {&id, &number, &j[0], &j[1], &j[2], &j[3], &j[4], &j[5], &j[6], &j[7], &j[8], &velocity});
    // Twelve items are the id, the number, nine joints and the velocity. Completeness has to be
    // tested first: an unread velocity is still 0 and would otherwise be reported as an invalid
    // argument.
    if (!Complete(connection, request, items, 12, number, relative ? "relative joint" : "joint") ||
        !UsableVelocity(connection, request, number, velocity)) {
        return;
    }
    if (!Taken(connection, request, number, Commands::AddJointMove{number, j, velocity, relative})) {
        return;
    }
    Log::instance().addInternal(
        Logging::INFO, "CRI-Server: %s %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext: %.1lf %.1lf %.1lf vel: %.1lf",
        std::string(relative ? "RELATIVEJOINT" : "JOINT"), double{j[0]}, double{j[1]}, double{j[2]}, double{j[3]},
        double{j[4]}, double{j[5]}, double{j[6]}, double{j[7]}, double{j[8]}, double{velocity});
    Ack(connection, request.id, number);
}

// The linear requests are refused whole: they take the error path.
void Linear(RequestContext& connection, Request const& request)
{
    Log::addInfo("CRI-Server: Linear - not implemented yet!");
    Complete(connection, request, 0, 13, 0, "linear");
}

void RelativeLinear(RequestContext& connection, Request const& request)
{
    Complete(connection, request, 0, 7, 0, "relative linear");
}

void RelativeTool(RequestContext& connection, Request const& request)
{
    int id = 0;
    int number = 0;
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;
    float velocity = 0.0F;
    // The velocity is simply the fourth value here, without the VEL word that the joint pattern
    // has. The six items are the id, the number, three offsets and the velocity.
    int const items = RequestPattern::Read(request, "CRISTART %d PROG %d RELATIVETOOL %f %f %f %f CRIEND",
                                           {&id, &number, &x, &y, &z, &velocity});
    if (!Complete(connection, request, items, 6, number, "relative tool") ||
        !UsableVelocity(connection, request, number, velocity)) {
        return;
    }
    if (!Taken(connection, request, number, Commands::AddToolMove{number, {x, y, z}, velocity})) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: RELATIVETOOL %.1lf %.1lf %.1lf vel: %.1lf", double{x},
                                double{y}, double{z}, double{velocity});
    Ack(connection, request.id, number);
}

void Gripper(RequestContext& connection, Request const& request)
{
    int id = 0;
    int number = 0;
    std::array<float, 3> values{};
    int const items = RequestPattern::Read(request, "CRISTART %d PROG %d GRIPPER %f %f %f CRIEND",
                                           {&id, &number, &values[0], &values[1], &values[2]});
    // Five items are the id, the number and all three values; none of them is optional.
    if (!Complete(connection, request, items, 5, number, "gripper")) {
        return;
    }
    if (!Taken(connection, request, number, Commands::AddGripperCommand{number, values})) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: GRIPPER %.1lf %.1lf %.1lf", double{values[0]},
                                double{values[1]}, double{values[2]});
    Ack(connection, request.id, number);
}

void Wait(RequestContext& connection, Request const& request)
{
    int id = 0;
    int number = 0;
    int milliseconds = 0;
    int const items =
        RequestPattern::Read(request, "CRISTART %d PROG %d WAIT %d CRIEND", {&id, &number, &milliseconds});
    if (!Complete(connection, request, items, 3, number, "wait")) {
        return;
    }
    // The duration is passed on as read, so whether it is acceptable is decided by the result of
    // Submit.
    if (!Taken(connection, request, number, Commands::AddWaitCommand{number, milliseconds})) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: WAIT %d", milliseconds);
    Ack(connection, request.id, number);
}

void DigitalOutput(RequestContext& connection, Request const& request)
{
    int id = 0;
    int number = 0;
    int channel = 0;
    std::string value;
    int const items =
        RequestPattern::Read(request, "CRISTART %d PROG %d DOUT %d %s CRIEND", {&id, &number, &channel, &value});
    if (!Complete(connection, request, items, 4, number, "dout")) {
        return;
    }
    // Channels count from zero, so OUTPUT_CHANNELS itself is already out of range. The check comes
    // before Submit, and a refused channel never reaches the robot.
    if (channel < 0 || channel >= ProgGroup::OUTPUT_CHANNELS) {
        // This message counts channels from one, unlike the DOUT line below. The value is widened
        // first because adding 1 to the largest int would overflow.
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Invalid DOut number %lld!",
                                    static_cast<long long>(channel) + 1);
        Error(connection, request.id, number, "invalid_argument");
        return;
    }
    // Upper and lower case do not matter, so "TRUE" switches on. Any other word switches off,
    // including "1" and "on".
    bool const on = StringUtils::ToLower(value) == "true";
    if (!Taken(connection, request, number, Commands::AddOutputCommand{number, channel, on})) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: DOUT %d to %d", channel, on ? 1 : 0);
    Ack(connection, request.id, number);
}

} // namespace

void ProgGroup::Handle(RequestContext& connection, Request& request)
{
    // A passive connection's message is logged and dropped without an answer, before its keyword
    // is looked at.
    if (!connection.IsActive()) {
        Log::instance().addInternal(Logging::WARN, "CRI message read but not parsed: %s: %s",
                                    std::string(request.Word(PROG_GROUP_TYPE_WORD)), std::string(request.Text()));
        return;
    }
    std::string_view const keyword = request.Word(KEYWORD_WORD);
    // Set before the handlers run, so that an exception is logged with the keyword instead of just
    // the message type.
    request.dispatchWord = keyword;
    if (keyword == "JOINT") {
        JointMotion(connection, request, false);
    } else if (keyword == "RELATIVEJOINT") {
        JointMotion(connection, request, true);
    } else if (keyword == "LINEAR") {
        Linear(connection, request);
    } else if (keyword == "RELATIVELINEAR") {
        RelativeLinear(connection, request);
    } else if (keyword == "RELATIVETOOL") {
        RelativeTool(connection, request);
    } else if (keyword == "GRIPPER") {
        Gripper(connection, request);
    } else if (keyword == "WAIT") {
        Wait(connection, request);
    } else if (keyword == "DOUT") {
        DigitalOutput(connection, request);
    } else {
        // The command number has not been read at this point, so the answer carries 0 in its
        // place.
        Error(connection, request.id, 0, "unknown_command");
    }
}

} // namespace Corvane::Cri
