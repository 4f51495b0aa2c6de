#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
// others wait is queued behind them, up to MAX_WAITING, then refused.
// A step that throws ends its command; the text goes to the failure
// callback (on the cycle) and the next command starts.
//
// Threads: Submit and IsBusy from any thread; Advance and Stop from one thread
// at a time (the control cycle, the owner's destructor).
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
    // commands wait already or after Stop.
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

private:
    // Moves on to the next step of the current command.
    void Next();
    // The current command is over.
    void End();

    FailureReport m_Failure;
    CommandWorker m_Worker;
    mutable std::mutex m_Lock;
    std::deque<Command> m_Waiting;
    bool m_Stopped = false;
    std::atomic<bool> m_Busy{false};
    std::atomic<int> m_SetPointChanges{0};
    // The current command, its step and the state of that step (cycle only).
    std::optional<Command> m_Current;
    std::size_t m_Index = 0;
    bool m_StepStarted = false;
    TimePoint m_Deadline{};
    std::string m_Error;
};

} // namespace Corvane
