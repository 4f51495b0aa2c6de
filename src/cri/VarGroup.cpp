/*
 * Answers VAR requests by looking the sub-command up in a fixed table, checking it against the
 * state of the connection and calling the handler found there. The read and list handlers send
 * their own line to the client and return CmdReply::Sent(). The set handlers parse the values,
 * queue one write with the robot and turn its outcome into the reply. No state is kept between
 * requests: each handler works only from the connection and the request it is given.
 */
#include "cri/VarGroup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cri/RequestContext.h"
#include "cri/PeriodicMessages.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

using VarGroupAccess = VarGroup::Access;

// The size is spelled out, so a new sub-command needs a row and a higher count. A count above the
// number of rows would leave an entry with an empty name and a null handler, which an empty
// sub-command word would match.
constexpr std::array<VarGroup::SubCommand, 9> VAR_GROUP_TABLE{{
    {"GetNrVariable", VarGroupAccess::Open, &VarGroup::GetNrVariable},
    {"GetPosVariable", VarGroupAccess::Open, &VarGroup::GetPosVariable},
    {"GetNrVariableList", VarGroupAccess::Open, &VarGroup::GetNrVariableList},
    {"GetPosVariableList", VarGroupAccess::Open, &VarGroup::GetPosVariableList},
    {"GetSystemVariable", VarGroupAccess::Open, &VarGroup::GetSystemVariable},
    {"GetPersistentNrVariable", VarGroupAccess::Open, &VarGroup::GetPersistentNrVariable},
    {"SetVariableSingle", VarGroupAccess::Gated, &VarGroup::SetVariableSingle},
    {"SetVariablePosCart", VarGroupAccess::Gated, &VarGroup::SetVariablePosCart},
    {"SetVariablePosJoint", VarGroupAccess::Gated, &VarGroup::SetVariablePosJoint},
}};

// The name, or the number of a system variable, is the word right after the sub-command. The
// values of a write follow from word 5, so a position write with its nine values fills words 5 to
// 13.
constexpr std::size_t VAR_GROUP_NAME_WORD = 4;
constexpr std::size_t FIRST_VALUE = 5;
constexpr std::size_t POSITION_VALUES = 9;

std::string VariableName(Request const& request) { return Programs::ToLowerCase(request.Word(VAR_GROUP_NAME_WORD)); }

// How long a write waits for the control cycle to apply it before the reply
// goes out anyway: so the variable's new value reaches the clients before
// the acknowledgement does.
constexpr std::chrono::milliseconds APPLY_WAIT{1000};

// Sends one line: the head, then the names of the matching kind in the order CopyVariables gives
// them. With no match the client still gets the bare head, so an empty list is not the same as no
// answer.
void SendList(RequestContext& connection, char const* head, int kind)
{
    std::string line = head;
    for (Programs::MemoryPosition const& variable : connection.Robot().CopyVariables()) {
        if (variable.kind == kind) {
            line.append(" ").append(variable.name);
        }
    }
    connection.SendToClient(std::move(line));
}

// The values of a write after the name word; empty when the name or one of
// the values is missing or malformed.
template <std::size_t N> std::optional<std::array<double, N>> ReadValues(Request const& request)
{
    // MakeWrite takes the name word without looking at it again, so a missing name has to be
    // caught here.
    if (request.Word(VAR_GROUP_NAME_WORD).empty()) {
        return std::nullopt;
    }
    std::array<double, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        // Only the N words from FIRST_VALUE on are looked at; further words do not make the parse
        // fail.
        std::optional<float> const value = request.Float(FIRST_VALUE + i);
        if (!value) {
            return std::nullopt;
        }
        // The word was parsed in single precision, and widening adds no digits: 0.1 is stored as
        // about 0.100000001.
        values[i] = static_cast<double>(*value);
    }
    return values;
}

// Writes as every client does, queued for the control cycle, but only a
// variable that exists: a client never creates one. The reply carries the
// cycle's verdict; a write refused at once (no variable name, no such
// variable, the queue full) or by the cycle is answered as an unknown
// variable and changes nothing.
CmdReply Write(RequestContext& connection, RobotOperations::VariableWrite const& write)
{
    RobotOperations& robot = connection.Robot();
    std::uint64_t ticket = 0;
    // The ticket ties the later question about the outcome to this one write. It is used only
    // after Queued.
    RobotOperations::VariableWriteResult const queued = robot.WriteVariable(write, &ticket);
    if (queued != RobotOperations::VariableWriteResult::Queued) {
        return CmdReply::Error("variable_not_known");
    }
    // This can hold the handler for up to one second. Handle answers only after the handler
    // returns, so the reply is held back as long.
    CommandResult const result = robot.VariableWriteOutcome(ticket, APPLY_WAIT);
    if (!result.Succeeded()) {
        return result;
    }
    // The change's line leaves the cycle's feed before the acknowledgement.
    return CmdReply(CommandResult::Done()).AfterEvents();
}

// Copies the N values to the front of write.values; a number sets only the first slot. N must not
// exceed the room there, because std::copy does not check it.
template <std::size_t N>
RobotOperations::VariableWrite MakeWrite(Request const& request, RobotOperations::VariableWrite::Kind kind,
                                         std::array<double, N> const& values)
{
    RobotOperations::VariableWrite write;
    write.name = VariableName(request);
    write.kind = kind;
    write.createIfMissing = false;
    std::copy(values.begin(), values.end(), write.values.begin());
    return write;
}

// One text for all three set handlers: a missing name, too few values and a value that is no
// number are not told apart.
CmdReply Malformed() { return CmdReply::Error("wrong_nr_of_arguments_in_cmd"); }

} // namespace

std::span<VarGroup::SubCommand const> VarGroup::Table() { return VAR_GROUP_TABLE; }

// A passive connection gets silence where an active one gets a reply: its gated or unknown
// sub-commands are dropped unanswered. SetVariableSingle from a passive client therefore has no
// effect and no reply, while GetNrVariable is served to both.
void VarGroup::Handle(RequestContext& connection, Request& request)
{
    std::string_view const name = request.Word(SUB_COMMAND_WORD);
    // Set before the lookup, so the word is recorded also for a request that is dropped or refused
    // below.
    request.dispatchWord = name;
    bool const passive = !connection.IsActive();
    for (SubCommand const& entry : VAR_GROUP_TABLE) {
        if (entry.name == name) {
            if (passive && entry.access == VarGroupAccess::Gated) {
                return;
            }
            // The handler runs before Answer is entered, so a data line it sends is handed over
            // ahead of the reply.
            connection.Answer(request.id, entry.handler(connection, request));
            return;
        }
    }
    if (!passive) {
        Log::addError("CRI-Server: Could not parse VAR command!");
        connection.Answer(request.id, CmdReply::Error("unknown_command"));
    }
}

// Both outcomes return Sent because the value line or the VARERROR line is itself the client's
// answer. The error line repeats the lower-cased name, which can differ from the client's
// spelling.
CmdReply VarGroup::GetNrVariable(RequestContext& connection, Request const& request)
{
    std::string const name = VariableName(request);
    std::optional<Programs::MemoryPosition> const variable = connection.Robot().ReadVariable(name);
    if (!variable) {
        connection.SendToClient("VARERROR ValueNrVariable " + name + " variable_not_known");
        return CmdReply::Sent();
    }
    connection.SendToClient(PeriodicMessages::NumberValue(*variable));
    return CmdReply::Sent();
}

CmdReply VarGroup::GetPosVariable(RequestContext& connection, Request const& request)
{
    std::string const name = VariableName(request);
    std::optional<Programs::MemoryPosition> const variable = connection.Robot().ReadVariable(name);
    if (!variable) {
        connection.SendToClient("VARERROR ValuePosVariable " + name + " variable_not_known");
        return CmdReply::Sent();
    }
    connection.SendToClient(PeriodicMessages::PositionValue(*variable));
    return CmdReply::Sent();
}

CmdReply VarGroup::GetNrVariableList(RequestContext& connection, Request const&)
{
    SendList(connection, "VARLIST NR", Programs::MemoryPosition::KIND_NUMBER);
    return CmdReply::Sent();
}

CmdReply VarGroup::GetPosVariableList(RequestContext& connection, Request const&)
{
    SendList(connection, "VARLIST POS", Programs::MemoryPosition::KIND_POSITION);
    return CmdReply::Sent();
}

CmdReply VarGroup::GetSystemVariable(RequestContext& connection, Request const& request)
{
    // A missing or malformed number becomes -1 and shares the path of negative numbers, so the
    // error line then names variable -1.
    int const number = request.Decimal(VAR_GROUP_NAME_WORD).value_or(-1);
    if (number < 0) {
        connection.SendToClient("VARERROR ValueSystemVariable " + std::to_string(number) + " variable_not_known");
        Log::instance().addInternal(Logging::INFO, "CRI-Server: GetSystemVariable %d: ERROR, variable not found",
                                    number);
        return CmdReply::Sent();
    }
    int const value = connection.Robot().Live()->Counter(number);
    connection.SendToClient("VARINFO ValueSystemVariable " + std::to_string(number) + " Value " +
                            std::to_string(value));
    Log::instance().addInternal(Logging::INFO, "CRI-Server: GetSystemVariable %d value %d", number, value);
    return CmdReply::Sent();
}

CmdReply VarGroup::GetPersistentNrVariable(RequestContext& connection, Request const& request)
{
    Log::addError("CRI-Server: GetPersistentNrVariable - not implemented yet!");
    // Answered like any other variable read that finds nothing, so the
    // client does not wait for a reply that never comes.
    connection.SendToClient("VARERROR ValuePersistentNrVariable " + VariableName(request) + " not_available");
    return CmdReply::Sent();
}

// The set handlers share one path: ReadValues checks all words first, so a bad value queues
// nothing, then MakeWrite fills the write and Write queues it and waits. With word 4 "Speed" and
// word 5 "2.5", a Number write of 2.5 to "speed" is queued.
CmdReply VarGroup::SetVariableSingle(RequestContext& connection, Request const& request)
{
    std::optional<std::array<double, 1>> const value = ReadValues<1>(request);
    if (!value) {
        return Malformed();
    }
    return Write(connection, MakeWrite(request, RobotOperations::VariableWrite::Kind::Number, *value));
}

CmdReply VarGroup::SetVariablePosCart(RequestContext& connection, Request const& request)
{
    std::optional<std::array<double, POSITION_VALUES>> const v = ReadValues<POSITION_VALUES>(request);
    if (!v) {
        return Malformed();
    }
    return Write(connection, MakeWrite(request, RobotOperations::VariableWrite::Kind::Cartesian, *v));
}

// Takes the same nine words as SetVariablePosCart; only the kind tells the robot that they
// describe joints.
CmdReply VarGroup::SetVariablePosJoint(RequestContext& connection, Request const& request)
{
    std::optional<std::array<double, POSITION_VALUES>> const v = ReadValues<POSITION_VALUES>(request);
    if (!v) {
        return Malformed();
    }
    return Write(connection, MakeWrite(request, RobotOperations::VariableWrite::Kind::Joints, *v));
}

} // namespace Corvane::Cri
