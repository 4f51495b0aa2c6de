#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "robotmaster/RobotConfig.h"

namespace Corvane {

// Hands a whole RobotConfig from the threads that change it to the control
// cycle, which takes it at the start of a cycle: three preallocated slots,
// one the writers fill, one waiting, one the cycle reads. The cycle's side
// never waits, locks, allocates or frees; it always gets a value that one
// Post wrote in full, never half of one. Writers serialise among themselves.
class RobotConfigMailbox {
public:
    explicit RobotConfigMailbox(RobotConfig const& initial = {});

    // Any thread: replaces the value. The cycle's next Take gets it.
    void Post(RobotConfig const& config);
    // Any thread: changes the value posted last by edit(RobotConfig&) and
    // posts the result; concurrent edits of different fields all hold.
    template <typename Edit> void Change(Edit&& edit)
    {
        std::lock_guard<std::mutex> const lock(m_WriterLock);
        RobotConfig config = m_Latest;
        edit(config);
        PostLocked(config);
    }
    // Any thread: the value posted last.
    RobotConfig Latest() const;
    // One consumer at a time (the cycle): when a value was posted since the
    // last Take, copies it to out and returns true.
    bool Take(RobotConfig& out);
    // The consumer: a value was posted since the last Take.
    bool Waiting() const { return (m_Middle.load(std::memory_order_acquire) & NEW) != 0U; }

private:
    void PostLocked(RobotConfig const& config);

    static constexpr unsigned NEW = 4U;
    static constexpr unsigned INDEX = 3U;

    mutable std::mutex m_WriterLock;
    RobotConfig m_Latest;
    std::array<RobotConfig, 3> m_Slots;
    // The writers' slot (under m_WriterLock), the waiting slot with the NEW
    // bit while it holds a value not taken yet, the consumer's slot.
    unsigned m_Back = 0;
    std::atomic<unsigned> m_Middle{1};
    unsigned m_Front = 2;
};

} // namespace Corvane
