#include "cri/VarGroup.h"

#include <array>
#include <optional>
#include <string>

#include "cri/CRIServer.h"
#include "cri/PeriodicMessages.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::Cri {

namespace {

using Access = VarGroup::Access;

constexpr std::array<VarGroup::SubCommand, 9> TABLE{{
    {"GetNrVariable", Access::Open, &VarGroup::GetNrVariable},
    {"GetPosVariable", Access::Open, &VarGroup::GetPosVariable},
    {"GetNrVariableList", Access::Open, &VarGroup::GetNrVariableList},
    {"GetPosVariableList", Access::Open, &VarGroup::GetPosVariableList},
    {"GetSystemVariable", Access::Open, &VarGroup::GetSystemVariable},
    {"GetPersistentNrVariable", Access::Open, &VarGroup::GetPersistentNrVariable},
    {"SetVariableSingle", Access::Gated, &VarGroup::SetVariableSingle},
    {"SetVariablePosCart", Access::Gated, &VarGroup::SetVariablePosCart},
    {"SetVariablePosJoint", Access::Gated, &VarGroup::SetVariablePosJoint},
}};

constexpr std::size_t NAME_WORD = 4;
constexpr std::size_t FIRST_VALUE = 5;
constexpr std::size_t POSITION_VALUES = 9;

std::string VariableName(Request const& request) { return Programs::ToLowerCase(request.Word(NAME_WORD)); }

Programs::ProgramMemory& Memory(CRIServer& connection)
{
    return static_cast<RobotMaster&>(connection.Robot()).m_ProgramMemory;
}

void SendList(CRIServer& connection, char const* head, int kind)
{
    Programs::ProgramMemory const& memory = Memory(connection);
    std::string line = head;
    for (std::string const& name : memory.GetVariableNames()) {
        if (memory.GetVariableType(name) == kind) {
            line.append(" ").append(name);
        }
    }
    connection.SendToClient(std::move(line));
}

// The values of a write after the name word; empty when the name or one of
// the values is missing or malformed.
template <std::size_t N> std::optional<std::array<double, N>> ReadValues(Request const& request)
{
    if (request.Word(NAME_WORD).empty()) {
        return std::nullopt;
    }
    std::array<double, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        std::optional<float> const value = request.Float(FIRST_VALUE + i);
        if (!value) {
            return std::nullopt;
        }
        values[i] = static_cast<double>(*value);
    }
    return values;
}

void SendWriteResult(CRIServer& connection, Request const& request, bool existed)
{
    if (existed) {
        connection.SendCmdAck(request.id);
    } else {
        connection.SendCmdError(request.id, "variable_not_known");
    }
}

void SendMalformed(CRIServer& connection, Request const& request)
{
    connection.SendCmdError(request.id, "wrong_nr_of_arguments_in_cmd");
}

} // namespace

std::span<VarGroup::SubCommand const> VarGroup::Table() { return TABLE; }

void VarGroup::Handle(CRIServer& connection, Request& request)
{
    std::string_view const name = request.Word(SUB_COMMAND_WORD);
    request.dispatchWord = name;
    bool const passive = !connection.IsActive();
    for (SubCommand const& entry : TABLE) {
        if (entry.name == name) {
            if (passive && entry.access == Access::Gated) {
                return;
            }
            entry.handler(connection, request);
            return;
        }
    }
    if (!passive) {
        Log::addError("CRI-Server: Could not parse VAR command!");
        connection.SendCmdError(request.id, "unknown_command");
    }
}

void VarGroup::GetNrVariable(CRIServer& connection, Request const& request)
{
    std::string const name = VariableName(request);
    Programs::ProgramMemory const& memory = Memory(connection);
    if (!memory.HasVariable(name)) {
        connection.SendToClient("VARERROR ValueNrVariable " + name + " variable_not_known");
        return;
    }
    connection.SendToClient(PeriodicMessages::NumberValue(memory.GetVariable(name)));
}

void VarGroup::GetPosVariable(CRIServer& connection, Request const& request)
{
    std::string const name = VariableName(request);
    Programs::ProgramMemory const& memory = Memory(connection);
    if (!memory.HasVariable(name)) {
        connection.SendToClient("VARERROR ValuePosVariable " + name + " variable_not_known");
        return;
    }
    connection.SendToClient(PeriodicMessages::PositionValue(memory.GetVariable(name)));
}

void VarGroup::GetNrVariableList(CRIServer& connection, Request const&)
{
    SendList(connection, "VARLIST NR", Programs::MemoryPosition::KIND_NUMBER);
}

void VarGroup::GetPosVariableList(CRIServer& connection, Request const&)
{
    SendList(connection, "VARLIST POS", Programs::MemoryPosition::KIND_POSITION);
}

void VarGroup::GetSystemVariable(CRIServer& connection, Request const& request)
{
    int const number = request.Decimal(NAME_WORD).value_or(-1);
    if (number < 0) {
        connection.SendToClient("VARERROR ValueSystemVariable " + std::to_string(number) + " variable_not_known");
        Log::instance().addInternal(Logging::INFO, "CRI-Server: GetSystemVariable %d: ERROR, variable not found",
                                    number);
        return;
    }
    int const value = StateSingleton::m_Instance.GetSystemVar(static_cast<StateSingleton::SystemVar>(number));
    connection.SendToClient("VARINFO ValueSystemVariable " + std::to_string(number) + " Value " +
                            std::to_string(value));
    Log::instance().addInternal(Logging::INFO, "CRI-Server: GetSystemVariable %d value %d", number, value);
}

void VarGroup::GetPersistentNrVariable(CRIServer& connection, Request const& request)
{
    Log::addError("CRI-Server: GetPersistentNrVariable - not implemented yet!");
    // Answered like any other variable read that finds nothing, so the
    // client does not wait for a reply that never comes.
    connection.SendToClient("VARERROR ValuePersistentNrVariable " + VariableName(request) + " not_available");
}

void VarGroup::SetVariableSingle(CRIServer& connection, Request const& request)
{
    std::optional<std::array<double, 1>> const value = ReadValues<1>(request);
    if (!value) {
        SendMalformed(connection, request);
        return;
    }
    SendWriteResult(connection, request,
                    Memory(connection).SetVariableSingle(VariableName(request), (*value)[0], false));
}

void VarGroup::SetVariablePosCart(CRIServer& connection, Request const& request)
{
    std::optional<std::array<double, POSITION_VALUES>> const v = ReadValues<POSITION_VALUES>(request);
    if (!v) {
        SendMalformed(connection, request);
        return;
    }
    auto const& p = *v;
    SendWriteResult(
        connection, request,
        Memory(connection)
            .SetVariablePosCart(VariableName(request), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], false));
}

void VarGroup::SetVariablePosJoint(CRIServer& connection, Request const& request)
{
    std::optional<std::array<double, POSITION_VALUES>> const v = ReadValues<POSITION_VALUES>(request);
    if (!v) {
        SendMalformed(connection, request);
        return;
    }
    auto const& p = *v;
    SendWriteResult(
        connection, request,
        Memory(connection)
            .SetVariablePosJoint(VariableName(request), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], false));
}

} // namespace Corvane::Cri
