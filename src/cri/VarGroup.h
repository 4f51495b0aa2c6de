#pragma once

#include <span>
#include <string_view>

namespace Corvane {
class CRIServer;
}

namespace Corvane::Cri {

class Request;

// The "VAR" message group: reads the program variables and the persistent
// counters, lists the variables, and writes number and position variables
// (active connection only). Variable names are lower-cased before use; a
// client never creates a variable. The sub-command (word 3) is compared
// exactly with the names of the table.
class VarGroup {
public:
    enum class Access { Open, Gated };

    using Handler = void (*)(CRIServer& connection, Request const& request);

    struct SubCommand {
        std::string_view name;
        Access access;
        Handler handler;
    };

    static std::span<SubCommand const> Table();

    static void Handle(CRIServer& connection, Request& request);

    static void GetNrVariable(CRIServer& connection, Request const& request);
    static void GetPosVariable(CRIServer& connection, Request const& request);
    static void GetNrVariableList(CRIServer& connection, Request const& request);
    static void GetPosVariableList(CRIServer& connection, Request const& request);
    static void GetSystemVariable(CRIServer& connection, Request const& request);
    static void GetPersistentNrVariable(CRIServer& connection, Request const& request);
    static void SetVariableSingle(CRIServer& connection, Request const& request);
    static void SetVariablePosCart(CRIServer& connection, Request const& request);
    static void SetVariablePosJoint(CRIServer& connection, Request const& request);

    static constexpr std::size_t SUB_COMMAND_WORD = 3;
};

} // namespace Corvane::Cri
