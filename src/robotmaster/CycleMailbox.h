#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>

#include "foundation/CommandMailbox.h"
#include "foundation/PriorityInheritanceMutex.h"
#include "robotmaster/CycleAccess.h"
#include "robotmaster/CycleCommand.h"

namespace Corvane {

// The clients' way into the control cycle. The working state belongs to
// one thread at a time: the cycle's during a cycle (BeginCycle to
// EndCycle), else a client's that applies commands itself. Client threads
// hand their writes to it as CycleCommand records:
// - Submit posts the record; the cycle applies it where it begins (Drain)
//   and the client, polling on its own thread, returns once it was applied.
//   The cycle takes no lock, allocates nothing and wakes no one for it.
// - On the cycle (OnCycle) a record is applied at once; so it is on the
//   thread that runs the cycles between two of them, and before the first
//   cycle, when no cycle can be under way.
// - When no cycle begins for the stall time (three periods, 10 ms at least)
//   the waiting client applies the waiting records and its own itself:
//   under the work lock, which serialises such clients, and only after it
//   made sure no cycle is under way. A cycle that begins meanwhile waits
//   for that client on the lock, which lends the client the cycle's
//   priority; while cycles run no client does this and the cycle takes no
//   lock.
// - A client whose record no cycle takes within five seconds although no
//   stall let it apply the record itself (the cycle is stuck within one
//   cycle) withdraws it: logged, Submit answers false.
class CycleMailbox final : public CycleAccess {
public:
    static constexpr std::size_t SLOTS = 256;
    // How long no cycle begins before a waiting client applies the records
    // itself: three periods, 10 ms at least.
    static constexpr std::chrono::milliseconds StallTime(int cycleTimeMS)
    {
        return std::chrono::milliseconds(std::max(10, 3 * cycleTimeMS));
    }

    // Who applies the records, handed in at construction: apply carries out
    // one record (Op::Call included: RunOnCycle's) on the thread that owns
    // the working state and may throw; report is told what a waiting record
    // threw while the records were drained (the others are applied all the
    // same).
    struct Applier {
        void* owner = nullptr;
        void (*apply)(void* owner, CycleCommand const& command) = nullptr;
        void (*report)(void* owner, char const* what) = nullptr;
    };

    // cycleTimeMS: the cycle's period, read while a client waits.
    CycleMailbox(Applier applier, int const& cycleTimeMS);
    CycleMailbox(CycleMailbox const&) = delete;
    CycleMailbox& operator=(CycleMailbox const&) = delete;

    // The calling thread owns the working state now: the cycle between
    // BeginCycle and EndCycle, or a client applying records itself.
    bool OnCycle() const override;

    // The cycle's first and last step: the cycle announces itself (and
    // waits for a client that applies records itself), and ends.
    void BeginCycle();
    void EndCycle();
    // On the cycle: applies every waiting record, oldest first, with
    // apply(CycleCommand const&), called directly; a record that throws is
    // reported, the others are applied.
    template <typename Apply> void Drain(Apply&& apply);

    // Hands the record to the cycle and returns once it was applied (see
    // above); false (logged) when it could not be: the mailbox full, or the
    // cycle stuck.
    bool Submit(CycleCommand const& command, char const* name);
    // Submit for a record its applier may refuse: the outcome the applier
    // stored, or Pending when the record was not taken (Submit's false).
    CycleCommand::Outcome SubmitForOutcome(CycleCommand command, char const* name);
    // Why a record was not taken, for the client's refusal: the mailbox was
    // full, or the cycle did not end a cycle in time (logged here).
    static constexpr char const* NOT_TAKEN = "the control cycle takes no more commands now";
    // Runs action() on the cycle (or as Submit applies a record) and
    // returns after it; an exception of action is thrown again here.
    template <typename Action> bool RunOnCycle(char const* name, Action&& action);
    // The same for the parts, which hand over a plain call.
    bool RunOnCycle(char const* name, void (*call)(void*), void* argument) override;

    // The construction's hold of the hardware is released once, however
    // often the set-up runs: true for the call that releases it.
    bool ReleaseConstructionHold() { return !m_ConstructionHoldReleased.exchange(true); }

    // Held by another thread, no client applies records itself: only a
    // cycle takes them (for tests that need the cycle to be the one).
    Foundation::PriorityInheritanceMutex& WorkLock() { return m_WorkLock; }
    // Records posted so far.
    std::uint64_t Posted() const { return m_Mailbox.Posted(); }

private:
    using Ticket = Foundation::CommandMailbox<CycleCommand>::Ticket;

    // Applies the waiting records and then command (when set) on the
    // calling thread; false, with nothing applied, while a cycle is under way.
    bool ApplyDirectly(CycleCommand const* command);
    // Drain's part for the records that wait, apart from the cycle's path.
    template <typename Apply> [[gnu::noinline]] void DrainWaiting(Apply& apply);
    bool WaitForCycle(Ticket ticket, char const* name);

    Applier const m_Applier;
    int const& m_CycleTimeMS;
    // Serialises the clients that apply records themselves while no cycle
    // runs; the cycle takes it only to wait for such a client.
    Foundation::PriorityInheritanceMutex m_WorkLock{Foundation::PriorityInheritanceMutex::Kind::Recursive};
    Foundation::CommandMailbox<CycleCommand> m_Mailbox{SLOTS};
    // A cycle is under way (from BeginCycle to EndCycle).
    std::atomic<bool> m_InCycle{false};
    // Clients about to apply records themselves (under m_WorkLock).
    std::atomic<int> m_DirectClients{0};
    // Cycles begun so far: a client sees whether cycles run.
    std::atomic<std::uint64_t> m_CyclesBegun{0};
    // The owner of the cycle's thread before the cycle began (cycle only).
    CycleMailbox const* m_CycleOwner = nullptr;
    std::atomic<bool> m_ConstructionHoldReleased{false};
};

template <typename Apply> void CycleMailbox::Drain(Apply&& apply)
{
    // Most cycles find none waiting: they make no call for it.
    if (m_Mailbox.Posted() != m_Mailbox.Applied()) {
        DrainWaiting(apply);
    }
}

template <typename Apply> void CycleMailbox::DrainWaiting(Apply& apply)
{
    m_Mailbox.Drain([this, &apply](CycleCommand const& command) {
        try {
            apply(command);
        } catch (std::exception const& e) {
            m_Applier.report(m_Applier.owner, e.what());
        }
    });
}

template <typename Action> bool CycleMailbox::RunOnCycle(char const* name, Action&& action)
{
    if (OnCycle()) {
        action();
        return true;
    }
    using Stored = std::remove_reference_t<Action>;
    struct Context {
        Stored* action;
        std::exception_ptr error;
    } context{&action, nullptr};
    CycleCommand command;
    command.op = CycleCommand::Op::Call;
    command.call = [](void* argument) {
        auto* const c = static_cast<Context*>(argument);
        try {
            (*c->action)();
        } catch (...) {
            c->error = std::current_exception();
        }
    };
    command.argument = &context;
    bool const applied = Submit(command, name);
    if (context.error) {
        std::rethrow_exception(context.error);
    }
    return applied;
}

} // namespace Corvane
