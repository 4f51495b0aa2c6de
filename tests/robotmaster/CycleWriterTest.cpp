// The position log and CPU temperature requests of the control cycle: the
// file the writer thread writes, what happens when the ring is full, and
// when the writer thread wakes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "robotmaster/CycleWriter.h"
#include "support/ThreadActivity.h"

using namespace Corvane;

namespace {

std::string const HEADER = "time (s);X (mm);Y (mm);Z (mm);A (degrees);B (degrees);C (degrees);A1 target;A1 actual;"
                           "A2 target;A2 actual;A3 target;A3 actual;A4 target;A4 actual;A5 target;A5 actual;"
                           "A6 target;A6 actual\n";

std::string ReadFile(std::string const& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Time t, then the columns 1 to 18 as base + column.
CycleWriter::PositionRecord Record(double time, double base)
{
    CycleWriter::PositionRecord record{};
    record[0] = time;
    for (std::size_t i = 1; i < record.size(); ++i) {
        record[i] = base + static_cast<double>(i);
    }
    return record;
}

TEST(CycleWriterTest, WritesTheFileByteForByteFromTimeZeroAndStartsAFreshFileOnOpen)
{
    {
        CycleWriter writer("positionLog.csv", [] { return 0.0; });
        ASSERT_TRUE(writer.OpenPositionLog());
        ASSERT_TRUE(writer.PushPosition(Record(12.5, 100.0)));
        ASSERT_TRUE(writer.PushPosition(Record(12.504, -0.5)));
        writer.Flush();
        EXPECT_EQ(ReadFile("positionLog.csv"),
                  HEADER +
                      "0,000000;101,000000;102,000000;103,000000;104,000000;105,000000;106,000000;107,000000;"
                      "108,000000;109,000000;110,000000;111,000000;112,000000;113,000000;114,000000;115,000000;"
                      "116,000000;117,000000;118,000000\n"
                      "0,004000;0,500000;1,500000;2,500000;3,500000;4,500000;5,500000;6,500000;7,500000;8,500000;"
                      "9,500000;10,500000;11,500000;12,500000;13,500000;14,500000;15,500000;16,500000;17,500000\n");

        // Opening again truncates, and the time starts at 0 again.
        ASSERT_TRUE(writer.OpenPositionLog());
        ASSERT_TRUE(writer.PushPosition(Record(20.0, 0.0)));
        ASSERT_TRUE(writer.ClosePositionLog());
        // Closed: lines are not written.
        ASSERT_TRUE(writer.PushPosition(Record(21.0, 0.0)));
    }
    EXPECT_EQ(ReadFile("positionLog.csv"),
              HEADER +
                  "0,000000;1,000000;2,000000;3,000000;4,000000;5,000000;6,000000;7,000000;8,000000;9,000000;"
                  "10,000000;11,000000;12,000000;13,000000;14,000000;15,000000;16,000000;17,000000;18,000000\n");
}

TEST(CycleWriterTest, AFullRingDropsAndCountsLinesAndTakesRequestsAgainOnceDrained)
{
    // A pipe as the file: the writer's open waits there until the test reads,
    // so the open and the lines behind it stay in the ring meanwhile.
    std::string const fifo = "positionLog.fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string text;
    {
        CycleWriter writer(fifo, [] { return 42.5; }, 4);
        ASSERT_TRUE(writer.OpenPositionLog());
        ASSERT_TRUE(writer.PushPosition(Record(1.0, 0.0)));
        ASSERT_TRUE(writer.PushPosition(Record(1.004, 0.0)));
        ASSERT_TRUE(writer.PushPosition(Record(1.008, 0.0)));
        // Full: three lines are dropped and counted; an open is refused, uncounted.
        EXPECT_FALSE(writer.PushPosition(Record(1.012, 0.0)));
        EXPECT_FALSE(writer.PushPosition(Record(1.016, 0.0)));
        EXPECT_FALSE(writer.OpenPositionLog());
        EXPECT_FALSE(writer.PushPosition(Record(1.020, 0.0)));
        EXPECT_EQ(writer.DroppedLines(), 3U);

        std::thread reader([&] {
            std::ifstream in(fifo, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        });
        writer.Flush();
        for (int i = 0; i < 8; ++i) { // around the ring twice
            ASSERT_TRUE(writer.PushPosition(Record(1.024 + 0.004 * i, 0.0))) << i;
            writer.Flush();
        }
        EXPECT_EQ(writer.DroppedLines(), 3U);
        ASSERT_TRUE(writer.ClosePositionLog());
        writer.Flush();
        reader.join();
    }
    std::remove(fifo.c_str());

    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 + 8);
    EXPECT_EQ(text.find("0,012000;"), std::string::npos) << "a dropped line was written";
    EXPECT_NE(text.find("\n0,008000;"), std::string::npos);
    EXPECT_NE(text.find("\n0,052000;"), std::string::npos);
}

} // namespace

// The writer thread sleeps until a thread other than the producer serves the
// hand-overs: neither a temperature request nor position lines wake it by
// themselves; the temperature is read by the serving thread, and a burst of
// lines costs one wake when it is served.
TEST(CycleWriterTest, WriterSleepsUntilServedAndTheTemperatureNeverWakesIt)
{
    std::string const file = "servedPositionLog.csv";
    std::remove(file.c_str());
    CycleWriter writer(file, [] { return 41.0; });
    writer.Flush();
    // Past the gathering interval after the start.
    std::this_thread::sleep_for(4 * CycleWriter::POLL_INTERVAL);
    std::optional<long> const before = Corvane::Test::ThreadSwitches("cycle-writer");
    ASSERT_TRUE(before.has_value());
    for (int round = 0; round < 40; ++round) {
        writer.RequestCpuTemperature();
        writer.ServeRequests();
        std::this_thread::sleep_for(CycleWriter::POLL_INTERVAL);
    }
    // A writer woken for each request, or one that polls, switches about 40
    // times in this window.
    EXPECT_LE(*Corvane::Test::ThreadSwitches("cycle-writer") - *before, 1);
    EXPECT_FLOAT_EQ(writer.CpuTemperature(), 41.0F);
    EXPECT_EQ(writer.WriterWakes(), 0u);

    // Lines alone wake nobody and are not written until served.
    ASSERT_TRUE(writer.OpenPositionLog());
    for (int n = 0; n < 200; ++n) {
        ASSERT_TRUE(writer.PushPosition(Record(n * 0.004, n)));
    }
    std::this_thread::sleep_for(4 * CycleWriter::POLL_INTERVAL);
    EXPECT_EQ(writer.WriterWakes(), 0u);
    EXPECT_EQ(ReadFile(file), "") << "written without being served";
    writer.ServeRequests();
    writer.ServeRequests();
    EXPECT_EQ(writer.WriterWakes(), 1u);
    writer.Flush();
    std::string const text = ReadFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 200);
}
