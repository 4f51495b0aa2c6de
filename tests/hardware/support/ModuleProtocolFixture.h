#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/support/FakeClock.h"
#include "hardware/support/ModuleBusEmulator.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// What the protocol asked of the process.
struct RecordedServices {
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::chrono::milliseconds> sleeps;
    std::atomic<int> mode{0};
    std::atomic<int> shutdowns{0};
    std::atomic<long> shutdownThread{0}; // the kernel's id of the thread that ran the last shutdown

    Hardware::HardwareServices Make()
    {
        Hardware::HardwareServices services;
        services.operationMode = [this] { return mode.load(); };
        services.seriousFailure = [this](std::string const& reason) {
            std::lock_guard<std::mutex> const guard(lock);
            failures.push_back(reason);
            mode.store(1);
        };
        services.sleep = [this](std::chrono::milliseconds ms) {
            std::lock_guard<std::mutex> const guard(lock);
            sleeps.push_back(ms);
        };
        services.shutdownSystem = [this](bool) {
            shutdownThread.store(static_cast<long>(gettid()));
            ++shutdowns;
        };
        return services;
    }
    std::vector<std::string> Failures()
    {
        std::lock_guard<std::mutex> const guard(lock);
        return failures;
    }
};

// A robot configuration file with `joints` complete joints at identifiers
// 0x10, 0x20, ...; `extra` goes into BusConfiguration after them.
// The kernel's ids of the threads of this process.
inline std::set<long> ThreadIds()
{
    std::set<long> ids;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(std::stol(task.path().filename().string()));
    }
    return ids;
}

inline std::string RobotIni(int joints, std::string const& gap = "0", std::string const& extra = "",
                            std::string const& referencing = "<Referencing Mandatory=\"false\"/>")
{
    std::string xml = "<?xml version=\"1.0\"?>\n<Robot>\n  <BusConfiguration GapMS=\"" + gap + "\">\n";
    xml += "    <Joints NrOfJoints=\"" + std::to_string(joints) + "\"/>\n";
    for (int n = 0; n < joints; ++n) {
        xml += "    <Joint" + std::to_string(n) + " ID=\"" + std::to_string(16 * (n + 1)) +
            "\" GearScale=\"100\" GearZero=\"1000\" GearPlay=\"0\" GearPlayInc=\"0\" CurrentScale=\"2\""
            " CurrentZero=\"-1\"/>\n";
    }
    xml += extra + "  </BusConfiguration>\n  " + referencing + "\n</Robot>\n";
    return xml;
}

// The protocol on the simulated bus with the emulated modules of a
// six-joint robot at identifiers 0x10 .. 0x60, connected, no frame gap.
class ModuleProtocolFixture : public ::testing::Test {
protected:
    ModuleProtocolFixture()
        : m_Bus(std::make_shared<Hardware::CANInterfaceSimulation>(2048, m_Clock.Function())),
          m_Emulator(*m_Bus, m_Clock)
    {
        m_Protocol = std::make_unique<Hardware::HardwareProtocolDEDEVAD2>(m_Bus, 2, m_Services.Make());
    }

    // Writes the file and initialises the protocol with it.
    void InitWith(std::string const& xml)
    {
        std::string const path = (m_Dir / "robot.xml").string();
        std::ofstream(path) << xml;
        m_Protocol->Init("robot", "type", path);
    }

    // A robot whose modules answer, connected and enabled, after one cycle.
    void SetUpRobot(int joints = 6)
    {
        InitWith(RobotIni(joints));
        for (int n = 0; n < joints; ++n) {
            m_Emulator.AddAxis(16 * (n + 1));
        }
        m_Protocol->Connect();
        m_Protocol->EnableMotors(true);
        Cycle(); // the answers clear the modules' error words
        m_Emulator.TakeFrames();
        TakeLogLines();
    }

    void Cycle() { m_Protocol->SetJoints(m_State); }

    // The frames of the last cycle sent to one identifier.
    std::vector<Hardware::CanMessage> FramesTo(int id)
    {
        std::vector<Hardware::CanMessage> out;
        for (auto const& frame : m_Emulator.TakeFrames()) {
            if (frame.m_Id.Id() == id) {
                out.push_back(frame);
            }
        }
        return out;
    }

    // The data bytes of a frame, as long as the frame is.
    static std::vector<std::uint8_t> Payload(Hardware::CanMessage const& frame)
    {
        return std::vector<std::uint8_t>(frame.m_Data.begin(), frame.m_Data.begin() + frame.m_Length);
    }

    TempDir m_Dir;
    FakeClock m_Clock;
    RecordedServices m_Services;
    std::shared_ptr<Hardware::CANInterfaceSimulation> m_Bus;
    ModuleBusEmulator m_Emulator;
    std::unique_ptr<Hardware::HardwareProtocolDEDEVAD2> m_Protocol;
    DataTypes::RobotState m_State;
};

} // namespace Corvane::Test
