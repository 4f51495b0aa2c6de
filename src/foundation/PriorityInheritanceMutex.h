#pragma once

#include <pthread.h>

namespace Corvane::Foundation {

// A mutex that lends the priority of its waiters to its holder
// (PTHREAD_PRIO_INHERIT). For data the real-time control cycle shares with
// client threads: a client preempted by other work while it holds the lock
// runs on at the cycle's priority until it lets go, so the cycle waits only
// for the critical section itself, never for the scheduler.
//
// Meets Lockable: usable with std::lock_guard, std::unique_lock and
// std::condition_variable_any.
class PriorityInheritanceMutex {
public:
    // Recursive: the holder may lock it again (and unlocks as often), as
    // with std::recursive_mutex.
    enum class Kind { Plain, Recursive };

    explicit PriorityInheritanceMutex(Kind kind = Kind::Plain);
    ~PriorityInheritanceMutex();
    PriorityInheritanceMutex(PriorityInheritanceMutex const&) = delete;
    PriorityInheritanceMutex& operator=(PriorityInheritanceMutex const&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t m_Mutex;
};

} // namespace Corvane::Foundation
