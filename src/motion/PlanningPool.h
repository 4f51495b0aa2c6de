#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane::Motion {

// Worker threads for the parts of a plan that do not depend on each other.
// Made once, where the program starts, and handed to the planners: a plan
// neither starts a thread nor allocates to use them.
//
// Run hands the tasks 0..count-1 out to the calling thread (lane 0) and the
// workers (lanes 1..Lanes()-1) and returns once every task has run; a lane
// runs one task at a time, so scratch the caller keeps per lane needs no
// lock. Whatever a task wrote is visible to the caller when Run returns.
//
// Several planners may share one pool: the workers serve one Run at a time,
// and a Run that finds them serving another runs all its tasks on its own
// thread (lane 0) rather than wait for it.
//
// The workers (named "plan-worker") run under the normal time-sharing
// policy whichever thread makes the pool, so that planning never takes the
// processor from the control cycle's real-time thread.
class PlanningPool {
public:
    // A pool of `workers` threads (none for 0 or less: Run then runs every
    // task on the calling thread).
    explicit PlanningPool(int workers);
    // Stops and joins the workers.
    ~PlanningPool();
    PlanningPool(PlanningPool const&) = delete;
    PlanningPool& operator=(PlanningPool const&) = delete;

    // The workers for a machine of `processors` processors: one fewer than
    // them (the planner's own thread is a lane too), at most 2.
    static int WorkersFor(int processors);
    // The processors this process may run on (at least 1).
    static int ProcessorsAvailable();

    int Lanes() const { return static_cast<int>(m_Threads.size()) + 1; }

    // As the process ends: waits for the run the workers serve, then stops
    // and joins them. Later runs run every task on their calling thread.
    // Idempotent, from any thread but a task's.
    void Stop();

    // Runs task(index, lane) for every index in [0, count), from any
    // thread. The task must not throw.
    template <typename Task> void Run(int count, Task& task) { RunErased(count, &Call<Task>, &task, nullptr, nullptr); }

    // The same, but the calling thread first runs alongside() while the
    // workers start on the tasks, then takes what is left of them: work of
    // its own that the tasks neither read nor write hides the workers'
    // waking. Where the workers serve another run (or there are none),
    // alongside() runs first and then every task. What alongside() throws
    // is thrown once every task has run.
    template <typename Task, typename Work> void RunAlongside(int count, Task& task, Work& alongside)
    {
        RunErased(count, &Call<Task>, &task, &Do<Work>, &alongside);
    }

private:
    // How long the calling thread, out of tasks, waits awake for those
    // still running on the workers before it sleeps (see RunErased).
    static constexpr std::chrono::microseconds AWAKE_WAIT{50};

    using Caller = void (*)(void*, int, int);
    using Doer = void (*)(void*);
    template <typename Task> static void Call(void* task, int index, int lane)
    {
        (*static_cast<Task*>(task))(index, lane);
    }
    template <typename Work> static void Do(void* work) { (*static_cast<Work*>(work))(); }
    void RunErased(int count, Caller call, void* task, Doer alongside, void* work);
    void Work(int lane);
    // Takes and runs tasks of run `run` until none is left. Tasks are
    // handed out without a lock, so that lanes finishing short tasks at
    // once never sleep on each other.
    void Drain(int lane, std::uint32_t run, Caller call, void* task, int count);

    // Held by the Run the workers serve; tried only, never waited for.
    std::mutex m_Serving;
    // Guards the run's description below and the workers' sleep.
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    // Under m_Mutex: the runs so far, and the current one's tasks.
    std::uint64_t m_Generation = 0;
    bool m_Stop = false;
    Caller m_Call = nullptr;
    void* m_Task = nullptr;
    int m_Count = 0;
    // The run (low 32 bits of m_Generation, high half) and its next task
    // (low half): a worker still looking at an earlier run takes nothing
    // of a later one.
    std::atomic<std::uint64_t> m_Ticket{0};
    // Tasks of the current run that have run.
    std::atomic<int> m_Finished{0};
    std::vector<std::thread> m_Threads;
    // Set by Stop under m_Serving: no run hands tasks to the workers after.
    bool m_Joined = false;
    // Serialises Stop with itself (the destructor's included).
    std::mutex m_Stopping;
};

} // namespace Corvane::Motion
