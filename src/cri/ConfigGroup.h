#pragma once

#include <span>
#include <string_view>

namespace Corvane::Cri {

class Request;
class RequestContext;

// The "CONFIG" message group: the sub-command (word 3) is compared exactly,
// in table order, with the words of the table. A Get word sends the item's
// "CONFIG ..." line, a Set word changes the item, has it saved and mostly
// sends the line back. No sub-command answers with CMDACK or CMDERROR;
// errors go to the log only. Every word that changes the robot or the
// project is gated: a passive connection's request is ignored without log
// line or reply. An unknown word is answered "CONFIGERROR unknown_command",
// framed with the request id, to the active connection (a passive one gets
// nothing).
class ConfigGroup {
public:
    enum class Access { Open, Gated };

    using Handler = void (*)(RequestContext& connection, Request const& request);

    struct SubCommand {
        std::string_view name;
        Access access;
        Handler handler;
    };

    static void Handle(RequestContext& connection, Request& request);
    static std::span<SubCommand const> Table();

    static constexpr std::size_t SUB_COMMAND_WORD = 3;
};

} // namespace Corvane::Cri
