#pragma once

#include <cstdio>
#include <iosfwd>
#include <string>
#include <variant>

namespace Corvane::subprocess {

// What one standard stream of a child is connected to.
enum class PipeOption : int {
    inherit = 0,  // the child keeps the parent's descriptor
    cout = 1,     // (standard error) goes where standard output goes
    cerr = 2,     // (standard output) goes where standard error goes
    specific = 3, // a descriptor given by the caller
    pipe = 4,     // a new pipe, the parent keeps the other end
    close = 5     // closed in the child
};

// The target of a redirected stream. A string, an istream or a FILE* feed the
// child's input; an ostream or a FILE* receive its output; an int is a
// descriptor used as it is.
using RedirectTarget = std::variant<PipeOption, std::string, int, std::istream*, std::ostream*, FILE*>;

} // namespace Corvane::subprocess
