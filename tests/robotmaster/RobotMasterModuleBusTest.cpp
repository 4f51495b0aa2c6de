// The control cycle while a hardware command of the module protocol runs on
// the simulated bus: the protocol's pauses between its command frames (on
// the command worker) end only when the test's cycles have passed, so a
// cycle that waited for the command would never return. The protocol takes
// its bus only while it writes one of a command's frames (a cycle that meets
// that moment skips its exchange, it does not wait); afterwards every module
// gets its set-points again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/HardwareProtocolDEDEVAD2Wire.h"
#include "hardware/support/BusPeer.h"
#include "hardware/support/FakeClock.h"
#include "hardware/support/ModuleBusEmulator.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace std::chrono_literals;
namespace Wire = Corvane::Hardware::DEDEVAD2Wire;

namespace {

class RobotMasterModuleBusTest : public RobotMasterTest {
protected:
    void SetUp() override
    {
        RobotMasterTest::SetUp();
        m_TestThread = std::this_thread::get_id();
        m_AdjustServices = [this](RobotMasterServices& services) {
            services.createProtocol = [this](ProtocolKind kind, std::shared_ptr<Hardware::CANInterface>) {
                std::unique_ptr<Hardware::HardwareProtocol> protocol;
                if (kind == ProtocolKind::ModuleV2) {
                    Hardware::HardwareServices hardware;
                    hardware.sleep = [this](std::chrono::milliseconds) { ProtocolPause(); };
                    protocol = std::make_unique<Hardware::HardwareProtocolDEDEVAD2>(m_Bus, 2, hardware);
                }
                return protocol;
            };
        };
    }

    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> const lock(m_GateLock);
            m_GateOpen = true;
        }
        m_Gate.notify_all();
        RobotMasterTest::TearDown();
    }

    // A pause of the protocol on the command worker lasts until the next
    // cycle has passed; on the test thread (connecting) it is over at once
    // and counted once the set-up is done.
    void ProtocolPause()
    {
        if (std::this_thread::get_id() == m_TestThread) {
            m_PausesOnTheCycle += m_SetUpDone ? 1 : 0;
            return;
        }
        std::unique_lock<std::mutex> lock(m_GateLock);
        ++m_PausesTaken;
        m_Gate.notify_all();
        int const cycle = m_Cycles;
        if (!m_Gate.wait_for(lock, 5s, [&] { return m_GateOpen || m_Cycles > cycle; })) {
            ++m_PausesGivenUp;
            m_GateOpen = true;
        }
    }

    // One cycle of the bus's time (its clock runs with the test's cycles, so
    // a machine that runs the test slowly never makes the modules' silence
    // look long); then, before the next, the command worker gets up to
    // 50 ms to take its next pause, so the cycles do not run out ahead of it.
    void Cycle()
    {
        m_Clock.Advance(std::chrono::milliseconds(4));
        Tick();
        std::unique_lock<std::mutex> lock(m_GateLock);
        int const pauses = m_PausesTaken;
        ++m_Cycles;
        m_Gate.notify_all();
        m_Gate.wait_for(lock, 50ms, [&] { return m_PausesTaken > pauses; });
    }

    // Six joint modules on identifiers 16 to 96, 100 increments a degree; a
    // robot master on them, its protocol connected.
    RobotMaster& StartRobot()
    {
        std::string bus = "  <BusConfiguration Protocol=\"DEDEVAD2\" CycleTimeMS=\"4\" GapMS=\"0\">\n"
                          "    <Joints NrOfJoints=\"6\"/>\n";
        for (int j = 0; j < 6; ++j) {
            bus += "    <Joint" + std::to_string(j) + " ID=\"" + std::to_string(16 * (j + 1)) +
                "\" GearScale=\"100\" GearZero=\"0\"/>\n";
        }
        bus += "  </BusConfiguration>\n";
        std::string lines = Arm6RobotLines();
        lines.replace(0, lines.find('\n') + 1, bus);
        WriteRobotFile(lines + "  <Referencing Mandatory=\"false\"/>\n");
        RobotMaster& master = Make(false);
        master.Init("Arm", "Arm6", "Arm6/Arm6.xml");
        master.FinishInit();
        EXPECT_EQ(static_cast<int>(m_Process->Mode()), 0) << m_Process->SeriousFailReason();
        RobotMasterProbe(master).Protocol()->Connect();
        m_Peer.Take();
        m_SetUpDone = true;
        return master;
    }

    // The bus time: it moves with the test's cycles.
    FakeClock m_Clock;
    std::shared_ptr<Hardware::CANInterfaceSimulation> m_Bus =
        std::make_shared<Hardware::CANInterfaceSimulation>(2048, m_Clock.Function());
    BusPeer m_Peer{*m_Bus};
    std::thread::id m_TestThread;
    std::mutex m_GateLock;
    std::condition_variable m_Gate;
    bool m_GateOpen = false;
    int m_Cycles = 0;
    int m_PausesTaken = 0;
    int m_PausesGivenUp = 0;
    bool m_SetUpDone = false;
    int m_PausesOnTheCycle = 0;
};

namespace {

TEST_F(RobotMasterModuleBusTest, CyclesGoOnWhileTheModulesAreEnabled)
{
    RobotMaster& master = StartRobot();

    std::set<int> const kModules = {16, 32, 48, 64, 80, 96};
    master.Submit(Commands::EnableMotors{});
    std::set<int> enabled;
    int cycles = 0;
    // Cycles until the command has ended, bounded by time rather than by a
    // number of cycles: on a loaded machine the command worker runs late, and
    // a count of cycles runs out ahead of it. The status each cycle
    // publishes tells whether the command still runs.
    auto const end = std::chrono::steady_clock::now() + 60s;
    do {
        Cycle();
        ++cycles;
        std::set<int> setPoints;
        for (Hardware::CanMessage const& frame : m_Peer.Take()) {
            int const id = static_cast<int>(frame.m_Id.Id());
            if (frame.m_Data[0] == Wire::FRAME_POSITION) {
                setPoints.insert(id);
            } else if (frame.m_Data[0] == Wire::FRAME_COMMAND && frame.m_Data[1] == Wire::CMD_ENABLE) {
                enabled.insert(id);
            }
        }
        ASSERT_TRUE(setPoints.empty() || setPoints == kModules) << "cycle " << cycles;
    } while (master.Status().commandRunning && std::chrono::steady_clock::now() < end);
    EXPECT_FALSE(master.Status().commandRunning);
    EXPECT_GT(cycles, 6) << "one cycle at least per pause between the modules' commands";
    EXPECT_EQ(enabled, kModules);
    Cycle();
    std::set<int> setPoints;
    for (Hardware::CanMessage const& frame : m_Peer.Take()) {
        if (frame.m_Data[0] == Wire::FRAME_POSITION) {
            setPoints.insert(static_cast<int>(frame.m_Id.Id()));
        }
    }
    EXPECT_EQ(setPoints, kModules);
    EXPECT_EQ(m_PausesGivenUp, 0) << "a cycle waited for the command";
    EXPECT_EQ(m_PausesOnTheCycle, 0) << "a command's pause ran on the cycle";
}

// The first enable after start-up with the joints standing at 30 degrees
// (set-points 0 until then; the module protocol has no step guard of its
// own): the set-points follow the modules while the motors are off, so no
// module, once enabled, is sent anywhere but where it stands.
TEST_F(RobotMasterModuleBusTest, FirstEnableAwayFromZeroStepsNothing)
{
    ModuleBusEmulator modules(*m_Bus, m_Clock);
    std::vector<int> const ids = {16, 32, 48, 64, 80, 96};
    for (int const id : ids) {
        modules.AddAxis(id);
        modules.With(id, [](auto& m) { m.position = 3000; });
    }
    RobotMaster& master = StartRobot();
    auto moved = [&] {
        int count = 0;
        for (int const id : ids) {
            count += modules.Get(id).position != 3000 ? 1 : 0;
        }
        return count;
    };
    for (int cycle = 0; cycle < 10; ++cycle) {
        Cycle();
    }
    master.Submit(Commands::EnableMotors{});
    auto const end = std::chrono::steady_clock::now() + 60s;
    do {
        Cycle();
        ASSERT_EQ(moved(), 0) << "a module was sent away from where it stands";
    } while (master.Status().commandRunning && std::chrono::steady_clock::now() < end);
    EXPECT_FALSE(master.Status().commandRunning);
    for (int cycle = 0; cycle < 30; ++cycle) {
        Cycle();
    }
    for (int const id : ids) {
        EXPECT_EQ(modules.Get(id).errorByte & ModuleBusEmulator::ERROR_MOTOR_NOT_ENABLED, 0) << id;
    }
    EXPECT_EQ(moved(), 0);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(RobotMasterProbe(master).State().jointSetPoints[j], 30.0F, 1e-3F) << j;
    }
}

} // namespace

} // namespace
