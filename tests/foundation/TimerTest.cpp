#include <gtest/gtest.h>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Timer.h"
#include "foundation/TimerLinux.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace std::chrono_literals;
using Clock = Timer::Clock;
using Corvane::Test::TakeLogTexts;

namespace {

constexpr std::int64_t MS = 1'000'000;

bool Contains(std::vector<std::string> const& lines, std::string const& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Switches the right to real-time scheduling off for the calling thread (and
// the threads it starts) while it lives, so that spinning timer threads stay
// at normal priority on a shared machine.
class NoRealTimePriority {
public:
    NoRealTimePriority()
    {
        getrlimit(RLIMIT_RTPRIO, &m_Limit);
        rlimit none = m_Limit;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_RTPRIO, &none);
        m_HadCapability = SetSysNice(false);
    }
    ~NoRealTimePriority()
    {
        if (m_HadCapability) {
            SetSysNice(true);
        }
        setrlimit(RLIMIT_RTPRIO, &m_Limit);
    }
    NoRealTimePriority(NoRealTimePriority const&) = delete;
    NoRealTimePriority& operator=(NoRealTimePriority const&) = delete;

private:
    // Sets CAP_SYS_NICE in the calling thread's effective set; returns whether it was set before.
    static bool SetSysNice(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (syscall(SYS_capget, &header, data) != 0) {
            return false;
        }
        auto& word = data[CAP_TO_INDEX(CAP_SYS_NICE)].effective;
        bool const was = (word & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
        word = on ? (word | CAP_TO_MASK(CAP_SYS_NICE)) : (word & ~CAP_TO_MASK(CAP_SYS_NICE));
        syscall(SYS_capset, &header, data);
        return was;
    }

    rlimit m_Limit{};
    bool m_HadCapability = false;
};

// Records the start time of every callback.
class CallbackRecorder {
public:
    void Record()
    {
        std::lock_guard lock(m_Lock);
        m_Starts.push_back(Clock::now());
    }
    std::vector<Clock::time_point> Starts() const
    {
        std::lock_guard lock(m_Lock);
        return m_Starts;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(m_Lock);
        return m_Starts.size();
    }
    // Polls until `count` callbacks have run; false after a generous limit.
    bool WaitFor(std::size_t count) const
    {
        auto const limit = Clock::now() + 20s;
        while (Count() < count) {
            if (Clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Clock::time_point> m_Starts;
};

std::int64_t Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

// The time the calling thread has spent ready to run but waiting for a
// processor (the kernel's per-thread run delay), or -1 where the kernel does
// not count it.
std::int64_t ThreadRunDelayNs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    std::int64_t running = 0;
    std::int64_t waiting = -1;
    stat >> running >> waiting;
    return stat ? waiting : -1;
}

std::int64_t Median(std::vector<std::int64_t> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class TimerRun : public ::testing::Test {
protected:
    void SetUp() override { TakeLogTexts(); }

    NoRealTimePriority m_NoRealTime;
    CallbackRecorder m_Recorder;
};

} // namespace

namespace {

TEST(TimerPrecisionText, NamesEveryModeAndUnknownForOthers)
{
    struct Case {
        int value;
        char const* text;
    };
    for (Case const c : {Case{0, "Simulation"}, Case{1, "Normal"}, Case{2, "BusyWait"}, Case{3, "BusyWaitTimeSlot"},
                         Case{7, "unknown"}, Case{-1, "unknown"}}) {
        EXPECT_EQ(Timer::TimerPrecisionToString(static_cast<Timer::TimerPrecision>(c.value)), c.text) << c.value;
    }
}

TEST(TimerCreate, GivesAStoppedLinuxTimerWithDefaults)
{
    auto timer = Timer::Create([] {});
    ASSERT_NE(std::dynamic_pointer_cast<TimerLinux>(timer), nullptr);
    EXPECT_EQ(timer->m_Period.load(), 200 * MS);
    EXPECT_EQ(timer->m_Precision.load(), Timer::Normal);
    EXPECT_EQ(timer->m_Frequency.load(), 0.0F);
    EXPECT_FALSE(timer->m_StatisticsStarted);
}

TEST(TimerDeadline, TimeSlotIsTheNextMultipleOfThePeriod)
{
    struct Case {
        std::int64_t nowNs;
        std::int64_t periodNs;
        std::int64_t previousNs;
        std::int64_t deadlineNs;
        bool overrun;
    };
    for (Case const c : {
             Case{1'234'567'000, 10 * MS, 1'230'000'000, 1'240'000'000, false}, // inside a slot
             Case{1'240'000'000, 10 * MS, 1'240'000'000, 1'250'000'000, false}, // on a boundary: the next one
             Case{1'239'999'000, 10 * MS, 1'230'000'000, 1'240'000'000, false}, // just before a boundary
             Case{7'001'000, 4 * MS, 4'000'000, 8'000'000, false},
             Case{5'000'300, 1 * MS, 5'000'000, 6'000'300, false}, // sub-microsecond residue is kept
             Case{5'000'300, 0, 5'000'000, 5'000'300, false},      // no slots: due at once
             Case{1'003'000'000, 10 * MS, 1'002'999'950, 1'010'000'000, false}, // first cycle: counts from Start
             Case{1'254'000'000, 10 * MS, 1'240'000'000, 1'260'000'000, true},  // the slot at 1.25 s was missed
             Case{1'290'000'000, 10 * MS, 1'240'000'000, 1'300'000'000, true},
         }) {
        Clock::time_point const now{std::chrono::nanoseconds(c.nowNs)};
        Clock::time_point const previous{std::chrono::nanoseconds(c.previousNs)};
        auto const next = TimerLinux::NextDeadline(Timer::BusyWaitTimeSlot, c.periodNs, now, previous);
        EXPECT_EQ(Ns(next.at.time_since_epoch()), c.deadlineNs) << c.nowNs << " / " << c.periodNs;
        EXPECT_EQ(next.overrun, c.overrun) << c.nowNs << " / " << c.periodNs;
    }
}

TEST(TimerDeadline, OtherModesCountFromThePreviousDeadlineAndNeverCatchUp)
{
    struct Case {
        std::int64_t nowNs;
        std::int64_t periodNs;
        std::int64_t deadlineNs;
        bool overrun;
    };
    constexpr std::int64_t previousNs = 1'000'000'000;
    for (auto const precision : {Timer::Simulation, Timer::Normal, Timer::BusyWait, Timer::TimerPrecision(7)}) {
        for (Case const c : {
                 // Woken late or not: the next deadline is on the grid of the previous one (no drift).
                 Case{1'000'300'000, 10 * MS, 1'010'000'000, false},
                 Case{1'010'000'000, 10 * MS, 1'010'000'000, false},
                 // Past the next deadline: run at once and count from now (no burst to catch up).
                 Case{1'010'000'001, 10 * MS, 1'010'000'001, true},
                 Case{1'500'000'000, 10 * MS, 1'500'000'000, true},
                 Case{1'000'000'100, 0, 1'000'000'100, false}, // no period: no cycle is late
             }) {
            Clock::time_point const now{std::chrono::nanoseconds(c.nowNs)};
            Clock::time_point const previous{std::chrono::nanoseconds(previousNs)};
            auto const next = TimerLinux::NextDeadline(precision, c.periodNs, now, previous);
            EXPECT_EQ(Ns(next.at.time_since_epoch()), c.deadlineNs) << precision << " at " << c.nowNs;
            EXPECT_EQ(next.overrun, c.overrun) << precision << " at " << c.nowNs;
        }
    }
}

class TimerStatistics : public ::testing::Test {
protected:
    // Calls the statistics `count` times, `cycle` apart, continuing from the last call.
    void Cycles(int count, std::chrono::nanoseconds cycle)
    {
        for (int i = 0; i < count; ++i) {
            m_Now += cycle;
            m_Timer->CalculateCycleStatistics(m_Now);
        }
    }

    std::shared_ptr<Timer> m_Timer = Timer::Create([] {});
    Clock::time_point m_Now{std::chrono::seconds(1000)};
};

TEST_F(TimerStatistics, FirstCallOnlyStartsAndTheFiftyFirstPublishes)
{
    Cycles(50, 4ms);
    EXPECT_EQ(m_Timer->m_Frequency.load(), 0.0F);
    EXPECT_EQ(m_Timer->m_AverageCycleTime.load(), 0);
    EXPECT_EQ(m_Timer->m_ShortestCycleTime.load(), 0);

    Cycles(1, 4ms);
    EXPECT_EQ(m_Timer->m_AverageCycleTime.load(), 4 * MS);
    EXPECT_FLOAT_EQ(m_Timer->m_Frequency.load(), 250.0F);
    EXPECT_EQ(m_Timer->m_LongestCycleTime.load(), 4 * MS);
    EXPECT_EQ(m_Timer->m_ShortestCycleTime.load(), 4 * MS);
}

TEST_F(TimerStatistics, EachWindowPublishesItsOwnExtremesEveryFiftyCalls)
{
    Cycles(1, 1ms);
    // Second window: 48 cycles of 2 ms, one of 1 ms, one of 3 ms; 100 ms in all.
    Cycles(50, 4ms);
    Cycles(48, 2ms);
    Cycles(1, 1ms);
    EXPECT_EQ(m_Timer->m_LongestCycleTime.load(), 4 * MS) << "published too early";
    Cycles(1, 3ms);
    EXPECT_EQ(m_Timer->m_AverageCycleTime.load(), 2 * MS);
    EXPECT_FLOAT_EQ(m_Timer->m_Frequency.load(), 500.0F);
    EXPECT_EQ(m_Timer->m_LongestCycleTime.load(), 3 * MS);
    EXPECT_EQ(m_Timer->m_ShortestCycleTime.load(), 1 * MS);

    // Third window: uneven average, extremes of this window only.
    Cycles(50, 3'333'333ns);
    EXPECT_EQ(m_Timer->m_AverageCycleTime.load(), 3'333'333);
    EXPECT_NEAR(m_Timer->m_Frequency.load(), 300.00003F, 0.001F);
    EXPECT_EQ(m_Timer->m_LongestCycleTime.load(), 3'333'333);
    EXPECT_EQ(m_Timer->m_ShortestCycleTime.load(), 3'333'333);
}

TEST(TimerStop, NeverStartedTimerStopsAtOnceAndCanBeDestroyed)
{
    bool called = false;
    auto timer = Timer::Create([&] { called = true; });
    timer->Stop();
    timer->Stop();
    timer.reset();
    EXPECT_FALSE(called);
}

TEST(TimerStart, RefusesSecondStartAndEmptyCallback)
{
    NoRealTimePriority noRealTime;
    auto timer = Timer::Create([] {});
    timer->m_Period = 1 * MS;
    timer->Start();
    EXPECT_THROW(timer->Start(), std::logic_error);
    timer->Stop();

    auto empty = Timer::Create(nullptr);
    EXPECT_THROW(empty->Start(), std::invalid_argument);
}

TEST_F(TimerRun, TimeSlotCallbacksStartOnPeriodMultiples)
{
    // Only how late a callback starts after the slot boundary says whether the
    // loop aligns its slots, and a loaded machine makes every start late. The
    // part of the lateness the scheduler caused (the thread ready but given no
    // processor) is the run delay the kernel counts per thread; what is left is
    // the timer's own. A timer counting from Start is half a period or more off
    // in every cycle; one the scheduler held back little still shows that,
    // so only such calm cycles are judged.
    constexpr std::int64_t period = 40 * MS;
    constexpr std::int64_t calmRunDelay = period / 5;
    constexpr std::size_t calmNeeded = 8;
    constexpr std::size_t capacity = 150; // six seconds of cycles at most
    struct Cycle {
        std::int64_t startNs = 0;
        std::int64_t runDelayAtStartNs = 0;
        std::int64_t runDelayAtEndNs = 0;
    };
    std::array<Cycle, capacity> cycles{};
    std::atomic<std::size_t> count{0};
    auto timer = Timer::Create([&] {
        std::int64_t const startNs = Ns(Clock::now().time_since_epoch());
        std::size_t const i = count.load(std::memory_order_relaxed);
        if (i >= capacity) {
            return;
        }
        cycles[i].startNs = startNs;
        cycles[i].runDelayAtStartNs = ThreadRunDelayNs();
        // Callbacks of different lengths below the period must not shift the slots.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 * 8));
        cycles[i].runDelayAtEndNs = ThreadRunDelayNs();
        count.store(i + 1, std::memory_order_release);
    });
    ASSERT_GE(ThreadRunDelayNs(), 0) << "the kernel gives no run delay per thread";
    timer->m_Period = period;
    timer->m_Precision = Timer::BusyWaitTimeSlot;
    // Start in the middle of a slot, so that a timer counting from Start would be half a period off
    // (with room for a late start of its thread before the next boundary).
    while (Ns(Clock::now().time_since_epoch()) % period < period / 2 ||
           Ns(Clock::now().time_since_epoch()) % period > period * 5 / 8) {
    }
    timer->Start();

    // The offset into its slot of each cycle the scheduler delayed by less
    // than calmRunDelay on its way from the previous callback's end to its start.
    auto const calmOffsets = [&] {
        std::vector<std::int64_t> offsets;
        std::size_t const done = count.load(std::memory_order_acquire);
        for (std::size_t i = 1; i < done; ++i) {
            std::int64_t const runDelay = cycles[i].runDelayAtStartNs - cycles[i - 1].runDelayAtEndNs;
            if (runDelay < calmRunDelay) {
                offsets.push_back(cycles[i].startNs % period - runDelay);
            }
        }
        return offsets;
    };
    auto const limit = Clock::now() + 20s;
    while (calmOffsets().size() < calmNeeded && count.load() < capacity && Clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    timer->Stop();

    std::size_t const done = count.load();
    for (std::size_t i = 1; i < done; ++i) {
        EXPECT_GT(cycles[i].startNs / period, cycles[i - 1].startNs / period) << "two callbacks in slot " << i;
    }
    auto const offsets = calmOffsets();
    if (offsets.size() < calmNeeded) {
        GTEST_SKIP() << "the scheduler held the timer thread back in all but " << offsets.size() << " of " << done
                     << " cycles: too busy a machine to judge the slots";
    }
    // Aligned slots leave the wake-up error (well below a millisecond); a
    // timer counting from Start leaves at least period / 2 - calmRunDelay.
    EXPECT_LT(Median(offsets), period / 10) << "callbacks do not start at the beginning of their slots";
    EXPECT_TRUE(Contains(TakeLogTexts(), "Starting timer with precision mode \"BusyWaitTimeSlot\""));
}

TEST_F(TimerRun, SlowCallbackDelaysLaterCyclesWithoutCatchingUp)
{
    constexpr std::int64_t period = 10 * MS;
    std::atomic<int> calls{0};
    // When each of the slow callbacks returned (written by the timer's
    // thread only, read once it has stopped).
    std::array<Clock::time_point, 5> slowEnds{};
    auto timer = Timer::Create([&] {
        m_Recorder.Record();
        // Five slow cycles, then fast ones: the lost time must not be caught up afterwards.
        int const call = calls++;
        if (call < 5) {
            std::this_thread::sleep_for(15ms);
            slowEnds[static_cast<std::size_t>(call)] = Clock::now();
        }
    });
    timer->m_Period = period;
    timer->m_Precision = Timer::Normal;
    timer->Start();
    ASSERT_TRUE(m_Recorder.WaitFor(10));
    timer->Stop();

    auto const starts = m_Recorder.Starts();
    std::vector<std::int64_t> afterSlow;
    std::int64_t previousGap = period;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        std::int64_t const gap = Ns(starts[i] - starts[i - 1]);
        // Catching up fires the lost cycles back to back. One short gap alone
        // is a late wake-up followed by an on-time one, which a loaded
        // machine produces on a fixed grid too.
        EXPECT_FALSE(gap < period / 10 && previousGap < period / 10) << "callback " << i << " came in a burst";
        previousGap = gap;
        if (i <= 5) {
            EXPECT_GE(gap, 15 * MS) << i;
            afterSlow.push_back(Ns(starts[i] - slowEnds[i - 1]));
        }
    }
    // A slow cycle is followed at once by the next one, not a full period
    // after its end: measured from the end of the slow callback, so that a
    // busy machine's late wake-ups (which the next call at once does not
    // wait for) do not count.
    EXPECT_LT(Median(afterSlow), period / 2);
    EXPECT_GE(timer->m_Overruns.load(), 5U) << "each cycle after a slow one was late";
}

TEST_F(TimerRun, CyclesNeverStartBeforeTheirDeadlineAndOverrunsAreCounted)
{
    constexpr std::int64_t period = 2 * MS;
    constexpr std::size_t cycles = 150;
    for (auto const precision : {Timer::Simulation, Timer::Normal, Timer::BusyWaitTimeSlot}) {
        SCOPED_TRACE(Timer::TimerPrecisionToString(precision));
        std::vector<Clock::time_point> starts(cycles);
        std::vector<Clock::time_point> ends(cycles);
        std::atomic<std::size_t> count{0};
        auto timer = Timer::Create([&] {
            std::size_t const i = count.load();
            if (i < cycles) {
                starts[i] = Clock::now();
                if (i == 0) {
                    // Overrun the first cycle on purpose: the next deadline is then the
                    // end of this callback, a time the test knows.
                    std::this_thread::sleep_for(std::chrono::nanoseconds(period * 2));
                }
                ends[i] = Clock::now();
            }
            count = i + 1;
        });
        timer->m_Period = period;
        timer->m_Precision = precision;
        timer->Start();
        auto const limit = Clock::now() + 20s;
        while (count < cycles && Clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        timer->Stop();
        ASSERT_GE(count.load(), cycles);

        // Each deadline follows from the previous one by the timer's own rule;
        // the end of a callback stands for the moment the loop asked for it
        // (slightly earlier, so a deadline here is never later than the timer's).
        Clock::time_point deadline = ends[0];
        for (std::size_t i = 1; i < cycles; ++i) {
            if (i > 1) {
                deadline = TimerLinux::NextDeadline(precision, period, ends[i - 1], deadline).at;
            }
            // A time slot keeps the sub-microsecond part of the moment the loop
            // asked for it, which the test knows only to within that microsecond.
            auto const slack = precision == Timer::BusyWaitTimeSlot ? std::chrono::microseconds(1)
                                                                    : std::chrono::microseconds(0);
            EXPECT_GE(starts[i] + slack, deadline) << "cycle " << i << " started early";
        }
        // How late the cycles start depends on the machine's load, so only the
        // rule (never early, overruns counted) is judged here; the deadline
        // arithmetic itself is covered by the TimerDeadline tables and the
        // wake-up error by the timer benchmark.
        EXPECT_GE(timer->m_Overruns.load(), 1U);
    }
}

TEST_F(TimerRun, SimulationSleepsOnePeriodPerCycle)
{
    auto timer = Timer::Create([&] { m_Recorder.Record(); });
    timer->m_Period = 5 * MS;
    timer->m_Precision = Timer::Simulation;
    auto const started = Clock::now();
    timer->Start();
    ASSERT_TRUE(m_Recorder.WaitFor(10));
    timer->Stop();

    auto const starts = m_Recorder.Starts();
    EXPECT_GE(Ns(starts.front() - started), 5 * MS) << "the first callback comes one period after Start";
    // A late wake-up shortens the gap to the next cycle, which keeps its
    // deadline: the cycles never come faster than the grid, and on average
    // one period apart (loosely bounded above: wake-ups are late under load).
    auto const count = static_cast<std::int64_t>(starts.size());
    EXPECT_GE(Ns(starts.back() - started), count * 5 * MS);
    EXPECT_LT(Ns(starts.back() - starts.front()) / (count - 1), 10 * MS);
}

TEST_F(TimerRun, StopEndsTheLoopAndPeriodChangesApplyWhileRunning)
{
    auto timer = Timer::Create([&] { m_Recorder.Record(); });
    timer->m_Period = 300 * MS;
    timer->Start();
    // A long period, shortened once the timer runs: it takes effect from a later cycle.
    ASSERT_TRUE(m_Recorder.WaitFor(1));
    timer->m_Period = 2 * MS;
    ASSERT_TRUE(m_Recorder.WaitFor(60));
    timer->Stop();
    std::size_t const stopped = m_Recorder.Count();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_Recorder.Count(), stopped) << "callbacks after Stop returned";

    // The loop updated the statistics on its own.
    EXPECT_GT(timer->m_Frequency.load(), 0.0F);
    EXPECT_LE(timer->m_ShortestCycleTime.load(), timer->m_AverageCycleTime.load());
    EXPECT_LE(timer->m_AverageCycleTime.load(), timer->m_LongestCycleTime.load());
    EXPECT_TRUE(Contains(TakeLogTexts(), "Stopping the timing loop..."));

    // A stopped timer may be started again.
    timer->Start();
    ASSERT_TRUE(m_Recorder.WaitFor(stopped + 3));
    timer->Stop();
}

TEST(TimerPriority, RealTimePriorityIsAskedForByTheTimerThread)
{
    auto policyOf = [](pthread_t thread) {
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(thread, &policy, &param);
        return policy;
    };
    for (bool const allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "with the usual rights" : "without the right to real-time scheduling");
        std::optional<NoRealTimePriority> noRealTime;
        if (!allowed) {
            noRealTime.emplace();
        }
        TakeLogTexts();
        int const callerPolicy = policyOf(pthread_self());
        std::atomic<int> timerPolicy{-1};
        std::atomic<int> calls{0};
        auto timer = Timer::Create([&] {
            timerPolicy = policyOf(pthread_self());
            ++calls;
        });
        timer->m_Period = 2 * MS;
        timer->Start();
        auto const limit = Clock::now() + 20s;
        while (calls < 3 && Clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        timer->Stop();

        EXPECT_GE(calls.load(), 3) << "the timer runs with or without real-time priority";
        EXPECT_EQ(policyOf(pthread_self()), callerPolicy) << "the calling thread keeps its scheduling";
        auto const lines = TakeLogTexts();
        if (Contains(lines, "Set real time priority")) {
            EXPECT_TRUE(allowed);
            EXPECT_EQ(timerPolicy.load(), SCHED_FIFO);
        } else {
            EXPECT_TRUE(Contains(lines, "Could not set real time priority"));
            EXPECT_EQ(timerPolicy.load(), SCHED_OTHER);
        }
        if (!allowed) {
            EXPECT_TRUE(Contains(lines, "Could not set real time priority"));
        }
    }
}

TEST(BusyWait, WaitsAtLeastTheGivenTime)
{
    auto start = Clock::now();
    waitMicrosBusy(0);
    waitMillisBusy(0);
    waitMicrosBusy(1500);
    EXPECT_GE(Ns(Clock::now() - start), 1'500'000);

    start = Clock::now();
    waitMillisBusy(2);
    EXPECT_GE(Ns(Clock::now() - start), 2 * MS);
}

} // namespace
