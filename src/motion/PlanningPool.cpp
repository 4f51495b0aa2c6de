#include "motion/PlanningPool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace Corvane::Motion {

PlanningPool::PlanningPool(int workers)
{
    for (int lane = 1; lane <= workers; ++lane) {
        m_Threads.emplace_back([this, lane] { Work(lane); });
    }
}

PlanningPool::~PlanningPool()
{
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    for (std::thread& thread : m_Threads) {
        thread.join();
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

void PlanningPool::RunErased(int count, Caller call, void* task)
{
    if (count <= 0) {
        return;
    }
    std::unique_lock<std::mutex> serving(m_Serving, std::try_to_lock);
    if (!serving.owns_lock() || m_Threads.empty()) {
        // The workers serve another planner (or there are none).
        for (int index = 0; index < count; ++index) {
            call(task, index, 0);
        }
        return;
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Call = call;
    m_Task = task;
    m_Count = count;
    m_Next = 0;
    m_Finished = 0;
    ++m_Generation;
    if (!m_Threads.empty()) {
        m_Wake.notify_all();
    }
    Drain(lock, 0);
    m_Done.wait(lock, [this] { return m_Finished == m_Count; });
    // A worker waking late finds nothing to take.
    m_Count = 0;
    m_Next = 0;
    m_Call = nullptr;
    m_Task = nullptr;
}

void PlanningPool::Drain(std::unique_lock<std::mutex>& lock, int lane)
{
    while (m_Next < m_Count) {
        int const index = m_Next++;
        Caller const call = m_Call;
        void* const task = m_Task;
        lock.unlock();
        call(task, index, lane);
        lock.lock();
        if (++m_Finished == m_Count) {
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
        Drain(lock, lane);
    }
}

} // namespace Corvane::Motion
