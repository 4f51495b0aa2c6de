#pragma once

#include <functional>
#include <string>

namespace Corvane {

// Events an interpreter reports to the CRI clients.
enum CRIEventType : int {
    CRI_EVENT_COMMAND_CHANGED = 10, // EXECACK
    CRI_EVENT_PAUSED = 11,          // EXECPAUSE
    CRI_EVENT_STOPPED = 12,         // EXECEND
    CRI_EVENT_ERROR = 13,           // EXECERROR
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
    // Event 10 to 13 with the command and program index, the file name of
    // that program (empty when it is not loaded) and a text.
    std::function<void(Programs::IPO const& ipo, CRIEventType event, int command, int program,
                       std::string const& programFile, std::string const& text)>
        cri;
    // After an error stop or pause (ErrorState); flag: the outputs should be
    // reset.
    std::function<void(Programs::IPO& ipo, bool flag)> error;
};

} // namespace Motion
} // namespace Corvane
