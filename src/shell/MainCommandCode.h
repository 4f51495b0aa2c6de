#pragma once

#include "robotmaster/MainCommands.h"

namespace Corvane::Shell {

// One operator command for the main loop: what to do (code, 0 = nothing),
// the parameter of codes 15, 31, 32 and 99, and the value of code 33 (the
// override percent).
struct MainCommandCode {
    // The codes the main loop knows (one definition for every source).
    using Code = MainCommands::Code;
    using enum MainCommands::Code;

    // Parameters of code 99.
    enum ShutdownParameter : int {
        SHUTDOWN_SOFTWARE = 99,
        SHUTDOWN_SYSTEM = 100,
        RESTART_MODULES = 101,
    };

    int code = NONE;
    int parameter = 0;
    float value = 0.0F;

    bool IsEmpty() const { return code == NONE; }

    // The command one main-loop pass executes, from what the three sources
    // had pending (each already taken, so cleared): the pendant display's
    // wins over the console's and the console's over the active CRI
    // client's; the losers are dropped.
    static MainCommandCode Pick(MainCommandCode const& display, MainCommandCode const& console,
                                MainCommandCode const& cri);
};

} // namespace Corvane::Shell
