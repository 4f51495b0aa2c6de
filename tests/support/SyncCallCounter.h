#pragma once

// Counts, per thread, the calls that lock, signal or wait: the header
// replaces pthread_mutex_lock, pthread_mutex_trylock, pthread_rwlock_rdlock,
// pthread_rwlock_wrlock (std::mutex, std::recursive_mutex and
// std::shared_mutex lock through them), pthread_cond_signal,
// pthread_cond_broadcast and syscall (futex calls counted) with counting
// ones that hand on to the next definition (the C library's, or a
// sanitizer's). A definition in the program takes the place of the C
// library's for the program and for every shared library it loads, so the
// counts hold whether the project's libraries are linked statically or
// shared. Include it in one source file of a test program only; a test reads
// the counts before and after the code it checks, on the thread that runs
// that code.

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstddef>
#include <cstdlib>

namespace Corvane::Test {

inline thread_local long t_LockCalls = 0;
inline thread_local long t_SignalCalls = 0;
inline thread_local long t_FutexCalls = 0;

// Of the calling thread so far: mutex and read-write lock acquisitions
// (tries included), condition variable signals and broadcasts, and futex
// system calls.
inline long LockCalls() { return t_LockCalls; }
inline long SignalCalls() { return t_SignalCalls; }
inline long FutexCalls() { return t_FutexCalls; }

// Of the calling thread: acquisitions (tries included) of the mutexes
// WatchLocks named last (at most MAX_WATCHED; a mutex object's address is
// that of its pthread mutex).
inline constexpr std::size_t MAX_WATCHED = 12;
inline thread_local void const* t_WatchedLocks[MAX_WATCHED] = {};
inline thread_local long t_WatchedLockCalls = 0;
template <typename Locks> void WatchLocks(Locks const& locks)
{
    std::size_t n = 0;
    for (void const* lock : locks) {
        if (n < MAX_WATCHED) {
            t_WatchedLocks[n++] = lock;
        }
    }
    for (; n < MAX_WATCHED; ++n) {
        t_WatchedLocks[n] = nullptr;
    }
}
inline long WatchedLockCalls() { return t_WatchedLockCalls; }
// Of the calling thread: acquisitions of the watched mutexes that wait
// (pthread_mutex_lock), tries left out.
inline thread_local long t_WatchedWaitingLockCalls = 0;
inline long WatchedWaitingLockCalls() { return t_WatchedWaitingLockCalls; }
inline void CountIfWatched(void const* mutex)
{
    for (void const* watched : t_WatchedLocks) {
        if (watched != nullptr && watched == mutex) {
            ++t_WatchedLockCalls;
        }
    }
}
// The same for the watched mutex at `index` of those WatchLocks named.
inline thread_local long t_WatchedWaitingLockCallsAt[MAX_WATCHED] = {};
inline long WatchedWaitingLockCalls(std::size_t index)
{
    return index < MAX_WATCHED ? t_WatchedWaitingLockCallsAt[index] : 0;
}
inline void CountWaitingIfWatched(void const* mutex)
{
    for (std::size_t i = 0; i < MAX_WATCHED; ++i) {
        if (t_WatchedLocks[i] != nullptr && t_WatchedLocks[i] == mutex) {
            ++t_WatchedWaitingLockCalls;
            ++t_WatchedWaitingLockCallsAt[i];
        }
    }
}

namespace SyncCallDetail {

// The definition after this program's: looked up on first use (the lookup
// itself locks nothing through these names), the same for every thread.
template <typename Function> Function* Next(std::atomic<Function*>& cache, char const* name)
{
    Function* next = cache.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
        if (next == nullptr) {
            std::fprintf(stderr, "no next definition of %s\n", name);
            std::abort();
        }
        cache.store(next, std::memory_order_release);
    }
    return next;
}

using MutexCall = int(pthread_mutex_t*);
using RwlockCall = int(pthread_rwlock_t*);
using CondCall = int(pthread_cond_t*);
using SyscallCall = long(long, long, long, long, long, long, long);
inline std::atomic<MutexCall*> g_MutexLock{nullptr};
inline std::atomic<MutexCall*> g_MutexTrylock{nullptr};
inline std::atomic<RwlockCall*> g_RwlockRdlock{nullptr};
inline std::atomic<RwlockCall*> g_RwlockWrlock{nullptr};
inline std::atomic<CondCall*> g_CondSignal{nullptr};
inline std::atomic<CondCall*> g_CondBroadcast{nullptr};
inline std::atomic<SyscallCall*> g_Syscall{nullptr};

} // namespace SyncCallDetail
} // namespace Corvane::Test

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using namespace Corvane::Test;
    ++t_LockCalls;
    CountIfWatched(mutex);
    CountWaitingIfWatched(mutex);
    return SyncCallDetail::Next(SyncCallDetail::g_MutexLock, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    using namespace Corvane::Test;
    ++t_LockCalls;
    CountIfWatched(mutex);
    return SyncCallDetail::Next(SyncCallDetail::g_MutexTrylock, "pthread_mutex_trylock")(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    using namespace Corvane::Test;
    ++t_LockCalls;
    return SyncCallDetail::Next(SyncCallDetail::g_RwlockRdlock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    using namespace Corvane::Test;
    ++t_LockCalls;
    return SyncCallDetail::Next(SyncCallDetail::g_RwlockWrlock, "pthread_rwlock_wrlock")(lock);
}
int pthread_cond_signal(pthread_cond_t* condition)
{
    using namespace Corvane::Test;
    ++t_SignalCalls;
    return SyncCallDetail::Next(SyncCallDetail::g_CondSignal, "pthread_cond_signal")(condition);
}
int pthread_cond_broadcast(pthread_cond_t* condition)
{
    using namespace Corvane::Test;
    ++t_SignalCalls;
    return SyncCallDetail::Next(SyncCallDetail::g_CondBroadcast, "pthread_cond_broadcast")(condition);
}
long syscall(long number, ...)
{
    using namespace Corvane::Test;
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& argument : a) {
        argument = va_arg(arguments, long);
    }
    va_end(arguments);
    if (number == SYS_futex) {
        ++t_FutexCalls;
    }
    return SyncCallDetail::Next(SyncCallDetail::g_Syscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}
