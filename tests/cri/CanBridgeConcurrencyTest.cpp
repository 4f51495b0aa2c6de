/*
 * Three helper threads use one manager at once: one hands in frames, one makes the main loop's
 * calls, and one connects and drops short-lived clients, while the test thread reads what the
 * first client gets. Each frame carries its own index, so a lost, repeated or reordered frame
 * shows as a wrong number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cri/CriServerFixture.h"
#include "hardware/CanMessage.h"

// Frames from the bus's receive thread in the CAN bridge mode while other
// clients come and go and the main loop publishes: the first client receives
// every frame, in order; the others none.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

namespace {

TEST_F(CriServerTest, BridgeFramesReachTheFirstClientWhileOthersComeAndGo)
{
    constexpr int FRAMES = 400;
    constexpr int CHURN = 10;
    Listen();
    // Connected before the churn thread starts, which is what makes it the first client.
    auto first = Client();
    ASSERT_TRUE(first);
    SetProcessMode(static_cast<OperationMode>(2));

    std::atomic<int> taken{0};
    std::thread bus([this, &taken] {
        for (int i = 0; i < FRAMES; ++i) {
            // The index needs two bytes, low one first: frame 300 carries 44 and 1, read back
            // below as 44 + 256 * 1.
            Hardware::CanMessage::Data const data{static_cast<std::uint8_t>(i & 0xFF),
                                                  static_cast<std::uint8_t>(i >> 8)};
            Hardware::CanMessage const frame(Hardware::CanId(i % 2048), 2, data, {});
            taken += m_Manager->OnCANMessageReceived(frame) ? 1 : 0;
        }
    });
    std::atomic<bool> done{false};
    std::thread mainLoop([this, &done] {
        DataTypes::RobotState state;
        while (!done.load()) {
            m_Manager->CallSetCurrentPos(state);
            m_Manager->CallPublishData();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::atomic<int> othersGotFrames{0};
    std::thread churn([this, &othersGotFrames] {
        for (int i = 0; i < CHURN; ++i) {
            auto client = CriTestClient::Connect(m_Manager->Port());
            if (!client) {
                continue;
            }
            // Its role message shows it was served; a frame must not come.
            auto const frame = client->NextWhere(
                [](auto const& f) { return f.text.rfind("CANBridge ", 0) == 0 || f.text == "CMD Active false"; },
                2s);
            othersGotFrames += frame && frame->text.rfind("CANBridge ", 0) == 0 ? 1 : 0;
        }
    });

    std::vector<int> received;
    while (static_cast<int>(received.size()) < FRAMES) {
        auto const frame = first->NextStartingWith("CANBridge Msg ID ", 10s);
        // Leaves the loop instead of asserting, because destroying a thread that is not joined
        // would terminate the program; the size check after the joins reports the shortfall.
        if (!frame) {
            break;
        }
        std::istringstream words(frame->text.substr(std::string("CANBridge Msg ID ").size()));
        int id = 0;
        int low = 0;
        int high = 0;
        std::string word;
        // The three skipped words are "Len", the length and "Data".
        words >> id >> word >> word >> word >> low >> high;
        received.push_back(low + 256 * high);
    }
    bus.join();
    churn.join();
    // The main loop runs until this flag is set, so it must come before the join.
    done.store(true);
    mainLoop.join();

    EXPECT_EQ(taken.load(), FRAMES);
    ASSERT_EQ(static_cast<int>(received.size()), FRAMES);
    for (int i = 0; i < FRAMES; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(othersGotFrames.load(), 0);
}

} // namespace
} // namespace Corvane::Test

} // namespace
