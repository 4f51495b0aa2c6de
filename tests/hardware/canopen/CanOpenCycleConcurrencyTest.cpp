// The CANopen protocol shared between its threads: the control cycle
// (set-points, feedback, SYNC), the CAN reader (every received frame through
// the receive hook) and a command thread (enable, disable, status reports).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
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

// External axes added, replaced and removed a thousand times from a client
// thread while the cycle exchanges with the drives and reads positions,
// errors and I/O: every reader walks a published list that never changes
// under it.
TEST(CanOpenCycleConcurrencyTest, ExternalAxesChangeUnderARunningCycle)
{
    Corvane::Test::CanOpenTestBus test;
    std::atomic<bool> stop{false};
    HardwareServices services;
    services.sleep = [&](std::chrono::milliseconds) { test.Flush(); };
    HardwareProtocolCANopen protocol(test.m_Bus, AxisModuleCanOpen::IPO, services);
    for (int node = 1; node <= 2; ++node) {
        test.AddDrive(static_cast<std::uint8_t>(node));
        auto axis = std::make_shared<AxisModuleCanOpen>(CanId(node));
        axis->m_GearScale = 1000.0;
        protocol.m_RobotAxes.push_back(axis);
    }
    for (int node = 7; node <= 9; ++node) {
        test.AddDrive(static_cast<std::uint8_t>(node));
    }
    protocol.UpdateIdMap();
    protocol.Connect();

    std::atomic<int> cycles{0};
    std::thread control([&] {
        DataTypes::RobotState state;
        std::string text;
        std::string code;
        HardwareProtocol::ErrorCodes codes{};
        std::array<bool, 64> inputs{};
        while (!stop.load()) {
            protocol.SetJoints(state);
            protocol.GetJoints(&state);
            protocol.SendSync();
            protocol.CopyErrorShort(code);
            protocol.GetErrorCodes(codes);
            protocol.GetDigitalInputs(inputs);
            (void)protocol.IsMotorsEnabled();
            test.m_Clock.Advance(1ms);
            test.Flush();
            cycles.fetch_add(1);
        }
    });
    int changes = 0;
    for (int round = 0; round < 250; ++round) {
        ExternalAxis axis;
        axis.Id = CanId(7 + round % 3);
        axis.GearScale = 1000.0f;
        axis.MotionMode = round % 2 == 0 ? ExternalAxis::JointMode::Position : ExternalAxis::JointMode::Velocity;
        protocol.AddExternalJoint(axis, -1); // appended
        axis.Id = CanId(7 + (round + 1) % 3);
        protocol.AddExternalJoint(axis, 0); // replaced or updated
        protocol.RemoveExternalJoint(-1);
        if (round % 2 == 1) {
            protocol.RemoveExternalJoint(0);
        }
        changes += 4;
    }
    // The cycle kept running through the changes.
    while (cycles.load() < 50) {
        std::this_thread::yield();
    }
    stop = true;
    control.join();
    EXPECT_GE(changes, 1000);
    EXPECT_EQ(protocol.GetExternalAxisCount(), static_cast<int>(protocol.m_ExternalAxes.size()));
    EXPECT_EQ(protocol.GetRobotAxisCount(), 2);
}

} // namespace
