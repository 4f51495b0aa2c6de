/*
 * Chooses by fixed rank which of three pending commands runs; when all are empty, the result is
 * empty too.
 */
#include "shell/MainCommandCode.h"

namespace Corvane::Shell {

MainCommandCode MainCommandCode::Pick(MainCommandCode const& display, MainCommandCode const& console,
                                      MainCommandCode const& cri)
{
    if (!display.IsEmpty()) {
        return display;
    }
    if (!console.IsEmpty()) {
        return console;
    }
    return cri;
}

} // namespace Corvane::Shell
