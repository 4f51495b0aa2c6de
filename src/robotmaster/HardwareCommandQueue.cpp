/*
 * Runs queued commands step by step from the control cycle. Submit claims a position, fills that
 * slot and publishes it; Advance fetches the oldest published command through Front, works through
 * its steps and hands the slot back in End. Each slot's sequence number decides whose turn it is,
 * so the command itself needs no lock. Stop must not run at the same time as Advance, as both move
 * the current command and the tail.
 */
#include "robotmaster/HardwareCommandQueue.h"

#include <exception>
#include <utility>

namespace Corvane {

namespace {

// Steps one cycle takes at most (a command's cycle steps and its ends);
// a queue of commands without pauses spreads over several cycles.
constexpr int MAX_STEPS_PER_CYCLE = 32;

} // namespace

HardwareCommandQueue::Step HardwareCommandQueue::Pause(std::chrono::milliseconds pause)
{
    Step step;
    step.kind = Step::Kind::Pause;
    step.pause = pause;
    return step;
}

HardwareCommandQueue::Step HardwareCommandQueue::OnCycle(std::function<bool()> action)
{
    Step step;
    step.kind = Step::Kind::Cycle;
    step.onCycle = std::move(action);
    return step;
}

HardwareCommandQueue::Step HardwareCommandQueue::OnBus(std::function<void()> action)
{
    Step step;
    step.kind = Step::Kind::Bus;
    step.onBus = std::move(action);
    return step;
}

// The worker's thread may call IsBusy before the loop below has run; that is harmless because
// IsBusy reads only the counters and the stop flag, not the slots.
HardwareCommandQueue::HardwareCommandQueue(FailureReport failure)
    : m_Failure(std::move(failure)), m_Slots(std::make_unique<Slot[]>(SLOTS)), m_Worker([this] { return IsBusy(); })
{
    for (std::size_t i = 0; i < SLOTS; ++i) {
        // Slot i is free for position i, the first claim that maps to it.
        m_Slots[i].sequence.store(i, std::memory_order_relaxed);
    }
}

bool HardwareCommandQueue::Submit(Command command)
{
    if (m_Stopped.load(std::memory_order_acquire)) {
        return false;
    }
    std::uint64_t position = m_Head.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    while (slot == nullptr) {
        Slot& candidate = m_Slots[position % SLOTS];
        // Acquire: the cycle is done with a slot it gave back.
        std::uint64_t const sequence = candidate.sequence.load(std::memory_order_acquire);
        // The signed difference tells the cases apart. With 17 slots, position 17 maps to slot 0:
        // if command 0 is still there, the sequence is 1 and the lead is -16, so the queue is
        // full; once it is given back, the sequence is 17 and the lead is 0.
        auto const lead = static_cast<std::int64_t>(sequence - position);
        if (lead == 0) {
            // On failure the exchange puts the current head into position, so the loop goes on
            // with a fresh slot.
            if (m_Head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot = &candidate;
            }
        } else if (lead < 0) {
            // The slot still holds a command of one round earlier: full.
            return false;
        } else {
            // Another submission claimed this position first.
            position = m_Head.load(std::memory_order_relaxed);
        }
    }
    // Counted before the command is published, so the decrement in End can't come ahead of it.
    if (command.changesSetPoints) {
        ++m_SetPointChanges;
    }
    // Releases the command that used the slot before, on this thread.
    slot->command = std::move(command);
    // The release pairs with the acquire in Front: a cycle that sees position + 1 also sees the
    // whole command.
    slot->sequence.store(position + 1, std::memory_order_release);
    m_Worker.Expect();
    return true;
}

bool HardwareCommandQueue::IsBusy() const
{
    // The head moves at the claim, so a command that is claimed but not yet published already
    // counts as busy.
    return m_Tail.load(std::memory_order_acquire) != m_Head.load(std::memory_order_acquire) &&
        !m_Stopped.load(std::memory_order_acquire);
}

bool HardwareCommandQueue::IsChangingSetPoints() const { return m_SetPointChanges.load() > 0; }

HardwareCommandQueue::Command* HardwareCommandQueue::Front()
{
    std::uint64_t const position = m_Tail.load(std::memory_order_relaxed);
    Slot& slot = m_Slots[position % SLOTS];
    // Acquire: the submission filled the slot before it published it.
    if (slot.sequence.load(std::memory_order_acquire) != position + 1) {
        return nullptr;
    }
    return &slot.command;
}

void HardwareCommandQueue::Advance(TimePoint now)
{
    if (m_Stopped.load(std::memory_order_relaxed)) {
        return;
    }
    // Ending a command takes a turn too: one with three cycle steps that all return true needs
    // four, so at most eight of them finish in one cycle.
    for (int taken = 0; taken < MAX_STEPS_PER_CYCLE; ++taken) {
        if (m_Current == nullptr) {
            m_Current = Front();
            if (m_Current == nullptr) {
                return;
            }
            m_Index = 0;
            m_StepStarted = false;
        }
        if (m_Index >= m_Current->steps.size()) {
            End();
            continue;
        }
        Step& step = m_Current->steps[m_Index];
        switch (step.kind) {
        case Step::Kind::Pause:
            if (!m_StepStarted) {
                m_StepStarted = true;
                // Counted from the cycle that first reaches the pause; a pause of 0 is over in
                // that same cycle.
                m_Deadline = now + step.pause;
            }
            if (now < m_Deadline) {
                return;
            }
            Next();
            break;
        case Step::Kind::Cycle: {
            // Stays false when the step throws, so a failed step ends the command just as a
            // returned false does.
            bool goOn = false;
            try {
                goOn = step.onCycle();
            } catch (std::exception const& e) {
                m_Failure(m_Current->name, e.what());
            } catch (...) {
                m_Failure(m_Current->name, "unknown exception");
            }
            if (goOn) {
                Next();
            } else {
                End();
            }
            break;
        }
        case Step::Kind::Bus:
            if (!m_StepStarted) {
                // The action is moved out of the step, so m_StepStarted has to keep later cycles
                // from starting it again.
                if (!m_Worker.Start(std::move(step.onBus))) {
                    m_Failure(m_Current->name, "the command worker has stopped");
                    End();
                    break;
                }
                m_StepStarted = true;
                // The outcome is first asked for in the next cycle, however short the action is.
                return;
            }
            switch (m_Worker.Take(m_Error)) {
            case CommandWorker::Outcome::Running:
                return;
            case CommandWorker::Outcome::Failed:
                m_Failure(m_Current->name, m_Error);
                End();
                break;
            case CommandWorker::Outcome::Done:
            case CommandWorker::Outcome::Idle:
                Next();
                break;
            }
            break;
        }
    }
}

void HardwareCommandQueue::Next()
{
    ++m_Index;
    m_StepStarted = false;
}

void HardwareCommandQueue::End()
{
    if (m_Current != nullptr) {
        if (m_Current->changesSetPoints) {
            --m_SetPointChanges;
        }
        // The command stays in its slot until a submission reuses it: the
        // cycle frees nothing.
        std::uint64_t const position = m_Tail.load(std::memory_order_relaxed);
        // The next position that maps to this slot: position 3 leaves 20, and 20 % 17 is 3. The
        // command must not be touched after this store, as a submission may overwrite it at once;
        // hence changesSetPoints is read before it.
        m_Slots[position % SLOTS].sequence.store(position + SLOTS, std::memory_order_release);
        m_Tail.store(position + 1, std::memory_order_release);
    }
    m_Current = nullptr;
    m_Index = 0;
    m_StepStarted = false;
}

void HardwareCommandQueue::Stop()
{
    // Set before the worker is stopped, so that IsBusy already answers false and new submissions
    // are refused while a running bus step ends.
    m_Stopped.store(true, std::memory_order_release);
    m_Worker.Stop();
    // The running command and the waiting ones are dropped.
    End();
    // End moves the tail on, so Front finds the next waiting command each time, until none is
    // published.
    while ((m_Current = Front()) != nullptr) {
        End();
    }
    m_SetPointChanges = 0;
}

} // namespace Corvane
