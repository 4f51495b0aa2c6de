#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hardware/support/ModuleProtocolFixture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace Corvane::Test;
using namespace std::chrono_literals;

namespace {

// A pause of a command that lasts until the test lets it go.
class HeldPause {
public:
    void Sleep()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Entered = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Released; });
    }
    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_Entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Released = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Released = false;
};

class ModuleProtocolConcurrencyTest : public ModuleProtocolFixture {};

TEST_F(ModuleProtocolConcurrencyTest, ACommandHoldingTheBusMakesTheCycleSkipItsExchange)
{
    SetUpRobot(2);
    HeldPause held;
    std::atomic<bool> hold{false};
    HardwareServices services = m_Services.Make();
    services.sleep = [&](std::chrono::milliseconds) {
        if (hold.load()) {
            held.Sleep();
        }
    };
    m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, services);
    InitWith(RobotIni(2));
    m_Protocol->Connect();
    m_Emulator.TakeFrames();

    hold.store(true);
    std::thread command([&] { m_Protocol->EnableMotors(false); });
    held.WaitUntilEntered(); // the first disable frame is out, the mutex is held
    Cycle();
    auto const during = m_Emulator.TakeFrames();
    held.Release();
    command.join();

    ASSERT_EQ(during.size(), 1u); // only the command's own frame
    EXPECT_EQ(during[0].m_Data[1], 0x0A);
    m_Emulator.TakeFrames();
    Cycle();
    EXPECT_EQ(m_Emulator.TakeFrames().size(), 2u); // one set-point frame per joint again
}

TEST_F(ModuleProtocolConcurrencyTest, FramesCyclesAndStatusReadsMeetListChangesSafely)
{
    SetUpRobot(3);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // What the CAN reader thread delivers: events, advanced errors, a
        // frame that looks alien (the failure is recorded, nothing else).
        while (!stop.load()) {
            m_Emulator.SendAdvancedError(0x20, 0x01, 0, 0, 0);
            m_Emulator.SendAdvancedError(0x20, 0x00, 0, 0, 0);
            m_Emulator.SendEvent(0x400, 0x55, 1, 2);
            m_Emulator.Send(0x410, {0xBB, 0, 0, 0, 0, 0, 0, 0});
        }
    });
    std::thread cycle([&] {
        std::array<bool, 64> io{};
        DataTypes::RobotState state;
        while (!stop.load()) {
            m_Protocol->SetJoints(state);
            m_Protocol->GetJoints(&state);
            m_Protocol->SetDigitalOutputs(io);
            m_Protocol->GetDigitalInputs(io);
            std::string text, code;
            m_Protocol->GetError(text, code);
        }
    });
    ExternalAxis record;
    record.Id = CanId(0x90);
    for (int i = 0; i < 300; ++i) {
        m_Protocol->AddDIOModule(CanId(0x400 + 0x10 * (i % 3)), -1);
        m_Protocol->AddExternalJoint(record, -1);
        m_Protocol->IsMotorsEnabled();
        m_Protocol->RemoveDIOModule(0);
        m_Protocol->RemoveExternalJoint(-1);
    }
    stop.store(true);
    reader.join();
    cycle.join();
    EXPECT_EQ(m_Protocol->GetDigitalIOModuleCount(), 0);
    EXPECT_EQ(m_Protocol->GetExternalAxisCount(), 0);
    EXPECT_EQ(m_Protocol->GetRobotAxisCount(), 3);
}

// With a frame gap the sender thread writes each batch whole, under the bus
// lock: the frames of a command never come between those of a batch, and
// every batch keeps its order.
TEST_F(ModuleProtocolConcurrencyTest, PacedBatchesAndCommandsNeverInterleave)
{
    HardwareServices services = m_Services.Make();
    services.sleepUntil = [this](std::chrono::steady_clock::time_point until) {
        if (until > m_Clock.Now()) {
            m_Clock.Advance(until - m_Clock.Now());
        }
    };
    m_Protocol = std::make_unique<HardwareProtocolDEDEVAD2>(m_Bus, 2, services);
    InitWith(RobotIni(3, "0.5"));
    for (int n = 0; n < 3; ++n) {
        m_Emulator.AddAxis(16 * (n + 1));
    }
    m_Protocol->Connect();
    m_Emulator.TakeFrames();

    std::atomic<bool> done{false};
    std::thread commands([&] {
        for (int round = 0; round < 100; ++round) {
            m_Protocol->EnableMotors(true);
            m_Protocol->EnableMotors(false);
        }
        done.store(true);
    });
    DataTypes::RobotState state;
    while (!done.load()) {
        m_Protocol->SetJoints(state);
        m_Protocol->GetJoints(&state);
        std::this_thread::yield();
    }
    commands.join();
    // Alone on the bus, every cycle's batch goes out.
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));
        m_Protocol->SetJoints(state);
    }
    ASSERT_TRUE(m_Protocol->WaitFramesSent(10s));

    // Set-point frames (first byte 0x14) come in runs of 0x10, 0x20, 0x30
    // with one cycle counter.
    auto const frames = m_Emulator.TakeFrames();
    int batches = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].m_Data[0] != 0x14) {
            continue;
        }
        ASSERT_LE(i + 3, frames.size());
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(frames[i + k].m_Id.Id(), static_cast<int>(16 * (k + 1))) << "frame " << i + k;
            EXPECT_EQ(frames[i + k].m_Data[0], 0x14);
            EXPECT_EQ(frames[i + k].m_Data[6], frames[i].m_Data[6]);
        }
        i += 2;
        ++batches;
    }
    EXPECT_GE(batches, 3);
}

} // namespace
