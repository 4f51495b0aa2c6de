#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/CANInterfaceSocketCAN.h"
#include "hardware/support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

// Frame k carries k in every data byte up to its length and in its time
// stamp, so a reader can tell a frame put together from two writes.
CanMessage Numbered(std::uint32_t k, CanMessage::TimePoint base)
{
    auto const byte = static_cast<std::uint8_t>(k);
    std::uint8_t const bytes[8] = {byte, byte, byte, byte, byte, byte, byte, byte};
    return CanMessage(CanId(0x100), 1 + k % 8, bytes, base + std::chrono::nanoseconds(k));
}

TEST(CANInterfaceConcurrencyTest, ReadersNeverSeeATornEntry)
{
    Corvane::Test::FakeClock clock;
    CANInterfaceSimulation bus(2048, clock.Function());
    ASSERT_TRUE(bus.Connect());
    auto const base = clock.Now();
    std::atomic<bool> stop{false};
    std::atomic<long> checked{0};
    std::atomic<long> torn{0};

    auto reader = [&] {
        while (!stop.load()) {
            CanMessage out;
            if (!bus.GetLastMessage(CanId(0x100), out)) {
                continue;
            }
            auto const k = static_cast<std::uint32_t>((out.m_Timestamp - base).count());
            bool ok = out.m_Length == 1 + k % 8;
            for (unsigned i = 0; i < 8; ++i) {
                ok = ok && out.m_Data[i] == (i < out.m_Length ? static_cast<std::uint8_t>(k) : 0);
            }
            if (!ok) {
                ++torn;
            }
            ++checked;
        }
    };
    std::thread r1(reader);
    std::thread r2(reader);
    // Writes go on until the readers have looked often enough while they
    // ran: on a loaded machine the writes alone may all be done before a
    // reader is first scheduled.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    std::uint32_t k = 1;
    for (; k <= 200'000 || (checked.load() < 20'000 && std::chrono::steady_clock::now() < deadline); ++k) {
        bus.Deliver(Numbered(k, base));
    }
    stop.store(true);
    r1.join();
    r2.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(checked.load(), 20'000) << "after " << k - 1 << " writes";
}

TEST(CANInterfaceConcurrencyTest, DumpResizeAndWriteDoNotOverlapWithRecording)
{
    CANInterfaceSimulation bus;
    ASSERT_TRUE(bus.Connect());
    bus.SetCanDumpSize(8);
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::uint32_t k = 0;
        while (!stop.load()) {
            bus.Deliver(Numbered(++k, bus.Now()));
        }
    });
    // Every dumped line is one whole frame: its bytes all carry one number.
    std::regex const line(R"(I -->  *\d+  *\d+\.\d{3} ID: 0x100 DLC: ([1-8]) MSG:(( [0-9a-f]{2})+))");
    int lines = 0;
    for (int i = 0; i < 300 || (lines < 50 && i < 100'000); ++i) {
        bus.SetCanDumpSize(static_cast<unsigned>(1 + i % 7));
        bus.WriteCanDump();
        for (std::string const& text : Corvane::Test::TakeLogTexts(Logging::INFO)) {
            if (text.rfind("Setting CAN Dump size", 0) == 0) {
                continue;
            }
            std::smatch match;
            ASSERT_TRUE(std::regex_match(text, match, line)) << text;
            std::string const bytes = match[2].str();
            EXPECT_EQ(bytes.size(), 3 * std::stoul(match[1].str())) << text;
            for (std::size_t b = 3; b < bytes.size(); b += 3) {
                EXPECT_EQ(bytes.substr(b, 3), bytes.substr(0, 3)) << text;
            }
            ++lines;
        }
    }
    stop.store(true);
    receiver.join();
    EXPECT_GT(lines, 0);
}

// Closed by Disconnect, or by a disconnect request after which the reader
// closes the socket itself while the writers go on.
TEST(CANInterfaceConcurrencyTest, WritersDuringDisconnectNeverUseAClosedSocket)
{
    for (bool const request : {false, true}) {
        SCOPED_TRACE(request ? "request" : "disconnect");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        int const peer = pair[1];
        CANInterfaceSocketCAN can(2048, [fd = pair[0]] { return fd; });
        ASSERT_TRUE(can.Connect());
        std::atomic<bool> stop{false};
        std::atomic<bool> closed{false};
        std::vector<std::thread> writers;
        for (int w = 0; w < 3; ++w) {
            writers.emplace_back([&] {
                while (!stop.load()) {
                    can.WriteMessage(CanId(0x20), 1, 1, 0, 0, 0, 0, 0, 0, 0);
                }
            });
        }
        std::thread drain([&] {
            char buffer[16];
            while (!stop.load()) {
                if (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) == 0) {
                    closed.store(true);
                    return;
                }
            }
        });
        std::this_thread::sleep_for(20ms);
        if (request) {
            can.RequestDisconnect();
        } else {
            can.Disconnect();
        }
        EXPECT_FALSE(can.IsConnected());
        // The peer reads what was sent, then the end of the closed socket.
        EXPECT_TRUE(Corvane::Test::WaitUntil([&] { return closed.load(); }));
        stop.store(true);
        for (auto& t : writers) {
            t.join();
        }
        drain.join();
        ::close(peer);
        Corvane::Test::TakeLogLines();
    }
}

} // namespace
