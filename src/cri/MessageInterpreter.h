#pragma once

#include <span>
#include <string_view>

namespace Corvane::Cri {

class Request;
class RequestContext;

// The head of the command interpreter: reads the request id, picks the
// message group by the message type and carries the request out on the
// calling (reader) thread. Each group lives in a class of its own; a new
// group is one row of the type table in the source file.
class MessageInterpreter {
public:
    // How a type keyword is compared with the message's type word.
    enum class Match { Prefix, Exact };

    using Handler = void (*)(RequestContext& connection, Request& request);

    struct Group {
        std::string_view keyword;
        Match match;
        Handler handler;
    };

    // The message groups, in the order they are compared.
    static std::span<Group const> Groups();

    // Carries out one split request. A message whose id is no integer is
    // dropped. An exception of a handler is logged with the word the
    // request was dispatched on and thrown on as std::runtime_error.
    static void Interpret(RequestContext& connection, Request& request);

    // The message types this part of the interpreter answers itself.
    static void AliveJog(RequestContext& connection, Request& request);
    static void Quit(RequestContext& connection, Request& request);
};

} // namespace Corvane::Cri
