// The CANopen protocol shared between its threads: the control cycle
// (set-points, feedback, SYNC), the CAN reader (every received frame through
// the receive hook) and a command thread (enable, disable, status reports).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "hardware/canopen/support/CanOpenTestBus.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

TEST(CanOpenCycleConcurrencyTest, CycleReaderAndCommandsShareTheRecords)
{
    Corvane::Test::CanOpenTestBus test;
    HardwareServices services;
    // While the reader thread runs it alone delivers frames: a pause of a
    // command lasts until the reader has made two full passes after it
    // began, so every frame sent before the pause has been answered when it
    // ends. Once the reader has stopped, a pause delivers itself. The clock
    // stays with the control cycle.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> passes{0};
    services.sleep = [&](std::chrono::milliseconds) {
        if (stop.load()) {
            test.Flush();
            return;
        }
        std::uint64_t const target = passes.load() + 2;
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (passes.load() < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    };
    HardwareProtocolCANopen protocol(test.m_Bus, AxisModuleCanOpen::CSP, services);
    for (int node = 1; node <= 3; ++node) {
        test.AddDrive(static_cast<std::uint8_t>(node));
        auto axis = std::make_shared<AxisModuleCanOpen>(CanId(node));
        axis->m_GearScale = 1000.0;
        protocol.m_RobotAxes.push_back(axis);
    }
    protocol.UpdateIdMap();

    std::thread reader([&] {
        while (!stop.load()) {
            test.Flush();
            passes.fetch_add(1);
            std::this_thread::yield();
        }
    });
    protocol.Connect();

    std::thread control([&] {
        DataTypes::RobotState state;
        for (int cycle = 0; cycle < 300; ++cycle) {
            state.jointSetPoints[0] = 0.01f * static_cast<float>(cycle);
            protocol.SetJoints(state);
            protocol.GetJoints(&state);
            protocol.SendSync();
            test.m_Clock.Advance(1ms);
        }
    });
    std::thread commands([&] {
        std::string text;
        std::string code;
        HardwareProtocol::ErrorCodes codes{};
        std::array<bool, 64> inputs{};
        for (int round = 0; round < 20; ++round) {
            protocol.EnableMotors(round % 2 == 0);
            protocol.GetError(text, code);
            protocol.GetErrorCodes(codes);
            protocol.GetDigitalInputs(inputs);
            (void)protocol.IsMotorsEnabled();
        }
        protocol.EnableMotors(true);
    });
    control.join();
    commands.join();
    test.m_Clock.Advance(100ms);
    stop = true;
    reader.join();

    test.Flush();
    protocol.RequestStatusWord();
    test.Flush();
    for (auto const& axis : protocol.m_RobotAxes) {
        EXPECT_EQ(axis->StatusText(), "operation_enabled");
    }
}

} // namespace
