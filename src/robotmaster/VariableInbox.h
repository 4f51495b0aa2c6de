#pragma once

#include <array>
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
    // The control cycle, after applying what it took.
    void MarkApplied() { m_Inbox.Release(); }
    // Every write with a ticket up to this is applied (any thread).
    std::uint64_t Applied() const { return m_Inbox.Applied(); }

private:
    Foundation::LatestWriteInbox<Value> m_Inbox;
};

} // namespace Corvane
