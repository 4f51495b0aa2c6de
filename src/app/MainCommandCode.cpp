/*
 * Picks one command from three sources by fixed priority: display, then console, then cri, which
 * is returned even when empty.
 */
#include "app/MainCommandCode.h"

namespace Corvane::App {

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

} // namespace Corvane::App
