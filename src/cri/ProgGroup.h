#pragma once

namespace Corvane::Cri {

class Request;
class RequestContext;

// The "PROG" message group: builds the main interpreter's first program one
// command at a time (word 3 the client's command number, word 4 the
// keyword). Every request is answered "PROGACK <id> <number>" or
// "PROGERROR <id> <number> <reason>". The whole group is closed to a
// passive connection: its requests are logged as messages not parsed.
class ProgGroup {
public:
    static void Handle(RequestContext& connection, Request& request);

    static constexpr int OUTPUT_CHANNELS = 64;
};

} // namespace Corvane::Cri
