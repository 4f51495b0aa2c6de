#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "robotmaster/PLCInterfaceTrigger.h"

namespace Corvane {

// Hands the list of PLC triggers from the threads that change it to the
// control cycle, which scans it every cycle: three preallocated lists, one
// the writers fill, one waiting, one the cycle scans. The cycle's side never
// waits, locks or allocates, and always scans a list one change wrote in
// full. A trigger keeps the level it saw last across changes of the list
// (each added trigger has an identity of its own), so an input pulse of a
// single cycle fires it while other triggers come and go.
class PLCTriggerMailbox {
public:
    using Trigger = PLCTrigger::PLCInterfaceTrigger;

    explicit PLCTriggerMailbox(int capacity);

    // Any thread: appends a trigger; false when the list is full.
    bool Add(Trigger const& trigger);
    // Any thread: empties the list.
    void Clear();
    // Any thread: the list as changed last.
    std::vector<Trigger> Triggers() const;

    // One consumer at a time (the cycle): the list to scan, the newest one
    // posted; the cycle may update the triggers' last levels in it.
    std::vector<Trigger>& Take();

private:
    struct List {
        std::vector<Trigger> triggers;
        std::vector<std::uint64_t> ids;
    };
    void PostLocked();

    static constexpr unsigned NEW = 4U;
    static constexpr unsigned INDEX = 3U;

    std::size_t const m_Capacity;
    mutable std::mutex m_WriterLock;
    List m_Latest;
    std::uint64_t m_NextId = 1;
    std::array<List, 3> m_Lists;
    // The writers' list (under m_WriterLock), the waiting list with the NEW
    // bit while it holds a list not taken yet, the cycle's list.
    unsigned m_Back = 0;
    std::atomic<unsigned> m_Middle{1};
    unsigned m_Front = 2;
    // The cycle's copy of the last levels of the list it scanned, by identity.
    std::vector<std::uint64_t> m_LevelIds;
    std::vector<bool> m_Levels;
};

} // namespace Corvane
