#pragma once

#include <span>
#include <string_view>

namespace Corvane::Cri {

class Request;
class RequestContext;
class RequestContext;

// The "VAR" message group: reads the program variables and the persistent
// counters, lists the variables, and writes number and position variables
// (active connection only). Variable names are lower-cased before use; a
// client never creates a variable. The sub-command (word 3) is compared
// exactly with the names of the table.
class VarGroup {
public:
    enum class Access { Open, Gated };

    using Handler = void (*)(RequestContext& connection, Request const& request);

    struct SubCommand {
        std::string_view name;
        Access access;
        Handler handler;
    };

    static std::span<SubCommand const> Table();

    static void Handle(RequestContext& connection, Request& request);

    static void GetNrVariable(RequestContext& connection, Request const& request);
    static void GetPosVariable(RequestContext& connection, Request const& request);
    static void GetNrVariableList(RequestContext& connection, Request const& request);
    static void GetPosVariableList(RequestContext& connection, Request const& request);
    static void GetSystemVariable(RequestContext& connection, Request const& request);
    static void GetPersistentNrVariable(RequestContext& connection, Request const& request);
    static void SetVariableSingle(RequestContext& connection, Request const& request);
    static void SetVariablePosCart(RequestContext& connection, Request const& request);
    static void SetVariablePosJoint(RequestContext& connection, Request const& request);

    static constexpr std::size_t SUB_COMMAND_WORD = 3;
};

} // namespace Corvane::Cri
