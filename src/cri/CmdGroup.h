#pragma once

#include <span>
#include <string_view>

namespace Corvane::Cri {

class CmdReply;
class Request;
class RequestContext;

// The "CMD" message group: the sub-command (word 3) is compared exactly
// with the names of the sub-command tables. A gated sub-command changes the
// robot, its programs or its configuration: a passive connection's request
// for it is ignored without log line or reply, as is a passive
// connection's unknown sub-command.
class CmdGroup {
public:
    enum class Access { Open, Gated };

    // A handler answers with what it returns; the dispatch writes it.
    using Handler = CmdReply (*)(RequestContext& connection, Request const& request);

    struct SubCommand {
        std::string_view name;
        Access access;
        Handler handler;
    };

    static void Handle(RequestContext& connection, Request& request);

    // The sub-command named `name`, searched in every table; null when none.
    static SubCommand const* Find(std::string_view name);

    static constexpr std::size_t SUB_COMMAND_WORD = 3;
};

} // namespace Corvane::Cri
