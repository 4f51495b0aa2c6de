// The position log and CPU temperature requests of the control cycle: the
// file the writer thread writes, and what happens when the ring is full.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "robotmaster/CycleWriter.h"
#include "support/ThreadActivity.h"

#include <thread>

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

// A CPU temperature source that holds the writer thread inside the reading
// until the test lets it go.
class HeldTemperature {
public:
    double Read()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Inside = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Released; });
        return 42.5;
    }
    bool WaitUntilInside()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_Inside; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Inside = false;
    bool m_Released = false;
};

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
    HeldTemperature temperature;
    CycleWriter writer(
        "positionLog.csv", [&] { return temperature.Read(); }, 4);
    writer.RequestCpuTemperature(); // holds the writer with one slot in use
    ASSERT_TRUE(temperature.WaitUntilInside());

    ASSERT_TRUE(writer.OpenPositionLog());
    ASSERT_TRUE(writer.PushPosition(Record(1.0, 0.0)));
    ASSERT_TRUE(writer.PushPosition(Record(1.004, 0.0)));
    // Full: three lines are dropped and counted; an open is refused, uncounted.
    EXPECT_FALSE(writer.PushPosition(Record(1.008, 0.0)));
    EXPECT_FALSE(writer.PushPosition(Record(1.012, 0.0)));
    EXPECT_FALSE(writer.OpenPositionLog());
    EXPECT_FALSE(writer.PushPosition(Record(1.016, 0.0)));
    EXPECT_EQ(writer.DroppedLines(), 3U);

    temperature.Release();
    writer.Flush();
    EXPECT_FLOAT_EQ(writer.CpuTemperature(), 42.5F);
    for (int i = 0; i < 8; ++i) { // around the ring twice
        ASSERT_TRUE(writer.PushPosition(Record(1.02 + 0.004 * i, 0.0))) << i;
        writer.Flush();
    }
    EXPECT_EQ(writer.DroppedLines(), 3U);

    std::string const text = ReadFile("positionLog.csv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 + 8);
    EXPECT_EQ(text.find("0,008000;"), std::string::npos) << "a dropped line was written";
    EXPECT_NE(text.find("\n0,004000;"), std::string::npos);
    EXPECT_NE(text.find("\n0,048000;"), std::string::npos);
}

} // namespace

// An idle writer sleeps until the cycle hands it something; the request that
// finds it asleep wakes it (one wake), later ones within the gathering
// interval do not.
TEST(CycleWriterTest, IdleWriterSleepsUntilARequestComes)
{
    CycleWriter writer("positionLog.csv", [] { return 41.0; });
    for (int round = 0; round < 3; ++round) {
        writer.RequestCpuTemperature();
        writer.Flush();
        std::optional<long> const before = Corvane::Test::ThreadSwitches("cycle-writer");
        ASSERT_TRUE(before.has_value());
        // An observation window of 40 gathering intervals: a writer that
        // polls sleeps and wakes about 40 times in it; one that sleeps until
        // woken at most a few times (the end of the batch just written: the
        // gathering interval that follows it, then the sleep).
        std::this_thread::sleep_for(40 * CycleWriter::POLL_INTERVAL);
        EXPECT_LE(*Corvane::Test::ThreadSwitches("cycle-writer") - *before, 4) << "round " << round;
    }
    EXPECT_FLOAT_EQ(writer.CpuTemperature(), 41.0F);

    // A burst of lines while the writer sleeps costs few wakes: the first
    // line wakes it, the rest are gathered.
    std::uint64_t const wakes = writer.WriterWakes();
    ASSERT_TRUE(writer.OpenPositionLog());
    for (int n = 0; n < 200; ++n) {
        ASSERT_TRUE(writer.PushPosition(Record(n * 0.004, n)));
    }
    writer.Flush();
    EXPECT_GE(writer.WriterWakes() - wakes, 1u);
    EXPECT_LE(writer.WriterWakes() - wakes, 10u);
}
