// The control thread hands position lines to the writer thread while it
// writes them: every line arrives whole and in order or is counted as
// dropped, and the handing over takes no lock and wakes no thread.
//
// The program counts the locks each thread takes (support/SyncCallCounter.h).

#include <gtest/gtest.h>


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "robotmaster/CycleWriter.h"
#include "support/SyncCallCounter.h"

using namespace Corvane;

namespace {

constexpr int LINES = 3000;

// Line n: time n ms, every other column n + column / 100.
CycleWriter::PositionRecord Record(int n)
{
    CycleWriter::PositionRecord record{};
    record[0] = n * 0.001;
    for (std::size_t i = 1; i < record.size(); ++i) {
        record[i] = n + static_cast<double>(i) / 100.0;
    }
    return record;
}

std::vector<std::string> ReadLines(std::string const& name)
{
    std::ifstream in(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(CycleWriterConcurrencyTest, ControlThreadHandsOverWithoutLocksAndEveryLineArrivesWholeOrIsCounted)
{
    {
        // The counting works.
        std::mutex mutex;
        std::shared_mutex shared;
        long const locks = Corvane::Test::LockCalls();
        {
            std::lock_guard<std::mutex> lock(mutex);
        }
        {
            std::shared_lock<std::shared_mutex> lock(shared);
        }
        ASSERT_EQ(Corvane::Test::LockCalls(), locks + 2);
    }

    std::uint64_t dropped = 0;
    int accepted = 0;
    {
        // A small ring, so that the writer falls behind now and then.
        CycleWriter writer(
            "positionLog.csv", [] { return 40.0; }, 16);
        long locks = -1;
        long wakes = -1;
        bool opened = false;
        std::atomic<bool> handingOver{true};
        // Serves the hand-overs as the main loop's pass does, so the writer
        // writes while the control thread hands lines over.
        std::thread serving([&] {
            while (handingOver.load()) {
                writer.ServeRequests();
                std::this_thread::yield();
            }
        });
        std::thread control([&] {
            long const locksBefore = Corvane::Test::LockCalls();
            long const wakesBefore = Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls();
            opened = writer.OpenPositionLog();
            for (int n = 0; n < LINES; ++n) {
                accepted += writer.PushPosition(Record(n)) ? 1 : 0;
                if (n % 100 == 0) {
                    writer.RequestCpuTemperature();
                }
            }
            locks = Corvane::Test::LockCalls() - locksBefore;
            wakes = Corvane::Test::FutexCalls() + Corvane::Test::SignalCalls() - wakesBefore;
        });
        control.join();
        handingOver = false;
        serving.join();
        ASSERT_TRUE(opened);
        EXPECT_EQ(locks, 0);
        EXPECT_EQ(wakes, 0) << "the control thread woke a thread";
        // The counting reaches the writer's own code: flushing waits on its lock.
        long const locksBeforeFlush = Corvane::Test::LockCalls();
        writer.RequestCpuTemperature();
        writer.Flush();
        EXPECT_GT(Corvane::Test::LockCalls(), locksBeforeFlush);
        dropped = writer.DroppedLines();
        EXPECT_FLOAT_EQ(writer.CpuTemperature(), 40.0F);
    }
    EXPECT_EQ(static_cast<std::uint64_t>(accepted) + dropped, static_cast<std::uint64_t>(LINES));

    std::vector<std::string> const lines = ReadLines("positionLog.csv");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(accepted) + 1);
    int first = -1;
    int previous = -1;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        // The line's own number, from its A1 target column (n + 0.07).
        double columns[19] = {};
        char const* at = lines[k].c_str();
        for (double& column : columns) {
            int whole = 0;
            unsigned fraction = 0;
            int used = 0;
            ASSERT_EQ(std::sscanf(at, "%d,%u%n", &whole, &fraction, &used), 2) << lines[k];
            column = whole + fraction / 1e6;
            at += used + (at[used] == ';' ? 1 : 0);
        }
        int const n = static_cast<int>(columns[1]);
        if (first < 0) {
            first = n;
        }
        ASSERT_GT(n, previous) << "out of order: " << lines[k];
        previous = n;
        for (std::size_t i = 1; i < 19; ++i) {
            ASSERT_NEAR(columns[i], n + static_cast<double>(i) / 100.0, 1e-6) << "torn line: " << lines[k];
        }
        ASSERT_NEAR(columns[0], (n - first) * 0.001, 1e-6) << lines[k];
    }
}

} // namespace
