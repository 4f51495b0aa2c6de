#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "robotmaster/CommandWorker.h"

namespace Corvane {

// The hardware commands of the robot master (enable, reset, referencing,
// set to zero, align) as sequences of steps that the control cycle drives
// without ever waiting:
// - a pause is a deadline the cycle checks, not a sleep;
// - a cycle step runs on the control cycle itself (it writes the working
//   state, which only the cycle touches);
// - a bus step runs on the command worker's thread (it talks to the
//   modules and may take seconds); the cycle looks for its end in later
//   cycles and goes on meanwhile.
//
// Commands run one after the other in the order they were submitted, so
// two sequences are never on the bus at once; a command submitted while
// others wait is queued behind them, up to MAX_WAITING behind the one that
// runs, then refused. A step that throws ends its command; the text goes to
// the failure callback (on the cycle) and the next command starts.
//
// The commands live in a bounded ring of slots: a submitting thread claims
// the next free slot (a compare-and-swap, no lock), moves its command in and
// publishes it; the cycle runs the command in its slot and gives the slot
// back when the command is over. So Advance takes no lock, waits for nothing,
// wakes no thread and frees nothing: a used slot's command is released by the
// submission that reuses the slot, or with the queue. Submit tells the
// command worker that work can come (see CommandWorker::Expect); a command
// submitted on the cycle itself waits for WakeWorkerIfMarked to do that.
//
// Threads: Submit, IsBusy, IsChangingSetPoints and WakeWorkerIfMarked from
// any thread; Advance and Stop from one thread at a time (the control cycle,
// the owner's destructor).
class HardwareCommandQueue {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::size_t MAX_WAITING = 16;

    struct Step {
        enum class Kind { Pause, Cycle, Bus };
        Kind kind = Kind::Pause;
        std::chrono::milliseconds pause{0};
        // Cycle: false ends the command after this step.
        std::function<bool()> onCycle;
        std::function<void()> onBus;
    };
    static Step Pause(std::chrono::milliseconds pause);
    static Step OnCycle(std::function<bool()> action);
    static Step OnBus(std::function<void()> action);

    struct Command {
        std::string name;
        std::vector<Step> steps;
        // The command rewrites the set-points (a reset, setting to zero).
        bool changesSetPoints = false;
    };

    using FailureReport = std::function<void(std::string const& command, std::string const& error)>;

    explicit HardwareCommandQueue(FailureReport failure);

    // Queues the command; false (and nothing queued) when MAX_WAITING
    // commands wait already behind the one that runs, or after Stop.
    bool Submit(Command command);
    // A command runs or waits.
    bool IsBusy() const;
    // A command that rewrites the set-points runs or waits.
    bool IsChangingSetPoints() const;
    // One control cycle at time now: takes every step that is due, up to the
    // first that has to wait (a pause, a bus step still running).
    void Advance(TimePoint now);
    // Drops the waiting commands and ends the worker (a running bus step
    // ends first). Later submissions are refused.
    void Stop();
    // A thread other than the cycle's: tells a sleeping command worker about
    // a command the cycle submitted since.
    void WakeWorkerIfMarked() { m_Worker.WakeIfMarked(); }

private:
    // The running command and MAX_WAITING behind it.
    static constexpr std::size_t SLOTS = MAX_WAITING + 1;

    struct Slot {
        // Whose turn it is: equal to a claim position p when the slot is free
        // for the submission claiming p, p + 1 once that one has published
        // its command, and p + SLOTS once the cycle is done with it.
        std::atomic<std::uint64_t> sequence{0};
        Command command;
    };

    // The oldest published command that is not over; nullptr when none.
    Command* Front();
    // Moves on to the next step of the current command.
    void Next();
    // The current command is over: its slot goes back to the submitters.
    void End();

    FailureReport m_Failure;
    std::unique_ptr<Slot[]> m_Slots;
    // Claims so far (the submitters) and commands over so far (the cycle).
    alignas(64) std::atomic<std::uint64_t> m_Head{0};
    alignas(64) std::atomic<std::uint64_t> m_Tail{0};
    std::atomic<bool> m_Stopped{false};
    std::atomic<int> m_SetPointChanges{0};
    // The current command, its step and the state of that step (cycle only).
    Command* m_Current = nullptr;
    std::size_t m_Index = 0;
    bool m_StepStarted = false;
    TimePoint m_Deadline{};
    std::string m_Error;
    // Last: its thread asks IsBusy from the start.
    CommandWorker m_Worker;
};

} // namespace Corvane
