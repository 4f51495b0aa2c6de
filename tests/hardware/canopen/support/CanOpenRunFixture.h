#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "hardware/canopen/support/CanOpenTestBus.h"
#include "support/LogCapture.h"

namespace Corvane::Test {

// A CANopen protocol on the simulated bus with emulated drives and I/O
// modules. The protocol's pauses move the fake clock (and let the devices
// answer), so a connect with its seconds of pauses runs at once.
class CanOpenRunFixture : public ::testing::Test {
protected:
    using Protocol = Hardware::HardwareProtocolCANopen;
    using Axis = Hardware::AxisModuleCanOpen;

    explicit CanOpenRunFixture(Axis::CANopenProfile profile = Axis::IPO) { Make(profile); }

    void Make(Axis::CANopenProfile profile)
    {
        Hardware::HardwareServices services;
        services.sleep = [this](std::chrono::milliseconds duration) {
            NoteSleeper();
            if (m_OnSleep) {
                m_OnSleep();
            }
            m_Test.Sleep(duration);
        };
        // The pacing sender's pauses: the clock moves to their end.
        services.sleepUntil = [this](std::chrono::steady_clock::time_point until) {
            NoteSleeper();
            if (m_OnPacerSleep) {
                m_OnPacerSleep();
            }
            auto const now = m_Test.m_Clock.Now();
            if (until > now) {
                m_Test.m_Clock.Advance(until - now);
            }
        };
        services.operationMode = [this] { return m_Mode.load(); };
        services.seriousFailure = [this](std::string const& reason) {
            m_Failures.push_back(reason);
            m_Mode = 1;
        };
        m_Protocol = std::make_unique<Protocol>(m_Test.m_Bus, profile, services);
        // The product's cycle time (a test may choose 10 ms, the other one).
        m_Protocol->m_CycleTimeMS = 4;
        TakeLogLines();
    }

    // A robot axis on `node` (gear scale 1000 counts per degree).
    std::shared_ptr<Axis> AddRobotAxis(int node)
    {
        auto axis = std::make_shared<Axis>(Hardware::CanId(node));
        axis->m_GearScale = 1000.0;
        m_Protocol->m_RobotAxes.push_back(axis);
        m_Protocol->UpdateIdMap();
        return axis;
    }
    std::shared_ptr<Axis> AddExternalAxis(int node, Hardware::ExternalAxis::JointMode mode, float velMax)
    {
        Hardware::ExternalAxis external;
        external.Id = Hardware::CanId(node);
        external.MotionMode = mode;
        external.GearScale = 1000.0f;
        external.VelMax = velMax;
        m_Protocol->AddExternalJoint(external, -1);
        return m_Protocol->m_ExternalAxes.back();
    }

    // Drives on nodes 1..count, each a robot axis.
    void Robot(int count, std::string const& version = "FW-2.3")
    {
        for (int node = 1; node <= count; ++node) {
            m_Drives.push_back(&m_Test.AddDrive(static_cast<std::uint8_t>(node), "DRV-42", version));
            AddRobotAxis(node);
        }
    }

    void Connect()
    {
        m_Protocol->Connect();
        m_Test.Flush();
        m_Test.TakeSent();
        TakeLogLines();
    }

    // One control cycle as the robot master's tick runs it: SYNC,
    // set-points, feedback, then the cycle time passes (the protocol's cycle
    // time unless a period is given).
    void Cycle(DataTypes::RobotState& state)
    {
        Cycle(state, std::chrono::milliseconds(m_Protocol->m_CycleTimeMS));
    }
    void Cycle(DataTypes::RobotState& state, std::chrono::milliseconds period)
    {
        m_Protocol->SendSync();
        m_Protocol->SetJoints(state);
        m_Protocol->GetJoints(&state);
        m_Test.Sleep(period);
    }

    // The frames sent to one identifier; the SDO downloads as their
    // (index, subindex, value) triples.
    static std::vector<Hardware::CanMessage> To(std::vector<Hardware::CanMessage> const& frames, int id)
    {
        std::vector<Hardware::CanMessage> out;
        std::copy_if(frames.begin(), frames.end(), std::back_inserter(out),
                     [id](auto const& frame) { return frame.m_Id.Id() == id; });
        return out;
    }
    static std::vector<std::uint16_t> ControlWords(std::vector<Hardware::CanMessage> const& frames, int node)
    {
        std::vector<std::uint16_t> words;
        for (auto const& frame : To(frames, 0x600 + node)) {
            if (frame.m_Data[0] == 0x2B && frame.m_Data[1] == 0x40 && frame.m_Data[2] == 0x60) {
                words.push_back(static_cast<std::uint16_t>(frame.m_Data[4] | frame.m_Data[5] << 8));
            }
        }
        return words;
    }
    static std::uint32_t Value(Hardware::CanMessage const& frame)
    {
        return frame.m_Data[4] | frame.m_Data[5] << 8 | frame.m_Data[6] << 16 |
            static_cast<std::uint32_t>(frame.m_Data[7]) << 24;
    }
    static int IndexOf(Hardware::CanMessage const& frame) { return frame.m_Data[1] | frame.m_Data[2] << 8; }

    // The threads that paused through the services, each once.
    std::vector<std::thread::id> Sleepers()
    {
        std::lock_guard<std::mutex> const lock(m_SleeperLock);
        return m_Sleepers;
    }
    void NoteSleeper()
    {
        std::lock_guard<std::mutex> const lock(m_SleeperLock);
        if (std::find(m_Sleepers.begin(), m_Sleepers.end(), std::this_thread::get_id()) == m_Sleepers.end()) {
            m_Sleepers.push_back(std::this_thread::get_id());
        }
    }

    CanOpenTestBus m_Test;
    std::atomic<int> m_Mode{0};
    std::vector<std::string> m_Failures;
    // Runs at the start of every pause of the protocol.
    std::function<void()> m_OnSleep;
    // Runs at the start of every pause of the pacing sender (its thread).
    std::function<void()> m_OnPacerSleep;
    std::mutex m_SleeperLock;
    std::vector<std::thread::id> m_Sleepers;
    std::unique_ptr<Protocol> m_Protocol;
    std::vector<Cia402DriveEmulator*> m_Drives; // those of Robot, in node order
};

} // namespace Corvane::Test
