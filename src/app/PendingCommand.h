#pragma once

#include <atomic>

#include "app/MainCommandCode.h"

namespace Corvane::App {

// The one pending command of a source (console, pendant display): written
// by the source's thread, taken by the main loop. Each field is a word of
// its own; a command set before the previous one was taken replaces it.
class PendingCommand {
public:
    // Sets parameter and value first and the code last, so a reader that
    // sees the code sees the rest of the command too.
    void Set(int code, int parameter, int value);
    // The pending command, cleared (code 0 afterwards); code 0 when none.
    MainCommandCode Take();
    int PeekCode() const { return m_Code.load(std::memory_order_acquire); }

private:
    std::atomic<int> m_Code{0};
    std::atomic<int> m_Parameter{0};
    std::atomic<int> m_Value{0};
};

} // namespace Corvane::App
