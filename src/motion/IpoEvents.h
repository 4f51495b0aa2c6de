#pragma once

#include <functional>
#include <string>

namespace Corvane {

// What happened in an interpreter's run (the numbers are the event numbers
// of the interpreter's reports).
enum class IpoEvent : int {
    CommandChanged = 10, // it went on to another command
    Paused = 11,         // the program paused
    Stopped = 12,        // the program (or a move) ended or was stopped
    Error = 13,          // the program stopped on an error
};

namespace Programs {
class IPO;
}

namespace Motion {

// What an interpreter reports to its owners. Each call names the
// interpreter that spoke, so one set of functions can serve the main, logic
// and move-to interpreter. The functions may run on the control cycle (with
// the interpreter's step lock held), on loader threads and on the path
// computation thread: they only hand the event on (queue it) and never call
// back into the interpreter's run control. Empty functions drop the event.
struct IpoEvents {
    // An event with the command and program index, the file name of that
    // program (empty when it is not loaded) and a text.
    using RunEvent = std::function<void(Programs::IPO const& ipo, IpoEvent event, int command, int program,
                                        std::string const& programFile, std::string const& text)>;
    RunEvent run;
    // After an error stop or pause (ErrorState); flag: the outputs should be
    // reset.
    std::function<void(Programs::IPO& ipo, bool flag)> error;
};

} // namespace Motion
} // namespace Corvane
