#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/LatestWriteInbox.h"
#include "programs/StoreContentType.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane {

// The program-variable writes of the clients (CRI, Modbus) on their way to
// the control cycle: a LatestWriteInbox of one source whose names are taken
// in the order they came. Client threads push (a waiting write of the same
// name is replaced and keeps its place); the cycle takes a batch, applies it
// and marks it applied, taking no lock and allocating nothing. Every push
// gets a ticket; Applied tells up to which ticket every write has been
// taken and applied.
class VariableInbox {
public:
    using Write = RobotOperations::VariableWrite;
    // A write as it waits: the name apart, in the inbox's slot.
    struct Value {
        Write::Kind kind = Write::Kind::Number;
        std::array<double, 15> values{};
        Programs::StoreContentType content = Programs::STORE_ALL;
        bool createIfMissing = true;
    };
    static_assert(std::tuple_size_v<decltype(Write::values)> == std::tuple_size_v<decltype(Value::values)>);

    // Writes that may wait at once, writes the cycle takes per cycle, and
    // the longest name.
    static constexpr std::size_t CAPACITY = 256;
    static constexpr std::size_t BATCH = 32;
    static constexpr std::size_t MAX_NAME = Foundation::LatestWriteInbox<Value>::MAX_NAME;

    enum class PushResult { Queued, Full, NameTooLong };

    VariableInbox();

    // Any thread. Full when every slot waits (and the name is not waiting).
    PushResult Push(Write const& write, std::uint64_t& ticket);

    // The control cycle: takes up to BATCH writes in the order they came.
    std::size_t Take() { return m_Inbox.Take(); }
    std::string_view Name(std::size_t i) const { return m_Inbox.Name(i); }
    Value const& Taken(std::size_t i) const { return m_Inbox.ValueOf(i); }
    // The control cycle, for a write it took and did not apply (before
    // MarkApplied, which publishes the verdict).
    void MarkRefused(std::size_t i)
    {
        std::uint64_t const ticket = m_Inbox.TicketOf(i);
        m_Refused[ticket % VERDICTS].store(ticket, std::memory_order_relaxed);
    }
    // The control cycle, after applying what it took.
    void MarkApplied() { m_Inbox.Release(); }
    // Every write with a ticket up to this is applied (any thread).
    std::uint64_t Applied() const { return m_Inbox.Applied(); }
    // Any thread, once Applied() has reached the ticket: whether the cycle
    // refused that write. The verdicts of the last VERDICTS tickets are
    // kept; a write replaced by a later one of its name shares that one's
    // verdict only when asked with the later ticket (it reads as applied).
    bool Refused(std::uint64_t ticket) const
    {
        return m_Refused[ticket % VERDICTS].load(std::memory_order_relaxed) == ticket;
    }

    static constexpr std::size_t VERDICTS = 4096;

private:
    Foundation::LatestWriteInbox<Value> m_Inbox;
    // The tickets of refused writes, each at its ticket modulo VERDICTS.
    std::array<std::atomic<std::uint64_t>, VERDICTS> m_Refused{};
};

} // namespace Corvane
