// The command mailbox: how the clients' writes reach the control cycle
// without the cycle taking a lock, and how the cycle applies them.
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <thread>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using namespace std::chrono_literals;
using namespace RobotMasterInternal;

namespace {

// How long a client waits for the cycle to take its command before it
// gives up and withdraws it: the cycle is stuck in one cycle.
constexpr std::chrono::seconds COMMAND_DEADLINE{5};
// Between two looks at the applied ticket.
constexpr std::chrono::microseconds COMMAND_POLL{100};

// The robot master whose working state the calling thread owns now: the
// cycle's thread during a cycle, a client's while it applies commands
// itself.
thread_local RobotMaster const* t_Owner = nullptr;

// Makes the calling thread the owner for its lifetime.
class Ownership {
public:
    explicit Ownership(RobotMaster const* master) : m_Previous(t_Owner) { t_Owner = master; }
    ~Ownership() { t_Owner = m_Previous; }
    Ownership(Ownership const&) = delete;
    Ownership& operator=(Ownership const&) = delete;

private:
    RobotMaster const* m_Previous;
};

} // namespace

bool RobotMaster::OnCycle() const { return t_Owner == this; }

void RobotMaster::BeginCycle()
{
    m_InCycle.store(true);
    m_CyclesBegun.fetch_add(1, std::memory_order_relaxed);
    if (m_DirectClients.load() != 0) {
        // A client applies commands itself, as no cycle ran for a while:
        // this cycle waits for it (the lock lends it the cycle's priority).
        std::lock_guard<Foundation::PriorityInheritanceMutex> const work(m_WorkLock);
    }
    m_CycleOwner = t_Owner;
    t_Owner = this;
}

void RobotMaster::EndCycle()
{
    t_Owner = m_CycleOwner;
    m_InCycle.store(false, std::memory_order_release);
}

bool RobotMaster::Submit(CycleCommand const& command, char const* name)
{
    if (OnCycle()) {
        ApplyCommand(command);
        return true;
    }
    // Before the first cycle, and on the thread that runs the cycles
    // between two of them, no cycle can be under way.
    if ((m_CyclesBegun.load() == 0 || Foundation::CycleThread::IsCurrent()) && ApplyDirectly(&command)) {
        return true;
    }
    Foundation::CommandMailbox<CycleCommand>::Ticket const ticket = m_Mailbox.Post(command);
    if (ticket == 0) {
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: %s refused, %d commands wait for the cycle", name,
                                    static_cast<int>(MAILBOX_SLOTS));
        return false;
    }
    return WaitForCycle(ticket, name);
}

bool RobotMaster::ApplyDirectly(CycleCommand const* command)
{
    std::lock_guard<Foundation::PriorityInheritanceMutex> const work(m_WorkLock);
    // Announced before the look at the cycle, as the cycle announces itself
    // before it looks for us: one of the two sees the other.
    m_DirectClients.fetch_add(1);
    bool const free = !m_InCycle.load();
    if (free) {
        try {
            Ownership const owner(this);
            DrainCommands();
            if (command != nullptr) {
                ApplyCommand(*command);
            }
        } catch (...) {
            m_DirectClients.fetch_sub(1);
            throw;
        }
    }
    m_DirectClients.fetch_sub(1);
    return free;
}

bool RobotMaster::WaitForCycle(Foundation::CommandMailbox<CycleCommand>::Ticket ticket, char const* name)
{
    using Clock = std::chrono::steady_clock;
    // Cycles that have not begun for this long do not run: the client
    // applies the commands itself.
    auto const stall = std::chrono::milliseconds(std::max(10, 3 * m_CycleTimeMS));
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

void RobotMaster::DrainCommands()
{
    m_Mailbox.Drain([this](CycleCommand const& command) {
        try {
            ApplyCommand(command);
        } catch (std::exception const& e) {
            ReportLoopException(e.what());
        }
    });
}

void RobotMaster::ApplyCommand(CycleCommand const& command)
{
    CycleCommand::Outcome const outcome = ApplyOp(command);
    if (command.outcome != nullptr) {
        command.outcome->store(outcome, std::memory_order_release);
    }
}

CycleCommand::Outcome RobotMaster::ApplyOp(CycleCommand const& command)
{
    using Op = CycleCommand::Op;
    switch (command.op) {
    case Op::None:
        break;
    case Op::ManualDOut:
        ApplyManualDOut(command.channel, command.value);
        break;
    case Op::SimulatedDIn:
        if (IsChannel(command.channel)) {
            m_State.digitalInputs[command.channel] = command.value;
        }
        break;
    case Op::GlobalSignal:
        if (command.channel >= 0 && command.channel < DataTypes::RobotState::GLOBAL_SIGNAL_COUNT) {
            m_State.globalSignals[command.channel] = command.value;
        }
        break;
    case Op::GripperPosition:
        return ApplyGripperPosition(command.values[0]);
    case Op::ExternalVelocities:
        for (std::size_t k = 0; k < 3; ++k) {
            float const m = static_cast<float>(m_JointMaxVelocity[6 + k]);
            m_State.jointSetPointVelocities[6 + k] = std::clamp(command.values[k], -m, m);
        }
        break;
    case Op::ResetVelocities:
        std::fill_n(m_State.jointSetPointVelocities, 9, 0.0F);
        break;
    case Op::StoreProgramVelocities:
        if (m_MainIPO.GetRunState() == Programs::IPO::RUNNING) {
            std::copy_n(m_State.jointSetPointVelocities + 6, 3, m_State.programVelocities + 6);
        }
        break;
    case Op::RestoreProgramVelocities:
        if (m_MainIPO.GetRunState() == Programs::IPO::PAUSED || m_MainIPO.IsPausing()) {
            std::copy_n(m_State.programVelocities + 6, 3, m_State.jointSetPointVelocities + 6);
            std::fill_n(m_State.programVelocities + 6, 3, 0.0F);
        }
        break;
    case Op::DOutResetOnError:
        ApplyDOutTargets(m_DOutErrorState);
        if (command.value) {
            ApplyBrake(false, false);
        }
        break;
    case Op::DOutResetOnReset:
        ApplyDOutTargets(m_DOutResetState);
        ApplyBrake(false, false);
        break;
    case Op::Brake:
        ApplyBrake(command.value, command.now);
        break;
    case Op::TakeConfig:
        TakeConfig();
        break;
    case Op::Call:
        command.call(command.argument);
        break;
    }
    return CycleCommand::Outcome::Applied;
}

} // namespace Corvane
