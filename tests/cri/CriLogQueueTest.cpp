/*
 * Overfills a CRI log queue and drains it, checking which entries survive, their order, and that
 * fetching from an empty queue leaves the output arguments alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cri/CriLogQueue.h"
#include "foundation/LogLevel.h"

namespace Corvane::Test {
namespace {

TEST(CriLogQueueTest, QueueKeepsTheNewest1024OldestFirst)
{
    using Logging::FATAL;
    using Logging::INFO;
    using Logging::LogLevel;
    using Logging::WARN;
    Cri::CriLogQueue writer;
    // Recognisable values, so a failed fetch that overwrote an output would show.
    std::chrono::steady_clock::time_point time{std::chrono::seconds(42)};
    LogLevel level = WARN;
    std::string message = "untouched";
    EXPECT_FALSE(writer.FetchEntry(time, level, message));
    EXPECT_EQ(time, std::chrono::steady_clock::time_point{std::chrono::seconds(42)});
    EXPECT_EQ(level, WARN);
    EXPECT_EQ(message, "untouched");

    auto const before = std::chrono::steady_clock::now();
    // Writes 1025 entries, one more than is kept: entry 0 drops out and entry 1, the sole FATAL,
    // becomes the oldest.
    for (int n = 0; n <= 1024; ++n) {
        writer.Write("entry " + std::to_string(n), n == 1 ? FATAL : INFO);
    }
    EXPECT_EQ(writer.Size(), 1024u);

    ASSERT_TRUE(writer.FetchEntry(time, level, message));
    EXPECT_EQ(message, "entry 1");
    EXPECT_EQ(level, FATAL);
    EXPECT_GE(time, before);
    auto previous = time;
    for (int n = 2; n <= 1024; ++n) {
        ASSERT_TRUE(writer.FetchEntry(time, level, message));
        EXPECT_EQ(message, "entry " + std::to_string(n));
        // Equal times are allowed, since quick writes can read the same steady_clock value.
        EXPECT_GE(time, previous);
        previous = time;
    }
    EXPECT_FALSE(writer.FetchEntry(time, level, message));
    EXPECT_EQ(message, "entry 1024");
}

} // namespace
} // namespace Corvane::Test
