#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "motion/PlanningPool.h"

using Corvane::Motion::PlanningPool;

namespace {

constexpr auto CEILING = std::chrono::seconds(60);

TEST(PlanningPoolConcurrencyTest, EveryTaskRunsOnceAndEachLaneRunsOneAtATime)
{
    PlanningPool pool(3);
    ASSERT_EQ(pool.Lanes(), 4);
    // Plain memory: two tasks of one lane at once, or a task whose writes
    // the caller does not see, are data races the sanitizer reports.
    std::vector<int> laneBusy(4, 0);
    for (int run = 0; run < 300; ++run) {
        int const count = run % 23;
        std::vector<int> hits(static_cast<std::size_t>(count), 0);
        bool lanesValid = true;
        bool overlapped = false;
        std::mutex flags;
        auto task = [&](int index, int lane) {
            if (lane < 0 || lane >= pool.Lanes()) {
                std::lock_guard<std::mutex> const lock(flags);
                lanesValid = false;
                return;
            }
            int& busy = laneBusy[static_cast<std::size_t>(lane)];
            if (busy != 0) {
                std::lock_guard<std::mutex> const lock(flags);
                overlapped = true;
            }
            busy = 1;
            ++hits[static_cast<std::size_t>(index)];
            busy = 0;
        };
        pool.Run(count, task);
        ASSERT_TRUE(lanesValid) << "run " << run;
        ASSERT_FALSE(overlapped) << "run " << run;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(hits[static_cast<std::size_t>(i)], 1) << "run " << run << ", task " << i;
        }
    }
}

TEST(PlanningPoolConcurrencyTest, WorkersShareTheProcessorWhateverThreadMadeThePool)
{
    // The pool made by a thread of another policy (real-time where this
    // process may use it, else batch) still works time-shared.
    std::vector<int> policies;
    std::thread maker([&] {
        sched_param priority{};
        priority.sched_priority = 1;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
            priority.sched_priority = 0;
            ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &priority), 0);
        }
        PlanningPool pool(3);
        // One task per lane, each waiting until all run: every lane, the
        // workers among them, takes one.
        std::mutex mutex;
        std::condition_variable allIn;
        int arrived = 0;
        policies.assign(static_cast<std::size_t>(pool.Lanes()), -1);
        auto task = [&](int, int lane) {
            int policy = -1;
            sched_param param{};
            pthread_getschedparam(pthread_self(), &policy, &param);
            std::unique_lock<std::mutex> lock(mutex);
            policies[static_cast<std::size_t>(lane)] = policy;
            ++arrived;
            allIn.notify_all();
            allIn.wait_for(lock, CEILING, [&] { return arrived == pool.Lanes(); });
        };
        pool.Run(pool.Lanes(), task);
    });
    maker.join();
    ASSERT_EQ(policies.size(), 4u);
    for (std::size_t lane = 1; lane < policies.size(); ++lane) {
        EXPECT_EQ(policies[lane], SCHED_OTHER) << "lane " << lane;
    }
}

} // namespace
