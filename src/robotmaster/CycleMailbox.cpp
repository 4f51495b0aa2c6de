#include "robotmaster/CycleMailbox.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"

namespace Corvane {

namespace {

// How long a client waits for the cycle to take its record before it
// gives up and withdraws it: the cycle is stuck in one cycle.
constexpr std::chrono::seconds COMMAND_DEADLINE{5};
// Between two looks at the applied ticket.
constexpr std::chrono::microseconds COMMAND_POLL{100};

// The mailbox whose working state the calling thread owns now: the cycle's
// thread during a cycle, a client's while it applies records itself.
thread_local CycleMailbox const* t_Owner = nullptr;

// Makes the calling thread the owner for its lifetime.
class Ownership {
public:
    explicit Ownership(CycleMailbox const* mailbox) : m_Previous(t_Owner) { t_Owner = mailbox; }
    ~Ownership() { t_Owner = m_Previous; }
    Ownership(Ownership const&) = delete;
    Ownership& operator=(Ownership const&) = delete;

private:
    CycleMailbox const* m_Previous;
};

} // namespace

CycleMailbox::CycleMailbox(Applier applier, int const& cycleTimeMS) : m_Applier(applier), m_CycleTimeMS(cycleTimeMS) {}

bool CycleMailbox::OnCycle() const { return t_Owner == this; }

bool CycleMailbox::RunOnCycle(char const* name, void (*call)(void*), void* argument)
{
    return RunOnCycle(name, [call, argument] { call(argument); });
}

void CycleMailbox::BeginCycle()
{
    m_InCycle.store(true);
    m_CyclesBegun.fetch_add(1, std::memory_order_relaxed);
    if (m_DirectClients.load() != 0) {
        // A client applies records itself, as no cycle ran for a while:
        // this cycle waits for it (the lock lends it the cycle's priority).
        std::lock_guard<Foundation::PriorityInheritanceMutex> const work(m_WorkLock);
    }
    m_CycleOwner = t_Owner;
    t_Owner = this;
}

void CycleMailbox::EndCycle()
{
    t_Owner = m_CycleOwner;
    m_InCycle.store(false, std::memory_order_release);
}

CycleCommand::Outcome CycleMailbox::SubmitForOutcome(CycleCommand command, char const* name)
{
    using Outcome = CycleCommand::Outcome;
    // Written by whoever applies the record, before it counts as applied;
    // untouched when it was not taken.
    std::atomic<Outcome> outcome{Outcome::Pending};
    command.outcome = &outcome;
    return Submit(command, name) ? outcome.load(std::memory_order_acquire) : Outcome::Pending;
}

bool CycleMailbox::Submit(CycleCommand const& command, char const* name)
{
    if (OnCycle()) {
        m_Applier.apply(m_Applier.owner, command);
        return true;
    }
    // Before the first cycle, and on the thread that runs the cycles
    // between two of them, no cycle can be under way.
    if ((m_CyclesBegun.load() == 0 || Foundation::CycleThread::IsCurrent()) && ApplyDirectly(&command)) {
        return true;
    }
    Ticket const ticket = m_Mailbox.Post(command);
    if (ticket == 0) {
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: %s refused, %d commands wait for the cycle", name,
                                    static_cast<int>(SLOTS));
        return false;
    }
    return WaitForCycle(ticket, name);
}

bool CycleMailbox::ApplyDirectly(CycleCommand const* command)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const work(m_WorkLock);
    // Announced before the look at the cycle, as the cycle announces itself
    // before it looks for us: one of the two sees the other.
    m_DirectClients.fetch_add(1);
    bool const free = !m_InCycle.load();
    if (free) {
        try {
            Ownership const owner(this);
            Drain([this](CycleCommand const& waiting) { m_Applier.apply(m_Applier.owner, waiting); });
            if (command != nullptr) {
                m_Applier.apply(m_Applier.owner, *command);
            }
        } catch (...) {
            m_DirectClients.fetch_sub(1);
            throw;
        }
    }
    m_DirectClients.fetch_sub(1);
    return free;
}

bool CycleMailbox::WaitForCycle(Ticket ticket, char const* name)
{
    using Clock = std::chrono::steady_clock;
    // Cycles that have not begun for this long do not run: the client
    // applies the records itself.
    auto const stall = StallTime(m_CycleTimeMS);
    Clock::time_point const deadline = Clock::now() + COMMAND_DEADLINE;
    std::uint64_t cycles = m_CyclesBegun.load();
    Clock::time_point lastCycle = Clock::now();
    while (!m_Mailbox.IsApplied(ticket)) {
        Clock::time_point const now = Clock::now();
        std::uint64_t const begun = m_CyclesBegun.load();
        if (begun != cycles) {
            cycles = begun;
            lastCycle = now;
        } else if (now - lastCycle >= stall && ApplyDirectly(nullptr)) {
            continue;
        }
        if (now >= deadline && m_Mailbox.Cancel(ticket)) {
            Log::instance().addInternal(Logging::ERROR, "RobotMaster: %s not applied, the control cycle does not end",
                                        name);
            return false;
        }
        std::this_thread::sleep_for(COMMAND_POLL);
    }
    return true;
}

} // namespace Corvane
