/*
 * Checks priority inheritance with real threads: one ordinary thread holds the lock, a SCHED_FIFO
 * thread blocks on it, and the main thread reads the holder's priority from /proc. Atomic flags
 * lead the holder through its steps, so that each check runs while the lock is in a known state.
 * The same test runs for the plain and the recursive kind, and is skipped where real-time
 * scheduling is not permitted.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/PriorityInheritanceMutex.h"
#include "support/WaitUntil.h"

using Corvane::Foundation::PriorityInheritanceMutex;
using Corvane::Test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// The priority the scheduler runs thread `tid` at now, as /proc shows it:
// 20 for an ordinary thread at nice 0, below 0 for a real-time one.
int EffectivePriority(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself contain spaces or a closing one, so the
    // split starts after the last parenthesis and the space behind it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // The first field read is the third of the line, the state; after sixteen reads field holds
    // number 18, the priority.
    for (int i = 0; i <= 15 && fields >> field; ++i) {
    }
    return std::stoi(field);
}

} // namespace

class PriorityInheritanceMutexConcurrencyTest : public ::testing::TestWithParam<PriorityInheritanceMutex::Kind> {};

namespace {

// An ordinary thread holding the lock runs at the priority of a real-time
// thread waiting for it, until it lets go; meanwhile nobody else gets it.
// A recursive one is held twice and must be let go of twice.
TEST_P(PriorityInheritanceMutexConcurrencyTest, AHolderRunsAtItsRealTimeWaitersPriorityUntilItLetsGo)
{
    bool const recursive = GetParam() == PriorityInheritanceMutex::Kind::Recursive;
    PriorityInheritanceMutex mutex(GetParam());
    std::atomic<pid_t> holderTid{0};
    std::atomic<bool> release{false};
    std::atomic<bool> halfReleased{false};
    std::atomic<bool> finish{false};
    std::thread holder([&] {
        std::unique_lock<PriorityInheritanceMutex> outer(mutex);
        // Deferred, because a second lock by the same thread would block a plain mutex forever.
        std::unique_lock<PriorityInheritanceMutex> inner(mutex, std::defer_lock);
        if (recursive) {
            inner.lock();
        }
        // Published only once the lock is fully taken, so a nonzero id tells the main thread that
        // the mutex is held.
        holderTid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        if (recursive) {
            inner.unlock();
        }
        // Set for the plain kind too, although that one still holds its only lock until outer goes
        // out of scope.
        halfReleased = true;
        while (!finish) {
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return holderTid.load() != 0; }));
    pid_t const tid = holderTid;
    int const ordinary = EffectivePriority(tid);
    EXPECT_FALSE(mutex.try_lock());

    enum class Waiter { Starting, NoRealTime, Waiting, Locked };
    std::atomic<Waiter> waiter{Waiter::Starting};
    std::thread realTime([&] {
        sched_param param{};
        param.sched_priority = 1;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
            waiter = Waiter::NoRealTime;
            return;
        }
        // Set before the lock call, so it does not prove that the thread is blocked yet. That is
        // why the priority is polled below.
        waiter = Waiter::Waiting;
        std::lock_guard<PriorityInheritanceMutex> const lock(mutex);
        waiter = Waiter::Locked;
    });
    EXPECT_TRUE(WaitUntil([&] { return waiter.load() != Waiter::Starting; }));
    if (waiter == Waiter::NoRealTime) {
        // Both flags must be set before the joins, or the holder would loop on and holder.join()
        // would never return.
        release = true;
        finish = true;
        realTime.join();
        holder.join();
        GTEST_SKIP() << "no permission for real-time scheduling here";
    }
    EXPECT_TRUE(WaitUntil([&] { return EffectivePriority(tid) < 0; }))
        << "priority " << EffectivePriority(tid) << ", " << ordinary << " before";
    EXPECT_NE(waiter.load(), Waiter::Locked);

    // Let go of once: a recursive one is still held, and still lent to.
    release = true;
    EXPECT_TRUE(WaitUntil([&] { return halfReleased.load(); }));
    if (recursive) {
        EXPECT_LT(EffectivePriority(tid), 0);
        EXPECT_NE(waiter.load(), Waiter::Locked);
    }
    finish = true;
    // The holder's last lock is released when its function ends, so after this join the waiter can
    // get the mutex.
    holder.join();
    EXPECT_TRUE(WaitUntil([&] { return waiter.load() == Waiter::Locked; }));
    realTime.join();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PriorityInheritanceMutexConcurrencyTest,
                         ::testing::Values(PriorityInheritanceMutex::Kind::Plain,
                                           PriorityInheritanceMutex::Kind::Recursive),
                         [](::testing::TestParamInfo<PriorityInheritanceMutex::Kind> const& info) {
                             return info.param == PriorityInheritanceMutex::Kind::Plain ? std::string("Plain")
                                                                                       : std::string("Recursive");
                         });

} // namespace
