#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/PublishedBuffer.h"

using Corvane::Foundation::PublishedBuffer;

namespace {

// Every entry holds the number of the publication: a reader that got parts
// of two publications sees different entries. An odd size, so the last
// word is only partly the value's.
struct Value {
    std::uint32_t entries[301];
    char tail[3];
};

Value Numbered(std::uint32_t n)
{
    Value value{};
    for (std::uint32_t& entry : value.entries) {
        entry = n;
    }
    value.tail[0] = value.tail[1] = value.tail[2] = static_cast<char>(n & 0x7F);
    return value;
}

bool Consistent(Value const& value)
{
    for (std::uint32_t entry : value.entries) {
        if (entry != value.entries[0]) {
            return false;
        }
    }
    char const tail = static_cast<char>(value.entries[0] & 0x7F);
    return value.tail[0] == tail && value.tail[1] == tail && value.tail[2] == tail;
}

} // namespace

TEST(PublishedBufferConcurrencyTest, ReaderSeesNothingBeforeTheFirstValueThenTheLatest)
{
    PublishedBuffer<Value> buffer;
    Value out = Numbered(77);
    EXPECT_EQ(buffer.Read(out), 0U);
    EXPECT_EQ(out.entries[0], 77U);
    for (std::uint32_t n = 1; n <= 5; ++n) {
        buffer.Publish(Numbered(n));
        EXPECT_EQ(buffer.Sequence(), n);
        EXPECT_EQ(buffer.Read(out), n);
        EXPECT_TRUE(Consistent(out));
        EXPECT_EQ(out.entries[0], n);
    }
    // A part: from the middle of a word to the end of the value; parts
    // beyond the value are refused.
    char part[2 + sizeof(Value::tail)] = {};
    std::size_t const from = offsetof(Value, tail) - 2;
    EXPECT_EQ(buffer.ReadBytes(from, sizeof(part), part), 5U);
    EXPECT_EQ(part[1], 0);
    EXPECT_EQ(part[2], 5);
    EXPECT_EQ(part[4], 5);
    std::uint32_t entry = 0;
    EXPECT_EQ(buffer.ReadBytes(sizeof(std::uint32_t) * 7, sizeof(entry), &entry), 5U);
    EXPECT_EQ(entry, 5U);
    EXPECT_EQ(buffer.ReadBytes(sizeof(Value) - 1, 2, part), 0U);
    EXPECT_EQ(buffer.ReadBytes(sizeof(Value) + 8, 0, part), 0U);
}

// A writer publishing as fast as it can against several readers: every
// value read is one whole publication, never older than one read before.
TEST(PublishedBufferConcurrencyTest, ReadersGetWholeValuesInOrderWhileTheWriterNeverWaits)
{
    constexpr std::uint32_t PUBLICATIONS = 30000;
    PublishedBuffer<Value> buffer;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::array<bool, 3> whole{};
    std::array<bool, 3> ordered{};
    std::array<long, 3> reads{};
    for (std::size_t r = 0; r < whole.size(); ++r) {
        readers.emplace_back([&, r] {
            whole[r] = true;
            ordered[r] = true;
            std::uint32_t last = 0;
            Value value{};
            while (!done.load()) {
                if (buffer.Read(value) == 0) {
                    continue;
                }
                whole[r] = whole[r] && Consistent(value);
                ordered[r] = ordered[r] && value.entries[0] >= last;
                last = value.entries[0];
                ++reads[r];
            }
        });
    }
    for (std::uint32_t n = 1; n <= PUBLICATIONS; ++n) {
        buffer.Publish(Numbered(n));
    }
    done.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (std::size_t r = 0; r < whole.size(); ++r) {
        EXPECT_TRUE(whole[r]) << "reader " << r;
        EXPECT_TRUE(ordered[r]) << "reader " << r;
    }
    Value last{};
    EXPECT_EQ(buffer.Read(last), PUBLICATIONS);
    EXPECT_EQ(last.entries[0], PUBLICATIONS);
}

// A buffer that keeps recent values: each publication is read by its number
// while the writer publishes on, whole and exactly that one, or refused once
// later ones took its copy; the latest is still read as before.
TEST(PublishedBufferConcurrencyTest, RecentValuesAreReadByNumberWholeOrRefused)
{
    constexpr std::size_t SLOTS = 4;
    PublishedBuffer<Value, SLOTS> buffer;
    Value value{};
    EXPECT_FALSE(buffer.ReadAt(1, value)) << "nothing published";
    for (std::uint32_t n = 1; n <= 6; ++n) {
        buffer.Publish(Numbered(n));
    }
    struct Case {
        std::uint64_t publication;
        bool held;
    };
    for (Case const c : {Case{0, false}, Case{2, false}, Case{3, true}, Case{5, true}, Case{6, true}, Case{7, false}}) {
        bool const read = buffer.ReadAt(c.publication, value);
        EXPECT_EQ(read, c.held) << c.publication;
        if (read) {
            EXPECT_EQ(value.entries[0], c.publication);
            EXPECT_TRUE(Consistent(value));
        }
    }

    constexpr std::uint32_t PUBLICATIONS = 30000;
    std::atomic<bool> done{false};
    bool whole = true;
    bool exact = true;
    long taken = 0;
    std::thread reader([&] {
        Value read{};
        std::uint64_t next = 7;
        while (!done.load() || next <= PUBLICATIONS) {
            std::uint64_t const published = buffer.Sequence();
            // Behind by more than the buffer keeps: go on from the oldest kept.
            next = std::max(next, published >= SLOTS ? published - SLOTS + 2 : 1);
            for (; next <= published; ++next) {
                if (buffer.ReadAt(next, read)) {
                    whole = whole && Consistent(read);
                    exact = exact && read.entries[0] == next;
                    ++taken;
                }
            }
        }
    });
    for (std::uint32_t n = 7; n <= PUBLICATIONS; ++n) {
        buffer.Publish(Numbered(n));
    }
    done.store(true);
    reader.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(exact);
    EXPECT_GT(taken, 0);
    EXPECT_EQ(buffer.Read(value), PUBLICATIONS);
    EXPECT_EQ(value.entries[0], PUBLICATIONS);
}
