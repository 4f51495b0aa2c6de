/*
 * Routes a split request to the first table row whose keyword fits its type word and runs that
 * handler before returning. The id is stored in the request first because the groups use it in
 * their answers. Groups may replace dispatchWord with a more specific word, which the error log
 * then shows. Jog values and quitting are handled here directly, through the same table.
 */
#include "cri/MessageInterpreter.h"

#include <array>
#include <stdexcept>
#include <string>

#include "cri/AppGroup.h"
#include "cri/RequestContext.h"
#include "cri/CriSession.h"
#include "cri/CanBridgeGroup.h"
#include "cri/CmdGroup.h"
#include "cri/ConfigGroup.h"
#include "cri/InfoGroup.h"
#include "cri/KinematicGroup.h"
#include "cri/ProgGroup.h"
#include "cri/Request.h"
#include "cri/SystemGroup.h"
#include "cri/VarGroup.h"
#include "foundation/Log.h"

namespace Corvane::Cri {

namespace {

constexpr std::size_t MESSAGE_INTERPRETER_TYPE_WORD = 2;
constexpr std::size_t FIRST_FIELD = 3;

// The first fitting row wins. No keyword here begins with another, so the order does not decide
// yet, but a new keyword that extends a Prefix row, such as one starting with CMD, has to stand
// before that row. The array size must grow with the table.
constexpr std::array<MessageInterpreter::Group, 11> GROUPS{{
    {"ALIVEJOG", MessageInterpreter::Match::Prefix, &MessageInterpreter::AliveJog},
    {"APP", MessageInterpreter::Match::Exact, &AppGroup::Handle},
    {"CMD", MessageInterpreter::Match::Prefix, &CmdGroup::Handle},
    {"SYSTEM", MessageInterpreter::Match::Prefix, &SystemGroup::Handle},
    {"CANBridge", MessageInterpreter::Match::Prefix, &CanBridgeGroup::Handle},
    {"PROG", MessageInterpreter::Match::Prefix, &ProgGroup::Handle},
    {"KINEMATIC", MessageInterpreter::Match::Exact, &KinematicGroup::Handle},
    {"INFO", MessageInterpreter::Match::Exact, &InfoGroup::Handle},
    {"VAR", MessageInterpreter::Match::Prefix, &VarGroup::Handle},
    {"CONFIG", MessageInterpreter::Match::Exact, &ConfigGroup::Handle},
    {"QUIT", MessageInterpreter::Match::Exact, &MessageInterpreter::Quit},
}};

bool Matches(MessageInterpreter::Group const& group, std::string_view type)
{
    // With Prefix, "VARIABLE" reaches the VAR row; with Exact, "INFOS" does not reach INFO.
    return group.match == MessageInterpreter::Match::Exact ? type == group.keyword : type.starts_with(group.keyword);
}

} // namespace

std::span<MessageInterpreter::Group const> MessageInterpreter::Groups() { return GROUPS; }

void MessageInterpreter::Interpret(RequestContext& connection, Request& request)
{
    std::optional<int> const id = request.Id();
    // Without an id there is nothing to address an answer to.
    if (!id) {
        return;
    }
    request.id = *id;
    std::string_view const type = request.Word(MESSAGE_INTERPRETER_TYPE_WORD);
    request.dispatchWord = type;
    for (Group const& group : Groups()) {
        if (!Matches(group, type)) {
            continue;
        }
        try {
            group.handler(connection, request);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "CRI-Server: Exception while parsing message of type '%s': %s",
                                        std::string(request.dispatchWord), std::string(e.what()));
            // The caller gets the message text, but the original exception type is lost.
            throw std::runtime_error(e.what());
        }
        // A fitting row ends the search even if its handler did nothing.
        return;
    }
    Log::instance().addInternal(Logging::WARN, "CRI message read but not parsed: %s: %s", std::string(type),
                                std::string(request.Text()));
    if (connection.IsActive()) {
        connection.Answer(request.id, CmdReply::Error("unknown_command"));
    }
}

void MessageInterpreter::AliveJog(RequestContext& connection, Request& request)
{
    // Values up to the first one that does not read; the others keep theirs.
    for (std::size_t axis = 0; axis < CriSession::JOG_VALUES; ++axis) {
        // With the fields "10 20 x 5", axes 0 and 1 are set and the 5 is not looked at.
        std::optional<float> const value = request.Float(FIRST_FIELD + axis);
        if (!value) {
            break;
        }
        connection.SetJogValue(axis, *value);
    }
    // Also reached when no value was read, so a message without jog values still resets the
    // watchdog.
    connection.ResetWatchdog();
}

void MessageInterpreter::Quit(RequestContext& connection, Request&) { connection.Quit(); }

} // namespace Corvane::Cri
