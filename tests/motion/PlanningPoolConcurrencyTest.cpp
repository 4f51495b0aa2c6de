#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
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

// The caller's own work runs while the workers take the tasks: it can wait
// for them to finish every task (run first and then the tasks, it would
// wait to the ceiling). What it throws comes out once every task has run.
TEST(PlanningPoolConcurrencyTest, WorkAlongsideRunsWhileTheWorkersTakeTheTasks)
{
    PlanningPool pool(2);
    for (bool const throwing : {false, true}) {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> hits(4, 0);
        std::vector<int> lanes(4, -1);
        int finished = 0;
        auto task = [&](int index, int lane) {
            std::lock_guard<std::mutex> const lock(mutex);
            ++hits[static_cast<std::size_t>(index)];
            lanes[static_cast<std::size_t>(index)] = lane;
            ++finished;
            changed.notify_all();
        };
        bool sawEveryTask = false;
        auto alongside = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            sawEveryTask = changed.wait_for(lock, CEILING, [&] { return finished == 4; });
            if (throwing) {
                throw std::runtime_error("alongside failed");
            }
        };
        bool thrown = false;
        try {
            pool.RunAlongside(4, task, alongside);
        } catch (std::runtime_error const& e) {
            thrown = std::string(e.what()) == "alongside failed";
        }
        EXPECT_TRUE(sawEveryTask) << "throwing " << throwing;
        EXPECT_EQ(thrown, throwing);
        EXPECT_EQ(hits, std::vector<int>(4, 1)) << "throwing " << throwing;
        for (int lane : lanes) {
            EXPECT_GE(lane, 1) << "a task ran on the caller while it was busy";
        }
    }
    // Alone (no workers) the work comes first, then every task on lane 0.
    PlanningPool none(0);
    std::vector<int> order;
    auto task = [&](int index, int lane) { order.push_back(10 * lane + index); };
    auto alongside = [&] { order.push_back(-1); };
    none.RunAlongside(3, task, alongside);
    EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2}));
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

// The threads of this process named "plan-worker".
int PlanWorkers()
{
    int count = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "plan-worker" ? 1 : 0;
    }
    return count;
}

// As the process ends the workers are stopped and joined: a run under way
// first completes on them, and every later run (the planners go on until the
// process ends) runs its tasks on its calling thread.
TEST(PlanningPoolConcurrencyTest, StopLetsTheRunFinishThenJoinsTheWorkers)
{
    int const before = PlanWorkers();
    PlanningPool pool(2);
    for (auto const end = std::chrono::steady_clock::now() + CEILING;
         PlanWorkers() < before + 2 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::yield();
    }
    ASSERT_EQ(PlanWorkers(), before + 2);
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool release = false;
    std::vector<int> hits(3, 0);
    auto held = [&](int index, int) {
        std::unique_lock<std::mutex> lock(mutex);
        ++hits[static_cast<std::size_t>(index)];
        ++arrived;
        changed.notify_all();
        changed.wait_for(lock, CEILING, [&] { return release; });
    };
    std::thread planner([&] { pool.Run(3, held); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, CEILING, [&] { return arrived == 3; }));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pool.Stop();
        stopped = true;
    });
    // Stop waits for the run; the run ends once its tasks may.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load()) << "stopped under a run";
    {
        std::lock_guard<std::mutex> const lock(mutex);
        release = true;
    }
    changed.notify_all();
    planner.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(hits, std::vector<int>(3, 1));
    EXPECT_EQ(PlanWorkers(), before) << "workers left running";

    std::vector<std::thread::id> threads;
    auto after = [&](int, int lane) {
        EXPECT_EQ(lane, 0);
        threads.push_back(std::this_thread::get_id());
    };
    pool.Run(4, after);
    EXPECT_EQ(threads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
    pool.Stop();
}

} // namespace
