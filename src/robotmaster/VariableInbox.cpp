#include "robotmaster/VariableInbox.h"

#include <algorithm>

namespace Corvane {

namespace {
// Copies without allocating while the name fits the capacity made at start.
void CopyWrite(RobotOperations::VariableWrite const& from, RobotOperations::VariableWrite& to)
{
    to.name.assign(from.name);
    to.kind = from.kind;
    to.values = from.values;
    to.content = from.content;
}
} // namespace

VariableInbox::VariableInbox() : m_Slots(CAPACITY), m_Batch(BATCH)
{
    for (Slot& slot : m_Slots) {
        slot.write.name.reserve(MAX_NAME);
    }
    for (Write& write : m_Batch) {
        write.name.reserve(MAX_NAME);
    }
}

bool VariableInbox::Push(Write const& write, std::uint64_t& ticket)
{
    std::lock_guard<std::mutex> const lock(m_Lock);
    for (std::size_t i = 0; i < m_Count; ++i) {
        Slot& slot = m_Slots[(m_Head + i) % CAPACITY];
        if (slot.write.name == write.name) {
            CopyWrite(write, slot.write);
            slot.ticket = ++m_LastTicket;
            ticket = slot.ticket;
            return true;
        }
    }
    if (m_Count == CAPACITY) {
        return false;
    }
    Slot& slot = m_Slots[(m_Head + m_Count) % CAPACITY];
    CopyWrite(write, slot.write);
    slot.ticket = ++m_LastTicket;
    ++m_Count;
    ticket = slot.ticket;
    return true;
}

std::size_t VariableInbox::Take()
{
    std::unique_lock<std::mutex> const lock(m_Lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return 0;
    }
    std::size_t const taken = std::min(m_Count, BATCH);
    for (std::size_t i = 0; i < taken; ++i) {
        CopyWrite(m_Slots[m_Head].write, m_Batch[i]);
        m_Head = (m_Head + 1) % CAPACITY;
    }
    m_Count -= taken;
    // A replaced write keeps its place but takes a new ticket, so the
    // waiting ones decide how far every write is done.
    std::uint64_t upTo = m_LastTicket;
    for (std::size_t i = 0; i < m_Count; ++i) {
        upTo = std::min(upTo, m_Slots[(m_Head + i) % CAPACITY].ticket - 1);
    }
    m_BatchUpTo = upTo;
    return taken;
}

void VariableInbox::MarkApplied()
{
    if (m_BatchUpTo > m_AppliedUpTo.load(std::memory_order_relaxed)) {
        m_AppliedUpTo.store(m_BatchUpTo, std::memory_order_release);
    }
}

std::uint64_t VariableInbox::Applied() const { return m_AppliedUpTo.load(std::memory_order_acquire); }

} // namespace Corvane
