#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CycleThread.h"
#include "foundation/Timer.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/ProjectSettings.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/RobotMasterServices.h"
#include "robotmaster/SystemCounters.h"
#include "support/LogCapture.h"
#include "support/RobotMasterProbe.h"
#include "support/TempDir.h"

namespace Corvane::Test {

// A timer that never runs: the tests call tick themselves.
class FakeTimer : public Timer {
public:
    explicit FakeTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override { m_Started = true; }
    void Stop() override { m_Started = false; }
    bool m_Started = false;
};

// The lines of a robot configuration file of a six-axis arm with a 4 ms
// cycle, the module protocol and the linear path generator.
inline std::string Arm6RobotLines()
{
    return R"(  <BusConfiguration Protocol="DEDEVAD2" CycleTimeMS="4"/>
  <Kinematic Type="ArticulatedArm6Axis" lz0="100" lx1="25" lz1="80" lx2="300" lx3="350" lz3="35" lx4="20" lx6="70" Wrist="Differential"/>
  <SoftwareMinMax A1Min="-170" A1Max="170" A2Min="-90" A2Max="120" A3Min="-120" A3Max="140" A4Min="-170" A4Max="170" A5Min="-120" A5Max="120" A6Min="-175" A6Max="175"/>
  <JointVelocities A1="45" A2="40" A3="50" A4="60" A5="70" A6="80"/>
  <JointAccelerations A1="300" A2="300" A3="300" A4="400" A5="400" A6="400"/>
  <JointAccelerationIncs A1="2000" A2="2000" A3="2000" A4="2000" A5="2000" A6="2000"/>
  <CartVelocities VelTrans="250" VelOri="90"/>
  <CartAccelerations AccLin="800" AccLinInc="4000" AccOri="700" AccOriInc="3000"/>
  <ManufacturerJointConfig zOffset="0" A1Offset="0" A2Offset="0" A3Offset="0" A4Offset="0" A5Offset="0" A6Offset="0" A1Dir="1" A2Dir="1" A3Dir="1" A4Dir="1" A5Dir="1" A6Dir="1"/>
  <SINGULARITIES Wrist="3" Center="60" Ellbow="15"/>
  <Corvane DebugMode="false" DisplayPort="/dev/ttyX" FunctionButtonRefAll="refall" IgnoreConsistencyCheck="true"/>
  <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="20" SmoothDistJoint="5"/>
)";
}

// The pose of the tool, with its A, B and C, that the master's kinematic
// model gives for these joints.
inline DataTypes::RobotState PoseAtJoints(RobotMaster& master, std::array<float, 9> const& joints)
{
    auto model = RobotMasterProbe(master).KinematicModel()->clone();
    model->SetJoints(joints, false);
    DataTypes::RobotState pose;
    model->GetPosition(pose);
    pose.UpdateABC();
    return pose;
}

// The interpreter steps the cycle skipped so far, as the live view tells
// the clients: published first, as the main loop's pass does (call it
// where no other thread publishes the live view meanwhile).
inline std::uint64_t SkippedInterpreterSteps(RobotMaster& master)
{
    master.PublishLive();
    return master.Live()->skippedInterpreterSteps;
}

// A program line: a joint move to nine joint values.
inline std::string JointMove(int nr, std::array<float, 9> const& joints, float velPercent = 50.0F, float smooth = 0.0F)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "<Joint Nr=\"%d\" Source=\"numerical\" velPercent=\"%.3f\" acc=\"100\" smooth=\"%.3f\" "
                  "AbortCondition=\"false\" a1=\"%.4f\" a2=\"%.4f\" a3=\"%.4f\" a4=\"%.4f\" a5=\"%.4f\" "
                  "a6=\"%.4f\" e1=\"%.4f\" e2=\"%.4f\" e3=\"%.4f\"/>",
                  nr, static_cast<double>(velPercent), static_cast<double>(smooth), static_cast<double>(joints[0]),
                  static_cast<double>(joints[1]), static_cast<double>(joints[2]), static_cast<double>(joints[3]),
                  static_cast<double>(joints[4]), static_cast<double>(joints[5]), static_cast<double>(joints[6]),
                  static_cast<double>(joints[7]), static_cast<double>(joints[8]));
    return text;
}

// A program line: a linear move in base coordinates.
inline std::string LinearMove(int nr, float x, float y, float z, float a, float b, float c, float vel,
                              float smooth = 0.0F)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "<Linear Nr=\"%d\" UserFrame=\"#base\" Source=\"numerical\" x=\"%.4f\" y=\"%.4f\" z=\"%.4f\" "
                  "a=\"%.4f\" b=\"%.4f\" c=\"%.4f\" e1=\"0\" e2=\"0\" e3=\"0\" vel=\"%.3f\" acc=\"100\" "
                  "smooth=\"%.3f\" AbortCondition=\"false\"/>",
                  nr, static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), static_cast<double>(a),
                  static_cast<double>(b), static_cast<double>(c), static_cast<double>(vel),
                  static_cast<double>(smooth));
    return text;
}

// The fixture's clock: moved on by the test's thread, read by the robot
// master on whichever thread asks (the main loop's pass a test runs beside
// the cycle, a worker).
class FixtureClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    FixtureClock& operator+=(std::chrono::steady_clock::duration step)
    {
        m_Now.store(m_Now.load() + step);
        return *this;
    }
    TimePoint Now() const { return m_Now.load(); }

private:
    std::atomic<TimePoint> m_Now{TimePoint{std::chrono::hours(1)}};
};

// A robot master on a fake clock, a fake timer and fake hardware, with its
// files in a temporary directory that is its root, and a process state,
// message route and counters of its own.
class RobotMasterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fresh process state and project settings (a test may set up
        // again for each of its cases).
        m_Process = std::make_shared<ProcessState>(*m_MessageRoute);
        m_Settings = {};
        std::filesystem::create_directories(m_Dir / "Data/Robots/Arm6");
        std::filesystem::create_directories(m_Dir / "Data/Programs");
        TakeLogLines();
    }

    void TearDown() override
    {
        m_Master.reset();
    }

    RobotMasterServices Services()
    {
        RobotMasterServices services;
        services.rootPath = m_Dir.path();
        services.messages = m_MessageRoute;
        services.process = m_Process;
        services.counters = m_Counters;
        services.clock = [this] { return m_Now.Now(); };
        services.sleep = [this](std::chrono::milliseconds ms) {
            m_Sleeps.push_back(ms);
            if (m_OnSleep) {
                m_OnSleep();
            }
        };
        services.createBus = [] { return std::shared_ptr<Hardware::CANInterface>(); };
        services.createProtocol = [this](ProtocolKind kind, std::shared_ptr<Hardware::CANInterface>) {
            m_RequestedProtocols.push_back(kind);
            std::unique_ptr<Hardware::HardwareProtocol> protocol;
            if (m_ProtocolAvailable(kind)) {
                auto fake = std::make_unique<FakeHardwareProtocol>();
                m_Protocol = fake.get();
                protocol = std::move(fake);
            }
            return protocol;
        };
        services.createTimer = [this](std::function<void()> callback) {
            auto timer = std::make_shared<FakeTimer>(std::move(callback));
            m_Timer = timer.get();
            return timer;
        };
        services.cpuTemperature = [] { return 42.5; };
        services.resetExternalJointVelocities = [this] { ++m_ModbusResets; };
        services.updateProgramMemory = [this](Programs::ProgramMemory&) { ++m_AppUpdates; };
        if (m_AdjustServices) {
            m_AdjustServices(services);
        }
        return services;
    }

    std::string WriteRobotFile(std::string const& body)
    {
        std::filesystem::path const path = m_Dir / "Data/Robots/Arm6/Arm6.xml";
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Robot>\n" << body << "</Robot>\n";
        return path.string();
    }

    RobotMaster& Make(bool simulation = true)
    {
        m_Master = std::make_unique<RobotMaster>(simulation, Services());
        // The project's settings, as the project file sets them before the
        // robot file is read.
        m_Master->SetProjectSettings(m_Settings);
        return *m_Master;
    }

    // A started robot master for the six-axis arm (extra lines appended).
    RobotMaster& StartArm(std::string const& extraLines = "", bool simulation = true)
    {
        WriteRobotFile(Arm6RobotLines() + extraLines);
        RobotMaster& master = Make(simulation);
        master.Init("Arm", "Arm6", "Arm6/Arm6.xml");
        master.FinishInit();
        TakeLogLines();
        return master;
    }

    void Tick(int cycles = 1)
    {
        for (int i = 0; i < cycles; ++i) {
            m_Now += std::chrono::milliseconds(RobotMasterProbe(*m_Master).CycleTimeMS());
            m_Master->tick();
            // Between cycles this thread is a client again, as the clients'
            // threads are: what it sends goes their way, not the cycle's.
            Foundation::CycleThread::Leave();
            // As the main loop's pass does: the cycle wakes no thread.
            m_Master->ServeCycleHandOvers();
        }
    }

    // Ticks until the condition holds, giving the path computation thread
    // time; false when it never did.
    template <typename Condition> bool TickUntil(Condition condition, int maxCycles = 3000)
    {
        for (int i = 0; i < maxCycles; ++i) {
            if (condition()) {
                return true;
            }
            Tick();
            if (i % 4 == 3) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        return condition();
    }

    // Ticks until the published status shows no hardware command running
    // or waiting; false when one still does after maxCycles. The first
    // cycle publishes a command submitted just before.
    bool TickUntilCommandsDone(int maxCycles = 3000)
    {
        Tick();
        return TickUntil([this] { return !m_Master->Status().commandRunning; }, maxCycles);
    }

    DataTypes::RobotState Published() const
    {
        DataTypes::RobotState state;
        m_Master->UpdateRobotState(state);
        return state;
    }

    // Operator messages for the display and the clients, from now on.
    void CaptureMessages()
    {
        m_MessageRoute->SetClientSink([this](std::string const& text) { m_Messages.push_back(text); });
    }

    // Writes and loads a program into the main interpreter.
    void LoadMain(std::string const& body)
    {
        WriteProgram("main.xml", body);
        ASSERT_EQ(RobotMasterProbe(*m_Master).MainIPO().LoadProgramSynchronous("main.xml", true),
                  Motion::IpoResult::Ok);
    }

    void WriteProgram(std::string const& name, std::string const& body)
    {
        std::ofstream(m_Dir / "Data/Programs" / name) << "<?xml version=\"1.0\"?>\n<Program>\n"
                                                      << body << "\n</Program>\n";
    }

    TempDir m_Dir;
    // The owners the robot master is handed; m_Settings is set on it when
    // it is made.
    std::shared_ptr<OperatorMessageRoute> m_MessageRoute = std::make_shared<OperatorMessageRoute>();
    std::shared_ptr<ProcessState> m_Process = std::make_shared<ProcessState>(*m_MessageRoute);
    std::shared_ptr<SystemCounters> m_Counters = std::make_shared<SystemCounters>(m_Dir.path());
    ProjectSettings m_Settings;
    FixtureClock m_Now;
    std::vector<std::chrono::milliseconds> m_Sleeps;
    std::function<void()> m_OnSleep;
    // Changes a test makes to the services above before the robot master is built.
    std::function<void(RobotMasterServices&)> m_AdjustServices;
    std::vector<ProtocolKind> m_RequestedProtocols;
    std::function<bool(ProtocolKind)> m_ProtocolAvailable = [](ProtocolKind kind) {
        return kind == ProtocolKind::Simulation || kind == ProtocolKind::ModuleV2 || kind == ProtocolKind::ModuleV3;
    };
    FakeHardwareProtocol* m_Protocol = nullptr;
    FakeTimer* m_Timer = nullptr;
    int m_ModbusResets = 0;
    int m_AppUpdates = 0;
    std::vector<std::string> m_Messages;
    std::unique_ptr<RobotMaster> m_Master;
};

} // namespace Corvane::Test
