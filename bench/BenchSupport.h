#pragma once

// What several benchmarks share: a robot master in simulation without a
// control cycle, the six-axis arm's working directory and services on fake
// hardware, a simulated bus that queues what the controller writes, and a
// main that keeps the controller's console log out of the results.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Timer.h"
#include "hardware/CANInterfaceSimulation.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane::Bench {

// The calling thread at SCHED_FIFO priority 1 while the object lives (when
// asked and the process may), as the controller's timer thread runs the
// control cycle, so that no thread the cycle feeds can preempt a cycle, as
// none can in the controller. Made once every other thread of the rig runs:
// a thread inherits the scheduling of the thread that starts it.
class CycleScheduling {
public:
    explicit CycleScheduling(bool fifo = true)
    {
        sched_param param{};
        param.sched_priority = 1;
        m_Granted = fifo && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }
    ~CycleScheduling()
    {
        if (m_Granted) {
            sched_param param{};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
        }
    }
    CycleScheduling(CycleScheduling const&) = delete;
    CycleScheduling& operator=(CycleScheduling const&) = delete;
    bool Granted() const { return m_Granted; }

private:
    bool m_Granted = false;
};

// A timer that never runs: no control cycle.
class StillTimer : public Timer {
public:
    explicit StillTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

// The six-axis arm on the module bus with a cycle of 4 ms.
inline char const* const ARM6_ROBOT_FILE = R"(<?xml version="1.0"?>
<Robot>
  <BusConfiguration Protocol="DEDEVAD2" CycleTimeMS="4"/>
  <Kinematic Type="ArticulatedArm6Axis" lz0="100" lx1="25" lz1="80" lx2="300" lx3="350" lz3="35" lx4="20" lx6="70" Wrist="Differential"/>
  <SoftwareMinMax A1Min="-170" A1Max="170" A2Min="-90" A2Max="120" A3Min="-120" A3Max="140" A4Min="-170" A4Max="170" A5Min="-120" A5Max="120" A6Min="-175" A6Max="175"/>
  <JointVelocities A1="45" A2="40" A3="50" A4="60" A5="70" A6="80"/>
  <JointAccelerations A1="300" A2="300" A3="300" A4="400" A5="400" A6="400"/>
  <JointAccelerationIncs A1="2000" A2="2000" A3="2000" A4="2000" A5="2000" A6="2000"/>
  <CartVelocities VelTrans="250" VelOri="90"/>
  <CartAccelerations AccLin="800" AccLinInc="4000" AccOri="700" AccOriInc="3000"/>
  <ManufacturerJointConfig zOffset="0" A1Offset="0" A2Offset="0" A3Offset="0" A4Offset="0" A5Offset="0" A6Offset="0" A1Dir="1" A2Dir="1" A3Dir="1" A4Dir="1" A5Dir="1" A6Dir="1"/>
  <SINGULARITIES Wrist="3" Center="60" Ellbow="15"/>
  <Corvane DebugMode="false" DisplayPort="/dev/null" FunctionButtonRefAll="refall" IgnoreConsistencyCheck="true"/>
  <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="20" SmoothDistJoint="5"/>
</Robot>
)";

// Makes root a controller's working directory with the robot file
// Data/Robots/Arm6/Arm6.xml and an empty program directory (the robot
// master's services name it as their root).
inline void ArmWorkingDirectory(std::filesystem::path const& root, std::string const& robotFile)
{
    std::filesystem::create_directories(root / "Data/Robots/Arm6");
    std::filesystem::create_directories(root / "Data/Programs");
    std::ofstream(root / "Data/Robots/Arm6/Arm6.xml") << robotFile;
}

// Services of a robot master on fake hardware: no bus, the fake protocol,
// pauses that return at once, a timer that never runs (the benchmark ticks
// the cycle itself) and a steady processor temperature. A benchmark sets
// what it needs besides (its clock, its protocol).
inline RobotMasterServices FakeArmServices()
{
    RobotMasterServices services;
    services.sleep = [](std::chrono::milliseconds) {};
    services.createBus = [] { return std::shared_ptr<Hardware::CANInterface>(); };
    services.createProtocol = [](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
        return std::unique_ptr<Hardware::HardwareProtocol>(std::make_unique<Test::FakeHardwareProtocol>());
    };
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<StillTimer>(std::move(callback));
    };
    services.cpuTemperature = [] { return 40.0; };
    return services;
}

// The simulated bus as the controller meets a real one: a write only queues
// the frame (as a socket write hands it to the CAN controller); the bus
// thread puts the queued frames on the bus, where the devices take them.
class QueuedBus : public Hardware::CANInterfaceSimulation {
public:
    explicit QueuedBus(Clock clock) : CANInterfaceSimulation(2048, std::move(clock)) {}

    void WriteMessage(Hardware::CanId id, int length, std::uint8_t const* data) override
    {
        Hardware::CanMessage message(id, static_cast<unsigned>(length), data, Now());
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Queue.push_back(message);
    }
    // On the bus thread: the queued frames reach the devices.
    void Transmit()
    {
        {
            std::lock_guard<std::mutex> const lock(m_Lock);
            m_Sending.swap(m_Queue);
        }
        for (Hardware::CanMessage const& message : m_Sending) {
            CANInterfaceSimulation::WriteMessage(message.m_Id, static_cast<int>(message.m_Length),
                                                 message.m_Data.data());
        }
        m_Sending.clear();
    }

private:
    std::mutex m_Lock;
    std::vector<Hardware::CanMessage> m_Queue;
    std::vector<Hardware::CanMessage> m_Sending;
};

inline std::shared_ptr<RobotMaster> StillRobotMaster(std::filesystem::path const& root = {})
{
    RobotMasterServices services;
    services.rootPath = root;
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<StillTimer>(std::move(callback));
    };
    return std::make_shared<RobotMaster>(true, services);
}

// Runs the registered benchmarks with standard output and error sent to
// /dev/null (the log's console writer); the results go to the original
// standard output.
inline int RunQuietly(int argc, char** argv, char const* name)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::cout.flush();
    std::fflush(nullptr);
    int const results = ::dup(STDOUT_FILENO);
    int const devNull = ::open("/dev/null", O_WRONLY);
    if (results < 0 || devNull < 0) {
        std::perror(name);
        return 1;
    }
    std::ofstream report("/proc/self/fd/" + std::to_string(results));
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace Corvane::Bench
