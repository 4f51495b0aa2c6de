#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "foundation/ConsumerWake.h"

namespace Corvane {

// One thread ("command-worker") that runs the bus part of a hardware command
// (enable, reset, referencing, ...) away from the control cycle, one job at
// a time.
//
// The cycle hands a job over with Start and looks at its end with Take in
// later cycles; neither takes a lock, waits or wakes a thread: the hand-over
// is one atomic state word. The worker finds a handed job by looking for it
// every POLL_PERIOD while work can come (the predicate given at
// construction, e.g. a hardware command is queued) and sleeps without a
// timeout otherwise. Expect ends that sleep: called by a thread other than
// the cycle it wakes the worker at once; on the cycle it only marks, and
// WakeIfMarked (the main loop's pass) wakes the worker. So a job starts
// within POLL_PERIOD of Start once the worker has been told work can come.
//
// Threads: Start, Take and Stop from one thread at a time (the control cycle,
// the owner's destructor); Expect, WakeIfMarked and IsBusy from any thread.
class CommandWorker {
public:
    using Job = std::function<void()>;
    using WorkCanCome = std::function<bool()>;

    // How often the worker looks for a job while work can come.
    static constexpr std::chrono::milliseconds POLL_PERIOD{1};

    enum class Outcome {
        Idle,    // no job handed over, or its outcome was taken
        Running, // the job waits for the worker or runs
        Done,    // the job returned
        Failed,  // the job threw; Take gives the text
    };

    // workCanCome: called on the worker's thread, lock-free; an empty one
    // means work can always come (the worker then polls all the time).
    explicit CommandWorker(WorkCanCome workCanCome = {});
    ~CommandWorker();
    CommandWorker(CommandWorker const&) = delete;
    CommandWorker& operator=(CommandWorker const&) = delete;

    // Hands the job over; false (and nothing starts) while an earlier job
    // has not been taken, and after Stop.
    bool Start(Job job);
    // Done or Failed once, then Idle again; error gets the text of a failed
    // job. Running while the job waits or runs.
    Outcome Take(std::string& error);
    // A job handed over and not yet taken.
    bool IsBusy() const;
    // Work can come now: ends the worker's sleep (on the control cycle's
    // thread only marked for WakeIfMarked).
    void Expect();
    // Wakes the sleeping worker if the cycle expected work since it last
    // woke; any thread but the cycle's.
    void WakeIfMarked();
    // Waits for a handed job to end, then ends the thread. Jobs handed over
    // later are refused.
    void Stop();

private:
    enum State : int { IDLE, HANDED, RUNNING, DONE, FAILED };

    void Loop();
    bool JobHanded() const { return m_State.load(std::memory_order_acquire) == HANDED; }
    bool MayGetWork() const { return !m_WorkCanCome || m_WorkCanCome(); }

    WorkCanCome const m_WorkCanCome;
    // Written by the cycle while IDLE, read by the worker once HANDED.
    Job m_Job;
    // Written by the worker before it publishes FAILED, read by the cycle.
    std::string m_Error;
    std::atomic<int> m_State{IDLE};
    std::atomic<bool> m_Stopping{false};
    Foundation::ConsumerWake m_Wake;
    std::thread m_Thread;
};

} // namespace Corvane
