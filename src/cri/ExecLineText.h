#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "motion/IpoEvents.h"

namespace Corvane::Cri {

// The line a client gets for an interpreter's event:
//   CommandChanged "EXECACK <command> <program> <file>"
//   Paused         "EXECPAUSE <command> <program> <file>" (the reason is not sent)
//   Stopped        "EXECEND <command> <program> <file> <text>"
//   Error          "EXECERROR <command> <program> <file> <text>"
// An empty file name (no such program loaded) is sent as "n/a". Stateless.
class ExecLineText {
public:
    // The longest line; longer ones are cut.
    static constexpr std::size_t MAX_LINE = 511;

    // The line; empty for a value that is no event.
    static std::string Line(IpoEvent event, int command, int program, std::string_view programFile,
                            std::string_view text);
};

} // namespace Corvane::Cri
