#pragma once

#include <atomic>
#include <cstdint>

namespace Corvane {

// A program the cycle started for a client waits with its first step until
// that client was answered. The cycle marks the start (Hold) and asks each
// cycle whether the program still waits (HoldsThisCycle); the client lets go
// once answered (Release). A client that never answers holds the program no
// longer than HOLD_CYCLES cycles of it running.
//
// Threads: Hold and HoldsThisCycle on the control cycle (no lock, no
// allocation, no wake); Pending from any thread; Release from the client's
// thread. A release of a start that is no longer the one held (the cycle let
// it go, a later start replaced it) changes nothing.
class StartHold {
public:
    static constexpr int HOLD_CYCLES = 250;

    // Marks the start the cycle just made; its number (never 0), for Release.
    std::uint64_t Hold();
    // Lets go of the start numbered start if it is still held (0: none).
    void Release(std::uint64_t start);
    // Whether a start is held.
    bool Pending() const { return m_Held.load(std::memory_order_acquire) != 0; }
    // Whether the started program's first step waits this cycle; the cycles
    // it was asked count towards HOLD_CYCLES (so ask only while the program
    // runs), after which the hold ends.
    bool HoldsThisCycle();

private:
    // The start held (0: none): set by the cycle, cleared by its client.
    std::atomic<std::uint64_t> m_Held{0};
    // The cycle's count of starts and of cycles the current one was held.
    std::uint64_t m_Starts = 0;
    int m_CyclesHeld = 0;
};

} // namespace Corvane
