#pragma once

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
    ~PlanningPool();
    PlanningPool(PlanningPool const&) = delete;
    PlanningPool& operator=(PlanningPool const&) = delete;

    // The workers for a machine of `processors` processors: one fewer than
    // them (the planner's own thread is a lane too), at most 2.
    static int WorkersFor(int processors);
    // The processors this process may run on (at least 1).
    static int ProcessorsAvailable();

    int Lanes() const { return static_cast<int>(m_Threads.size()) + 1; }

    // Runs task(index, lane) for every index in [0, count), from any
    // thread. The task must not throw.
    template <typename Task> void Run(int count, Task& task) { RunErased(count, &Call<Task>, &task); }

private:
    using Caller = void (*)(void*, int, int);
    template <typename Task> static void Call(void* task, int index, int lane)
    {
        (*static_cast<Task*>(task))(index, lane);
    }
    void RunErased(int count, Caller call, void* task);
    void Work(int lane);
    // Takes and runs tasks of the current run until none is left; `lock`
    // holds m_Mutex on entry and on return.
    void Drain(std::unique_lock<std::mutex>& lock, int lane);

    // Held by the Run the workers serve; tried only, never waited for.
    std::mutex m_Serving;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    // All under m_Mutex: the run (m_Generation counts them), the next task
    // to hand out and how many have run.
    std::uint64_t m_Generation = 0;
    bool m_Stop = false;
    Caller m_Call = nullptr;
    void* m_Task = nullptr;
    int m_Count = 0;
    int m_Next = 0;
    int m_Finished = 0;
    std::vector<std::thread> m_Threads;
};

} // namespace Corvane::Motion
