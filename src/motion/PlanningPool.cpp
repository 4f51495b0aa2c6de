#include "motion/PlanningPool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace Corvane::Motion {

PlanningPool::PlanningPool(int workers)
{
    for (int lane = 1; lane <= workers; ++lane) {
        m_Threads.emplace_back([this, lane] { Work(lane); });
    }
}

PlanningPool::~PlanningPool() { Stop(); }

void PlanningPool::Stop()
{
    std::lock_guard<std::mutex> const stopping(m_Stopping);
    {
        // A run under way keeps its workers until it returns.
        std::lock_guard<std::mutex> const serving(m_Serving);
        m_Joined = true;
    }
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    for (std::thread& thread : m_Threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

// A third worker planned 50 blended lines no faster than two, and short
// windows slower, on a machine of 8 processors.
int PlanningPool::WorkersFor(int processors) { return std::clamp(processors - 1, 0, 2); }

int PlanningPool::ProcessorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

void PlanningPool::RunErased(int count, Caller call, void* task, Doer alongside, void* work)
{
    std::unique_lock<std::mutex> serving(m_Serving, std::try_to_lock);
    // Without the workers (they serve another planner, are stopped, or
    // there are none) this thread runs every task itself once its own work
    // is done.
    bool const pooled = count > 0 && serving.owns_lock() && !m_Joined && !m_Threads.empty();
    std::uint32_t run = 0;
    if (pooled) {
        {
            std::lock_guard<std::mutex> const lock(m_Mutex);
            m_Call = call;
            m_Task = task;
            m_Count = count;
            ++m_Generation;
            run = static_cast<std::uint32_t>(m_Generation);
            m_Finished.store(0, std::memory_order_relaxed);
            m_Ticket.store(static_cast<std::uint64_t>(run) << 32, std::memory_order_relaxed);
        }
        m_Wake.notify_all();
    }
    std::exception_ptr failure;
    if (alongside != nullptr) {
        try {
            alongside(work);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (pooled) {
        Drain(0, run, call, task, count);
        // The tasks left run on the workers and end soon: waking from a
        // sleep takes longer than most of them. So this thread waits a
        // while awake (yielding the processor to whoever needs it), and
        // only then sleeps.
        auto const awakeUntil = std::chrono::steady_clock::now() + AWAKE_WAIT;
        while (m_Finished.load(std::memory_order_acquire) != count && std::chrono::steady_clock::now() < awakeUntil) {
            std::this_thread::yield();
        }
        if (m_Finished.load(std::memory_order_acquire) != count) {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Done.wait(lock, [this, count] { return m_Finished.load(std::memory_order_acquire) == count; });
        }
    } else {
        for (int index = 0; index < count; ++index) {
            call(task, index, 0);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void PlanningPool::Drain(int lane, std::uint32_t run, Caller call, void* task, int count)
{
    for (;;) {
        // The next task of this run; none once the run is over or another
        // has begun.
        std::uint64_t ticket = m_Ticket.load(std::memory_order_relaxed);
        do {
            if (static_cast<std::uint32_t>(ticket >> 32) != run || static_cast<int>(ticket & 0xffffffffu) >= count) {
                return;
            }
        } while (!m_Ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed));
        call(task, static_cast<int>(ticket & 0xffffffffu), lane);
        // Publishes the task's writes to the caller.
        if (m_Finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> const lock(m_Mutex);
            m_Done.notify_all();
        }
    }
}

void PlanningPool::Work(int lane)
{
    // Time-sharing whatever the creating thread ran at; lowering a policy
    // needs no privilege.
    sched_param normal{};
    normal.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    pthread_setname_np(pthread_self(), "plan-worker");

    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [&] { return m_Stop || m_Generation != seen; });
        if (m_Stop) {
            return;
        }
        seen = m_Generation;
        Caller const call = m_Call;
        void* const task = m_Task;
        int const count = m_Count;
        lock.unlock();
        Drain(lane, static_cast<std::uint32_t>(seen), call, task, count);
        lock.lock();
    }
}

} // namespace Corvane::Motion
