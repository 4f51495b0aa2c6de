#include "motion/PlanningPool.h"

#include <pthread.h>
#include <sched.h>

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

void PlanningPool::RunErased(int count, Caller call, void* task)
{
    if (count <= 0) {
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
