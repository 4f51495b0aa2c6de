#pragma once

#include <cstdint>

#include "foundation/RobotState.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/VariableInbox.h"

namespace Corvane {

// The program variables clients (CRI, Modbus, the apps) write: one policy
// for all of them. Write checks a write and queues it on the client's
// thread; Apply, on the control cycle after its steps, writes what was
// queued into the program memory, creating a missing variable while the
// memory lets clients create more, or, for a write that may not create
// one, refusing it (the verdict goes back through the inbox: Refused).
//
// Threads: Write, Applied and Refused on any thread; Apply on the cycle
// only, taking no lock and allocating nothing (a position write is put
// together in a scratch state of its own).
class ClientVariables {
public:
    using Write = RobotOperations::VariableWrite;
    using WriteResult = RobotOperations::VariableWriteResult;

    explicit ClientVariables(Programs::ProgramMemory& memory);
    ClientVariables(ClientVariables const&) = delete;
    ClientVariables& operator=(ClientVariables const&) = delete;

    // Any thread: checks the write and queues it; *ticket (when given) is
    // its ticket for Applied and Refused.
    WriteResult Queue(Write const& write, std::uint64_t* ticket);
    // Every write with a ticket up to this is applied.
    std::uint64_t Applied() const { return m_Inbox.Applied(); }
    // Once Applied() has reached the ticket: the cycle refused that write.
    bool Refused(std::uint64_t ticket) const { return m_Inbox.Refused(ticket); }

    // The cycle: applies the writes queued since its last call.
    void Apply();

private:
    Programs::ProgramMemory& m_Memory;
    VariableInbox m_Inbox;
    DataTypes::RobotState m_Scratch;
};

} // namespace Corvane
