#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "robotmaster/CommandResult.h"

namespace Corvane::Cri {

// What a request handler answers: a command's result, which the dispatch
// writes as "CMDACK <id>" or "CMDERROR <id> <reason>"; or no such line,
// because the reply is the lines the handler sent itself (a read, an
// answer that had to go out inside the command) or because the request is
// answered with nothing at all. It has no default: a handler says which.
class [[nodiscard]] CmdReply {
public:
    enum class Kind { Result, Sent, Silent };

    // The result as CMDACK (it succeeded) or CMDERROR with its reason.
    // Implicit: a handler returns the robot's result as it is.
    CmdReply(CommandResult result) : m_Result(std::move(result)) {}

    // CMDERROR with `reason`: the request itself is malformed or refused.
    static CmdReply Error(std::string_view reason) { return CmdReply(CommandResult::InvalidParams(reason)); }
    // The reply is the lines the handler sent; no CMDACK or CMDERROR.
    static CmdReply Sent() { return CmdReply(Kind::Sent); }
    // Nothing is answered.
    static CmdReply Silent() { return CmdReply(Kind::Silent); }

    // The events the control cycle's feed holds go out before the reply
    // (a command whose own event line the client must see first).
    CmdReply AfterEvents() &&
    {
        m_AfterEvents = true;
        return std::move(*this);
    }

    Kind kind() const { return m_Kind; }
    // The command's result; empty unless kind() is Result.
    std::optional<CommandResult> const& result() const { return m_Result; }
    bool afterEvents() const { return m_AfterEvents; }

    // The line this reply puts on the wire for request `requestId`:
    // "CMDACK <id>", "CMDERROR <id> <reason>"; empty for Sent and Silent.
    std::optional<std::string> Line(int requestId) const;

private:
    explicit CmdReply(Kind kind) : m_Kind(kind) {}

    Kind m_Kind = Kind::Result;
    std::optional<CommandResult> m_Result;
    bool m_AfterEvents = false;
};

} // namespace Corvane::Cri
