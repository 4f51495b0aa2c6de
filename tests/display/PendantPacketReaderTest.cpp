#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "display/PendantPacketReader.h"

// Whole packets out of the bytes as they arrive: split anywhere, behind
// garbage, after short packets.

namespace {

using Corvane::Display::PendantPacket;
using Corvane::Display::PendantPacketReader;
using Bytes = std::vector<std::uint8_t>;

// inner: 0xFF 0x00 among the joystick bytes (full deflection next to
// none).
Bytes Packet(std::uint8_t tag, bool inner = true)
{
    Bytes p(17, 128);
    p[0] = 0xFF;
    p[1] = 0x00;
    p[2] = 0;
    p[3] = tag;
    p[14] = tag;
    if (inner) {
        p[7] = 0xFF;
        p[8] = 0x00;
    }
    return p;
}

Bytes Join(std::vector<Bytes> const& parts)
{
    Bytes all;
    for (Bytes const& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Feeds the bytes in chunks ending at the cuts, one pass per chunk, and a
// pass without bytes at the end; with pauseAt, also a pass without bytes
// after the chunk that ends there. The tags of the packets taken, in order.
std::vector<int> Feed(PendantPacketReader& reader, Bytes const& bytes, std::vector<std::size_t> const& cuts,
                      std::size_t pauseAt = 0)
{
    std::vector<int> tags;
    std::size_t at = 0;
    auto take = [&](bool quiet) {
        while (auto p = reader.Take(quiet)) {
            tags.push_back(p->JogMode());
            EXPECT_EQ(p->bytes[0], 0xFF);
            EXPECT_EQ(p->bytes[1], 0x00);
            EXPECT_EQ(p->Key(), p->JogMode()) << "a packet made of two";
        }
    };
    for (std::size_t cut : cuts) {
        reader.Append(std::span<std::uint8_t const>(bytes.data() + at, cut - at));
        at = cut;
        take(false);
        if (cut == pauseAt) {
            take(true);
        }
    }
    reader.Append(std::span<std::uint8_t const>(bytes.data() + at, bytes.size() - at));
    take(false);
    take(true);
    return tags;
}

TEST(PendantPacketReaderTest, PacketsSplitAtEveryPositionArriveWholeAndInOrder)
{
    for (bool inner : {false, true}) {
        Bytes const stream = Join({Packet(1, inner), Packet(2, inner), Packet(3, inner)});
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            PendantPacketReader reader;
            EXPECT_EQ(Feed(reader, stream, {cut}), (std::vector<int>{1, 2, 3})) << "cut at " << cut;
        }
        // And byte by byte.
        std::vector<std::size_t> every;
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            every.push_back(cut);
        }
        PendantPacketReader reader;
        EXPECT_EQ(Feed(reader, stream, every), (std::vector<int>{1, 2, 3}));
    }
}

TEST(PendantPacketReaderTest, PacketsBehindGarbageArriveWhole)
{
    struct Case {
        char const* name;
        Bytes garbage;
        // The pendant paused after the garbage before its next packet.
        bool pause;
    };
    Bytes const cut = Packet(9);
    Bytes const tail(cut.begin() + 6, cut.end());
    Case const cases[] = {
        {"plain bytes", {1, 2, 3, 0x42}, false},
        {"lone start bytes", {0xFF, 0xFF, 0x01, 0xFF}, false},
        {"a start and a wrong second byte", {0xFF, 0x01, 0xFF, 0x7F}, false},
        {"a packet start cut short", {0xFF, 0x00, 9, 9, 9}, false},
        {"many starts cut short", Join({Bytes(cut.begin(), cut.begin() + 12), {0xFF, 0x00, 0xFF, 0x00}}), false},
        // The rest of a packet whose start went elsewhere (the port probe
        // took it): its joystick bytes 0xFF 0x00 look like a start.
        {"the tail of a packet", tail, true},
        {"plain bytes, then a pause", {1, 2, 3}, true},
    };
    for (Case const& c : cases) {
        Bytes const stream = Join({c.garbage, Packet(1), Packet(2)});
        for (std::size_t at = 1; at < stream.size(); ++at) {
            PendantPacketReader reader;
            std::vector<std::size_t> cuts{at};
            if (c.pause) {
                cuts = {c.garbage.size()};
                if (at > c.garbage.size()) {
                    cuts.push_back(at);
                }
            }
            EXPECT_EQ(Feed(reader, stream, cuts, c.pause ? c.garbage.size() : 0), (std::vector<int>{1, 2}))
                << c.name << ", cut at " << at;
        }
    }
}

TEST(PendantPacketReaderTest, ShortPacketsNeverBecomePacketsOfTheirOwn)
{
    // A packet cut short and the next ones: the head of the next must not
    // complete the short one, however the bytes arrive, with or without a
    // pause behind the short one.
    Bytes const whole = Packet(9);
    for (std::size_t shortLength = 2; shortLength < 17; ++shortLength) {
        Bytes const cutShort(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(shortLength));
        Bytes const stream = Join({cutShort, Packet(1), Packet(2)});
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            PendantPacketReader streaming;
            EXPECT_EQ(Feed(streaming, stream, {cut}), (std::vector<int>{1, 2}))
                << "short " << shortLength << ", cut at " << cut;
        }
        PendantPacketReader paused;
        EXPECT_EQ(Feed(paused, stream, {shortLength}, shortLength), (std::vector<int>{1, 2}))
            << "short " << shortLength << ", then a pause";
    }
}

TEST(PendantPacketReaderTest, APacketIsTakenOnceTheNextStartsOrTheLinePauses)
{
    PendantPacketReader reader;
    // Plain packets on a busy line: each is whole once the next one starts.
    reader.Append(Join({Packet(1, false), Packet(2, false), Bytes{0xFF, 0x00}}));
    EXPECT_EQ(reader.Take(false)->JogMode(), 1);
    EXPECT_EQ(reader.Take(false)->JogMode(), 2);
    EXPECT_FALSE(reader.Take(false));
    reader.Clear();
    // With 0xFF 0x00 among the joysticks two framings fit: it waits.
    reader.Append(Join({Packet(3), Packet(3)}));
    EXPECT_FALSE(reader.Take(false));
    EXPECT_EQ(reader.Take(true)->JogMode(), 3);
    EXPECT_EQ(reader.Take(true)->JogMode(), 3);
    // One packet and nothing behind it yet.
    Bytes const p = Packet(4);
    reader.Append(p);
    EXPECT_FALSE(reader.Take(false)) << "more may follow";
    auto const taken = reader.Take(true);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->JogMode(), 4);
    EXPECT_EQ(reader.Size(), 0U);
}

TEST(PendantPacketReaderTest, RandomBytesStayBoundedAndYieldNoPacket)
{
    std::mt19937 random(7);
    PendantPacketReader reader;
    for (int round = 0; round < 2000; ++round) {
        Bytes chunk(random() % 40);
        for (auto& b : chunk) {
            // No 0x00 after 0xFF: there is no packet start in there.
            b = static_cast<std::uint8_t>(random() % 255 + 1);
        }
        auto const space = reader.FreeSpace();
        std::size_t const n = std::min(space.size(), chunk.size());
        std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), space.begin());
        reader.Commit(n);
        EXPECT_FALSE(reader.Take(round % 2 == 0));
        EXPECT_LE(reader.Size(), 1U);
    }
    // The reader still takes the next packet.
    reader.Append(Packet(5));
    auto const taken = reader.Take(true);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->JogMode(), 5);
}

TEST(PendantPacketReaderTest, AFullBufferOfPacketsDrainsInOrder)
{
    PendantPacketReader reader;
    std::vector<int> expected;
    for (std::uint8_t tag = 1; reader.FreeSpace().size() >= 17; ++tag) {
        reader.Append(Packet(tag));
        expected.push_back(tag);
    }
    reader.Append(Packet(99)); // does not fit: dropped, the rest stays whole
    std::vector<int> tags;
    while (auto p = reader.Take(true)) {
        tags.push_back(p->JogMode());
    }
    EXPECT_EQ(tags, expected);
}

} // namespace
