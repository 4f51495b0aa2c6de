#pragma once

// Counts the mutex locks of each thread: the header replaces
// pthread_mutex_lock, which std::mutex and std::recursive_mutex call (in the
// project's libraries as well), so include it in one source file of a test
// program only. A test reads Locks() before and after the code it checks,
// on the thread that runs that code. A try-lock does not count: it never
// waits.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace Corvane::Test {

inline thread_local long t_LockCount = 0;

// Mutex locks of the calling thread so far.
inline long Locks() { return t_LockCount; }

} // namespace Corvane::Test

extern "C" [[gnu::noinline]] int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    // The C library's, looked up on first use (the libraries' threads may
    // lock before this program's initialisers run).
    static std::atomic<Lock> next{nullptr};
    Lock lock = next.load(std::memory_order_acquire);
    if (lock == nullptr) {
        lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next.store(lock, std::memory_order_release);
    }
    ++Corvane::Test::t_LockCount;
    return lock(mutex);
}
