#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "robotmaster/RobotOperations.h"

namespace Corvane {

// The program-variable writes of the clients on their way to the control
// cycle: a bounded queue whose storage is made once. Client threads push
// (a waiting write of the same name is replaced); the cycle only tries the
// lock and copies a batch out without allocating, then applies it without
// the lock. Every push gets a ticket; Applied tells up to which ticket
// every write has been taken and applied.
class VariableInbox {
public:
    using Write = RobotOperations::VariableWrite;

    // Writes that may wait at once, writes the cycle takes per cycle, and
    // the longest name kept without allocating.
    static constexpr std::size_t CAPACITY = 256;
    static constexpr std::size_t BATCH = 32;
    static constexpr std::size_t MAX_NAME = 255;

    VariableInbox();

    // Any thread. False when the queue is full (and the name is not waiting).
    bool Push(Write const& write, std::uint64_t& ticket);

    // The control cycle: takes up to BATCH writes in the order they came;
    // none when a client holds the lock at this moment.
    std::size_t Take();
    Write const& Taken(std::size_t i) const { return m_Batch[i]; }
    // The control cycle, after applying what it took.
    void MarkApplied();
    // Every write with a ticket up to this is applied (any thread).
    std::uint64_t Applied() const;

private:
    struct Slot {
        Write write;
        std::uint64_t ticket = 0;
    };

    mutable std::mutex m_Lock;
    std::vector<Slot> m_Slots; // a ring: m_Count entries from m_Head
    std::size_t m_Head = 0;
    std::size_t m_Count = 0;
    std::uint64_t m_LastTicket = 0;
    std::atomic<std::uint64_t> m_AppliedUpTo{0};
    // The cycle's own copy of a batch.
    std::vector<Write> m_Batch;
    std::uint64_t m_BatchUpTo = 0;
};

} // namespace Corvane
