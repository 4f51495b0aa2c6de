#pragma once

#include <span>
#include <string_view>

namespace Corvane::Cri {

class CmdReply;
class Request;
class RequestContext;

// The "VAR" message group: reads the program variables and the persistent
// counters, lists the variables, and writes number and position variables
// (active connection only). Variable names are lower-cased before use; a
// client never creates a variable. The sub-command (word 3) is compared
// exactly with the names of the table.
class VarGroup {
public:
    enum class Access { Open, Gated };

    // A handler answers with what it returns; the dispatch writes it.
    using Handler = CmdReply (*)(RequestContext& connection, Request const& request);

    struct SubCommand {
        std::string_view name;
        Access access;
        Handler handler;
    };

    static std::span<SubCommand const> Table();

    static void Handle(RequestContext& connection, Request& request);

    static CmdReply GetNrVariable(RequestContext& connection, Request const& request);
    static CmdReply GetPosVariable(RequestContext& connection, Request const& request);
    static CmdReply GetNrVariableList(RequestContext& connection, Request const& request);
    static CmdReply GetPosVariableList(RequestContext& connection, Request const& request);
    static CmdReply GetSystemVariable(RequestContext& connection, Request const& request);
    static CmdReply GetPersistentNrVariable(RequestContext& connection, Request const& request);
    static CmdReply SetVariableSingle(RequestContext& connection, Request const& request);
    static CmdReply SetVariablePosCart(RequestContext& connection, Request const& request);
    static CmdReply SetVariablePosJoint(RequestContext& connection, Request const& request);

    static constexpr std::size_t SUB_COMMAND_WORD = 3;
};

} // namespace Corvane::Cri
