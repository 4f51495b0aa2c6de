#pragma once

namespace Corvane::Foundation {

// Marks the thread that runs the control cycle, so that code reached from
// it as well as from other threads can choose a path that never waits
// (a single-producer ring instead of a locked queue, for one).
class CycleThread {
public:
    // The calling thread runs the control cycle from now on.
    static void Enter();
    // The calling thread no longer does.
    static void Leave();
    // The calling thread runs the control cycle.
    static bool IsCurrent();
};

} // namespace Corvane::Foundation
