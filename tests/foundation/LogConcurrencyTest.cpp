#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CycleThread.h"
#include "foundation/ILogWriter.h"
#include "foundation/Log.h"
#include "foundation/LogDispatcher.h"
#include "support/LogCapture.h"
#include "support/SyncCallCounter.h"
#include "support/TempDir.h"
#include "support/ThreadActivity.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Logging;
using Corvane::Test::ReadLines;

namespace {

constexpr int THREADS = 8;

// A line's text: its thread, its number and a payload that tells whether it
// arrived whole. Every fifth line is longer than a ring slot holds in place.
std::string Payload(int thread, int number)
{
    std::size_t const length = number % 5 == 0 ? 300 : 20 + number % 40;
    return std::string(length, static_cast<char>('a' + (thread * 7 + number) % 26));
}

// Checks that `texts` hold each thread's lines 0 .. perThread-1 exactly once,
// whole and in the order each thread logged them.
void ExpectEveryLineOnceInOrder(std::vector<std::string> const& texts, int perThread)
{
    std::regex const format(R"(^T(\d+) L(\d+) (\w+)$)");
    std::map<int, int> next;
    int lines = 0;
    for (auto const& text : texts) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, format)) << text;
        int const thread = std::stoi(match[1]);
        int const number = std::stoi(match[2]);
        ASSERT_EQ(number, next[thread]) << "thread " << thread;
        ASSERT_EQ(match[3].str(), Payload(thread, number)) << text;
        ++next[thread];
        ++lines;
    }
    EXPECT_EQ(lines, THREADS * perThread);
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(next[t], perThread) << "thread " << t;
    }
}

// Standard output goes to /dev/null while the object lives.
class QuietStdout {
public:
    QuietStdout() : m_Saved(::dup(STDOUT_FILENO))
    {
        int const devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    }
    ~QuietStdout()
    {
        ::dup2(m_Saved, STDOUT_FILENO);
        ::close(m_Saved);
    }
    QuietStdout(QuietStdout const&) = delete;
    QuietStdout& operator=(QuietStdout const&) = delete;

private:
    int m_Saved;
};

// Collects what the writer thread hands it; slow enough that a small ring
// overflows.
class SlowCollector : public ILogWriter {
public:
    using ILogWriter::Write;
    void Write(std::string const& message, LogLevel, std::chrono::steady_clock::time_point) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Texts.push_back(message);
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Texts;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Texts;
};

// The files part of the test below, in a process of its own: the logger is
// one per process and takes its directory once, so a second run in the
// same process (a repeat) would find the files of the first.
void LogManyThreadsIntoFreshFiles()
{
    constexpr int PER_THREAD = 1500;
    Test::TempDir const files;
    std::filesystem::path const& directory = files.path();
    std::filesystem::current_path(directory);
    Log::Init(directory);
    {
        QuietStdout quiet;
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t] {
                for (int n = 0; n < PER_THREAD; ++n) {
                    std::string const payload = Payload(t, n);
                    Log::instance().addInternal(INFO, "T%d L%d %s", t, n, payload);
                    // Bounds what is queued at once (THREADS * 256 lines),
                    // so the ring never overflows here.
                    if (n % 256 == 255) {
                        Log::Flush();
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        Log::Flush();
    }
    EXPECT_EQ(Log::instance().droppedMessages(), 0u);

    // 12000 lines: log03.txt and log02.txt full, the rest in log01.txt.
    std::vector<std::string> texts;
    for (char const* file : {"log03.txt", "log02.txt", "log01.txt"}) {
        auto const lines = ReadLines(file);
        ASSERT_GE(lines.size(), 6u) << file;
        for (std::size_t i = 6; i < lines.size(); ++i) {
            auto const tab = lines[i].find(":\t");
            ASSERT_NE(tab, std::string::npos) << lines[i];
            texts.push_back(lines[i].substr(tab + 2));
        }
    }
    EXPECT_FALSE(std::filesystem::exists("log04.txt"));
    ExpectEveryLineOnceInOrder(texts, PER_THREAD);
}

void RunAndExitWithTheOutcome()
{
    LogManyThreadsIntoFreshFiles();
    std::_Exit(testing::Test::HasFailure() ? 1 : 0);
}

} // namespace

TEST(LogConcurrencyTest, LinesOfManyThreadsReachTheFilesOnceWholeAndInOrder)
{
    // A fresh process (the threadsafe style runs this test again in one),
    // whatever this one logged before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunAndExitWithTheOutcome(), testing::ExitedWithCode(0), "");
}

TEST(LogConcurrencyTest, OverflowingThreadsLoseOnlyWhatIsCountedAndReported)
{
    constexpr int PER_THREAD = 2000;
    auto collector = std::make_shared<SlowCollector>();
    LogDispatcher dispatcher({collector}, 64);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            for (int n = 0; n < PER_THREAD; ++n) {
                dispatcher.AddFormatted(INFO, "T%d L%d", t, n);
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    dispatcher.Flush();

    std::regex const line(R"(^T(\d+) L(\d+)$)");
    std::regex const note(R"(^Log: (\d+) log lines dropped, the log queue was full$)");
    std::map<int, int> last;
    std::uint64_t received = 0;
    std::uint64_t reported = 0;
    for (auto const& text : collector->Texts()) {
        std::smatch match;
        if (std::regex_match(text, match, note)) {
            reported += std::stoull(match[1]);
            continue;
        }
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        int const thread = std::stoi(match[1]);
        int const number = std::stoi(match[2]);
        // Lines of one thread arrive in order, none twice.
        auto const previous = last.find(thread);
        if (previous != last.end()) {
            ASSERT_GT(number, previous->second) << text;
        }
        last[thread] = number;
        ++received;
    }
    EXPECT_GT(dispatcher.DroppedLines(), 0u);
    EXPECT_EQ(received + dispatcher.DroppedLines(), std::uint64_t{THREADS} * PER_THREAD);
    EXPECT_EQ(reported, dispatcher.DroppedLines());
}

TEST(LogConcurrencyTest, FlushFromManyThreadsWaitsForTheirOwnLines)
{
    Corvane::Test::TakeLogLines();
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    {
        QuietStdout quiet;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t, &missing] {
                for (int n = 0; n < 50; ++n) {
                    Log::instance().addInternal(INFO, "flush T%d L%d", t, n);
                    Log::Flush();
                    // Once Flush returned, the line is in the test's queue
                    // (which holds far more than the lines of this test).
                    if (Corvane::Test::g_LogLines->Size() == 0) {
                        ++missing;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(Corvane::Test::TakeLogLines().size(), std::size_t{THREADS} * 50);
}

// An idle writer thread sleeps until a line comes instead of looking for
// lines every few milliseconds; the next line wakes it at once.
TEST(LogConcurrencyTest, IdleWriterThreadSleepsUntilALineComes)
{
    auto collector = std::make_shared<SlowCollector>();
    LogDispatcher dispatcher({collector}, 64);
    for (int round = 0; round < 3; ++round) {
        dispatcher.Add(INFO, "line " + std::to_string(round));
        ASSERT_TRUE(Corvane::Test::WaitUntil([&] { return collector->Texts().size() == std::size_t(round) + 1; }));
        std::optional<long> const before = Corvane::Test::ThreadSwitches("log-writer");
        ASSERT_TRUE(before.has_value());
        // An observation window of 40 gathering intervals: a writer that
        // polls sleeps and wakes about 40 times in it; one that sleeps until
        // woken at most a few times (the end of the batch just written: the
        // gathering interval that follows it, then the sleep).
        std::this_thread::sleep_for(40 * LogDispatcher::POLL_INTERVAL);
        EXPECT_LE(*Corvane::Test::ThreadSwitches("log-writer") - *before, 4) << "round " << round;
    }
    EXPECT_EQ(collector->Texts().back(), "line 2");
}

// The control cycle's lines go into the ring and wake nobody: no futex call,
// no signal and no lock on the cycle's thread, and a sleeping writer thread
// stays asleep. The pass that serves them wakes it, and every line arrives
// in order; a burst larger than the ring loses only what is counted and
// reported.
TEST(LogConcurrencyTest, CycleLinesWakeNobodyAndArriveInOrderOnceServed)
{
    auto collector = std::make_shared<SlowCollector>();
    LogDispatcher dispatcher({collector}, 64);
    dispatcher.Add(INFO, "start");
    ASSERT_TRUE(Corvane::Test::WaitUntil([&] { return collector->Texts().size() == 1; }));

    struct Burst {
        int lines;
        std::uint64_t dropped; // the ring holds 64
    };
    int logged = 0;
    for (Burst const burst : {Burst{50, 0}, Burst{100, 36}}) {
        SCOPED_TRACE(burst.lines);
        ASSERT_TRUE(Corvane::Test::WaitUntil([] { return Corvane::Test::ThreadsSleepUntilWoken("log-writer"); }));
        std::size_t const before = collector->Texts().size();
        long calls = -1;
        std::thread cycle([&] {
            Foundation::CycleThread::Enter();
            long const start = Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls() +
                Corvane::Test::LockCalls();
            for (int n = 0; n < burst.lines; ++n) {
                dispatcher.AddFormatted(INFO, "cycle L%d", logged + n);
            }
            calls = Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls() + Corvane::Test::LockCalls() - start;
        });
        cycle.join();
        EXPECT_EQ(calls, 0) << "futex calls, signals and locks of the cycle's thread";
        std::this_thread::sleep_for(8 * LogDispatcher::POLL_INTERVAL);
        EXPECT_EQ(collector->Texts().size(), before) << "the writer thread was woken";

        dispatcher.WakeForCycleLines();
        std::size_t const kept = static_cast<std::size_t>(burst.lines) - burst.dropped;
        std::size_t const expected = before + kept + (burst.dropped > 0 ? 1 : 0);
        ASSERT_TRUE(Corvane::Test::WaitUntil([&] { return collector->Texts().size() == expected; }))
            << collector->Texts().size();
        std::vector<std::string> const texts = collector->Texts();
        for (std::size_t k = 0; k < kept; ++k) {
            EXPECT_EQ(texts[before + k], "cycle L" + std::to_string(logged + static_cast<int>(k)));
        }
        if (burst.dropped > 0) {
            EXPECT_EQ(texts.back(), "Log: 36 log lines dropped, the log queue was full");
        }
        logged += static_cast<int>(kept);
    }
    EXPECT_EQ(dispatcher.DroppedLines(), 36u);
}
