#pragma once

#include <functional>

namespace Corvane::Programs {

// The persistent counters of good and bad parts that the program variables
// "#parts-good" and "#parts-bad" mirror. The robot master hands in its
// counters (kept with the persistent variables) through
// ProgramMemory::SetPartsCounters; the functions are called by the memory's
// writer (the control cycle, where it runs), and must not call back into the
// memory. Without them the memory keeps the two numbers
// itself.
struct PartsCounters {
    std::function<int(bool good)> get;
    std::function<void(bool good, int value)> set;
};

} // namespace Corvane::Programs
