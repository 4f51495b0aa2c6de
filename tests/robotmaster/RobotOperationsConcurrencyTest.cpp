#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hardware/CANInterfaceSimulation.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

// Client threads change what the control cycle reads, or take the bus for
// the CAN bridge, while the cycle runs: the cycle only ever sees a whole
// configuration, and no bridge frame goes out while a cycle exchanges.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

// A configuration whose every field tells which of the writer's values it is.
RobotConfig Numbered(int n)
{
    RobotConfig config;
    config.brakeDOut = n;
    config.brakeDelayMS = n;
    config.eStopDIn = n;
    PLCInterface::Channels& plc = config.plc;
    plc.active = n % 2 == 1;
    for (int* channel : {&plc.enable, &plc.play, &plc.pause, &plc.reference, &plc.shutdown, &plc.altStart,
                         &plc.altStop, &plc.noFault, &plc.fault, &plc.programRunning, &plc.programNotRunning,
                         &plc.robotIsReferenced}) {
        *channel = n;
    }
    return config;
}

class RobotOperationsConcurrencyTest : public RobotMasterTest {};

TEST_F(RobotOperationsConcurrencyTest, TheCycleSeesOnlyWholeConfigurations)
{
    RobotMaster& master = StartArm();
    constexpr int VALUES = 64;
    master.SetBrakeConfig(0, 0, 0);
    master.SetPLCChannels(Numbered(0).plc);
    std::atomic<bool> done{false};
    // Two clients: one sets the brake and emergency-stop channels, the
    // other the PLC channels, each value all fields at once.
    std::thread brake([&] {
        for (int round = 0; round < 40; ++round) {
            for (int n = 0; n < VALUES; ++n) {
                master.SetBrakeConfig(n, n, n);
            }
        }
    });
    std::thread plc([&] {
        for (int round = 0; round < 40; ++round) {
            for (int n = 0; n < VALUES; ++n) {
                master.SetPLCChannels(Numbered(n).plc);
            }
        }
        done.store(true);
    });
    int cycles = 0;
    int torn = 0;
    while (!done.load() || cycles < 100) {
        Tick();
        ++cycles;
        RobotConfig const seen = RobotMasterProbe::CycleConfig(master);
        RobotConfig expected = Numbered(seen.plc.enable);
        expected.brakeDOut = seen.brakeDOut;
        expected.brakeDelayMS = seen.brakeDOut;
        expected.eStopDIn = seen.brakeDOut;
        if (!seen.SameAs(expected)) {
            ADD_FAILURE() << "cycle " << cycles << ": brake " << seen.brakeDOut << " " << seen.brakeDelayMS << " "
                          << seen.eStopDIn << ", PLC enable " << seen.plc.enable << " play " << seen.plc.play;
            if (++torn == 5) {
                break;
            }
        }
    }
    brake.join();
    plc.join();
    Tick();
    EXPECT_TRUE(RobotMasterProbe::CycleConfig(master).SameAs(master.Config()));
    EXPECT_TRUE(master.Config().SameAs(Numbered(VALUES - 1)));
}

TEST_F(RobotOperationsConcurrencyTest, NoBridgeFrameGoesOutWhileACycleExchanges)
{
    RobotMaster& master = StartArm();
    auto bus = std::make_shared<Hardware::CANInterfaceSimulation>();
    bus->Connect();
    std::atomic<bool> exchanging{false};
    std::atomic<int> frames{0};
    std::atomic<int> framesDuringExchange{0};
    bus->AttachPeer([&](Hardware::CanMessage const&) {
        ++frames;
        framesDuringExchange += exchanging.load() ? 1 : 0;
    });
    m_Protocol->m_Can = bus;
    // Widens the cycle's exchange so that a frame written behind its back
    // would land in it.
    m_Protocol->m_HoldDuringSetJoints = [&exchanging] {
        exchanging.store(true);
        std::this_thread::sleep_for(50us);
        exchanging.store(false);
    };

    constexpr int ROUNDS = 200;
    constexpr int FRAMES_PER_ROUND = 3;
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread client([&] {
        std::array<std::uint8_t, 8> const data{1, 2, 3, 4, 5, 6, 7, 8};
        for (int round = 0; round < ROUNDS; ++round) {
            if (master.EnterCanBridge() != RobotOperations::CanBridgeSwitch::On) {
                ++refused;
            }
            for (int i = 0; i < FRAMES_PER_ROUND; ++i) {
                if (master.WriteCanBridgeFrame(0x123, 8, data) != RobotOperations::CanBridgeWrite::Written) {
                    ++refused;
                }
            }
            master.LeaveCanBridge();
            std::this_thread::yield();
        }
        done.store(true);
    });
    int const exchangesBefore = m_Protocol->m_SetJointsCount;
    while (!done.load()) {
        Tick();
    }
    client.join();
    // The cycle ran its exchanges between the rounds, not only before or after.
    EXPECT_GT(m_Protocol->m_SetJointsCount - exchangesBefore, 10);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(frames.load(), ROUNDS * FRAMES_PER_ROUND);
    EXPECT_EQ(framesDuringExchange.load(), 0);
    EXPECT_FALSE(master.IsCanBridgeOn());
    // Outside the bridge a frame is refused and the bus left alone.
    EXPECT_EQ(master.WriteCanBridgeFrame(0x123, 0, {}), RobotOperations::CanBridgeWrite::NotInBridgeMode);
    EXPECT_EQ(frames.load(), ROUNDS * FRAMES_PER_ROUND);
}

} // namespace
} // namespace Corvane::Test
