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

TEST(PlanningPoolConcurrencyTest, ARunMeetingAnotherRunsItsTasksOnItsOwnThreadWithoutWaiting)
{
    PlanningPool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool release = false;
    bool timedOut = false;
    std::vector<int> firstHits(3, 0);
    // The first run's tasks, one per lane, hold every lane until released
    // (a second run that waited for them would hold them to the ceiling).
    auto first = [&](int index, int) {
        std::unique_lock<std::mutex> lock(mutex);
        ++firstHits[static_cast<std::size_t>(index)];
        ++held;
        changed.notify_all();
        if (!changed.wait_for(lock, CEILING, [&] { return release; })) {
            timedOut = true;
        }
    };
    std::thread firstCaller([&] { pool.Run(3, first); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, CEILING, [&] { return held == 3; }));
    }
    // A second run meanwhile: every task on the caller's thread and lane 0.
    std::vector<int> secondLanes(5, -1);
    std::vector<std::thread::id> secondThreads(5);
    auto second = [&](int index, int lane) {
        secondLanes[static_cast<std::size_t>(index)] = lane;
        secondThreads[static_cast<std::size_t>(index)] = std::this_thread::get_id();
    };
    pool.Run(5, second);
    {
        std::lock_guard<std::mutex> const lock(mutex);
        release = true;
        changed.notify_all();
    }
    firstCaller.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(secondLanes, std::vector<int>(5, 0));
    EXPECT_EQ(secondThreads, std::vector<std::thread::id>(5, std::this_thread::get_id()));
    EXPECT_EQ(firstHits, std::vector<int>(3, 1));
    // The workers serve the next run again.
    std::vector<int> lanesSeen(static_cast<std::size_t>(pool.Lanes()), 0);
    int arrived = 0;
    auto third = [&](int, int lane) {
        std::unique_lock<std::mutex> lock(mutex);
        ++lanesSeen[static_cast<std::size_t>(lane)];
        ++arrived;
        changed.notify_all();
        changed.wait_for(lock, CEILING, [&] { return arrived == pool.Lanes(); });
    };
    pool.Run(pool.Lanes(), third);
    EXPECT_EQ(lanesSeen, std::vector<int>(static_cast<std::size_t>(pool.Lanes()), 1));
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
