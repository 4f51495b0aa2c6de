// The control cycle while hardware commands run on drives that answer
// slowly: a CANopen protocol on the simulated bus with emulated CiA 402
// drives. The protocol's pauses on the command worker end only when the
// test's cycles have moved the bus time on, and the drives' answers reach
// the protocol only between two cycles (as the bus reader would hand them
// over). So a cycle that waited for the command could never return: the
// pause would never end. A pause that sees no cycle for many seconds of
// real time gives up and counts it, which fails the test; a pause on the
// cycle's own thread is counted as well. The ceiling is on the time between
// two cycles, not on the whole pause: a slow machine makes every cycle slow,
// and the half-second pause of a referencing takes 125 of them.
//
// The bus time moves on only while the worker waits in a pause (or runs no
// command): a worker that the machine's load holds back between two pauses
// sees no time pass, as a real one running its few instructions would not.
// Otherwise the cycles could carry the clock past an SDO transfer's time-out
// between the worker's claiming the channel and its first look at it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "hardware/canopen/support/CanOpenTestBus.h"
#include "robotmaster/RobotMasterFixture.h"
#include "support/RobotMasterProbe.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace std::chrono_literals;
using ::testing::Contains;
using DriveState = Cia402DriveEmulator::State;

namespace {

// The protocol as the robot master drives it, counting the cycle's calls.
class CountingCANopen : public Hardware::HardwareProtocolCANopen {
public:
    using HardwareProtocolCANopen::HardwareProtocolCANopen;

    void SetJoints(DataTypes::RobotState const& state) override
    {
        ++m_SetJointsCalls;
        std::copy_n(state.jointSetPoints, 6, m_LastSetPoints.begin());
        HardwareProtocolCANopen::SetJoints(state);
    }
    void SendSync() override
    {
        ++m_SyncCalls;
        HardwareProtocolCANopen::SendSync();
    }

    int m_SetJointsCalls = 0;
    int m_SyncCalls = 0;
    std::array<float, 6> m_LastSetPoints{};
};

class RobotMasterSlowDrivesTest : public RobotMasterTest {
protected:
    void SetUp() override
    {
        RobotMasterTest::SetUp();
        m_TestThread = std::this_thread::get_id();
        m_AdjustServices = [this](RobotMasterServices& services) {
            services.createProtocol = [this](ProtocolKind kind, std::shared_ptr<Hardware::CANInterface>) {
                if (kind != ProtocolKind::CANopenIPO) {
                    return std::unique_ptr<Hardware::HardwareProtocol>();
                }
                Hardware::HardwareServices hardware;
                hardware.sleep = [this](std::chrono::milliseconds pause) { ProtocolPause(pause); };
                auto protocol = std::make_unique<CountingCANopen>(m_Bus.m_Bus, Hardware::AxisModuleCanOpen::IPO,
                                                                  hardware, m_Dir.path());
                m_CANopen = protocol.get();
                return std::unique_ptr<Hardware::HardwareProtocol>(std::move(protocol));
            };
        };
    }

    void TearDown() override
    {
        // The worker's last pause, if any, ends at once.
        {
            std::lock_guard<std::mutex> const lock(m_GateLock);
            m_GateOpen = true;
        }
        m_Gate.notify_all();
        RobotMasterTest::TearDown();
    }

    // Six drives on nodes 1 to 6, connected; the robot master started.
    RobotMaster& StartOnDrives()
    {
        for (std::uint8_t node = 1; node <= 6; ++node) {
            m_Drives.push_back(&m_Bus.AddDrive(node));
        }
        std::string bus = "  <BusConfiguration Protocol=\"CANopen_IPO\" CycleTimeMS=\"4\" GapMS=\"0\" "
                          "SyncGapMS=\"0\" UsePDOs=\"true\">\n    <Joints NrOfJoints=\"6\"/>\n";
        for (int j = 0; j < 6; ++j) {
            bus += "    <Joint" + std::to_string(j) + " ID=\"" + std::to_string(j + 1) +
                "\" GearScale=\"1000\" GearZero=\"0\"/>\n";
        }
        bus += "  </BusConfiguration>\n";
        std::string lines = Arm6RobotLines();
        lines.replace(0, lines.find('\n') + 1, bus);
        WriteRobotFile(lines + "  <Referencing Mandatory=\"true\"/>\n");
        RobotMaster& master = Make(false);
        master.Init("Arm", "Arm6", "Arm6/Arm6.xml");
        master.FinishInit();
        EXPECT_EQ(static_cast<int>(m_Process->Mode()), 0) << m_Process->SeriousFailReason();
        EXPECT_NE(m_CANopen, nullptr);
        m_CANopen->Connect(); // on the test thread: its pauses pass at once
        m_Bus.Flush();
        for (auto const& axis : m_CANopen->m_RobotAxes) {
            axis->m_HomingMethod = 35;
        }
        TakeLogLines();
        m_Sleeps.clear(); // those of the set-up
        m_SetUpDone = true;
        return master;
    }

    // The protocol's pause: immediate on the test thread (connecting); on
    // the command worker it lasts until the cycles moved the bus time on.
    void ProtocolPause(std::chrono::milliseconds pause)
    {
        if (std::this_thread::get_id() == m_TestThread) {
            if (m_SetUpDone) {
                ++m_PausesOnTheCycle; // a cycle that waits
            }
            m_Bus.Sleep(pause);
            return;
        }
        auto const end = m_Bus.m_Clock.Now() + pause;
        std::unique_lock<std::mutex> lock(m_GateLock);
        m_WorkerWaitsUntil = end;
        m_WorkerWaits.notify_all();
        for (;;) {
            int const cycles = m_Cycles;
            if (m_Gate.wait_for(lock, 20s, [&] { return m_GateOpen || m_Bus.m_Clock.Now() >= end; })) {
                break;
            }
            if (m_Cycles == cycles) {
                ++m_PausesGivenUp;
                m_GateOpen = true; // no more waiting: the test has failed
                break;
            }
        }
        m_WorkerWaitsUntil.reset();
    }

    // Whether the cycle may move the bus time on: the worker waits in a
    // pause that has not ended, or no command runs (as the cycle just
    // published). A worker between two
    // pauses is given a moment to reach the next one; when it has not, the
    // time stands still this cycle.
    bool TimeMayPass()
    {
        std::unique_lock<std::mutex> lock(m_GateLock);
        return m_WorkerWaits.wait_for(lock, 2ms, [&] {
            return m_GateOpen || !m_Master->Status().commandRunning ||
                (m_WorkerWaitsUntil.has_value() && m_Bus.m_Clock.Now() < *m_WorkerWaitsUntil);
        });
    }

    struct CycleRecord {
        int setJointsCalls = 0;
        int syncFrames = 0;
        std::array<float, 6> setPoints{};
        std::vector<Hardware::CanMessage> frames; // all the cycle sent
    };

    // One control cycle, then 4 ms of bus time with the drives' answers (the
    // answers alone while the time stands still).
    CycleRecord Cycle()
    {
        int const before = m_CANopen->m_SetJointsCalls;
        Tick();
        CycleRecord record;
        record.setJointsCalls = m_CANopen->m_SetJointsCalls - before;
        record.setPoints = m_CANopen->m_LastSetPoints;
        record.frames = m_Bus.TakeSent();
        for (auto const& frame : record.frames) {
            record.syncFrames += frame.m_Id.Id() == 0x80 ? 1 : 0;
        }
        if (TimeMayPass()) {
            m_Bus.Sleep(4ms);
        } else {
            m_Bus.Flush();
        }
        {
            // A pause that just found the time short waits already.
            std::lock_guard<std::mutex> const lock(m_GateLock);
            ++m_Cycles;
        }
        m_Gate.notify_all();
        return record;
    }

    // Cycles until a cycle's status shows no command running (the first
    // publishes the one just submitted); every cycle exchanged the held
    // set-points and sent one SYNC. The number of cycles it took.
    int CyclesUntilCommandsDone(std::array<float, 6> const& held, int maxCycles = 5000)
    {
        int cycles = 0;
        do {
            CycleRecord const record = Cycle();
            ++cycles;
            EXPECT_EQ(record.setJointsCalls, 1) << "cycle " << cycles;
            EXPECT_EQ(record.syncFrames, 1) << "cycle " << cycles;
            EXPECT_EQ(record.setPoints, held) << "cycle " << cycles;
            if (::testing::Test::HasFailure()) {
                break;
            }
            if (cycles % 8 == 0) {
                std::this_thread::yield();
            }
        } while (m_Master->Status().commandRunning && cycles < maxCycles);
        EXPECT_FALSE(m_Master->Status().commandRunning);
        return cycles;
    }

    std::array<float, 6> SetPoints() const
    {
        std::array<float, 6> points{};
        std::copy_n(RobotMasterProbe(*m_Master).State().jointSetPoints, 6, points.begin());
        return points;
    }

    bool AllDrivesIn(DriveState state) const
    {
        return std::all_of(m_Drives.begin(), m_Drives.end(),
                           [state](Cia402DriveEmulator* drive) { return drive->DriveState() == state; });
    }

    // The set-to-zero run of the tests below.
    void SetToZero(bool failing);

    CanOpenTestBus m_Bus;
    CountingCANopen* m_CANopen = nullptr;
    std::vector<Cia402DriveEmulator*> m_Drives;
    std::thread::id m_TestThread;
    std::mutex m_GateLock;
    std::condition_variable m_Gate;
    bool m_GateOpen = false;
    // The end of the pause the worker waits in, if it waits.
    std::optional<FakeClock::TimePoint> m_WorkerWaitsUntil;
    std::condition_variable m_WorkerWaits;
    int m_PausesGivenUp = 0;
    // The cycles run so far (under m_GateLock).
    int m_Cycles = 0;
    bool m_SetUpDone = false;
    int m_PausesOnTheCycle = 0;
};

namespace {

TEST_F(RobotMasterSlowDrivesTest, EnableAndResetFromAFaultRunWhileEveryCycleGoesOn)
{
    RobotMaster& master = StartOnDrives();
    ASSERT_TRUE(AllDrivesIn(DriveState::ReadyToSwitchOn));

    std::array<float, 6> const held = SetPoints();
    master.Submit(Commands::EnableMotors{});
    int const enableCycles = CyclesUntilCommandsDone(held);
    EXPECT_GT(enableCycles, 20) << "the drives' answers took many cycles";
    EXPECT_TRUE(AllDrivesIn(DriveState::OperationEnabled));
    EXPECT_THAT(TakeLogTexts(Logging::INFO), Contains("RobotMaster: Enabling Motors"));
    for (int i = 0; i < 3; ++i) {
        Cycle();
    }
    EXPECT_EQ(Published().errorText, "operation_enabled");

    // A drive falls into a fault: reset and enable again, as the console's
    // "2" does; the two commands run one after the other.
    m_Drives[2]->InjectFault(0x7500, 0x01);
    for (int i = 0; i < 5; ++i) {
        Cycle();
    }
    ASSERT_EQ(m_Drives[2]->DriveState(), DriveState::Fault);
    master.Submit(Commands::Reset{});
    master.Submit(Commands::EnableMotors{});
    CyclesUntilCommandsDone(SetPoints());
    EXPECT_TRUE(AllDrivesIn(DriveState::OperationEnabled));
    std::vector<std::string> const info = TakeLogTexts(Logging::INFO);
    EXPECT_THAT(info, Contains("RobotMaster: Resetting DOuts on reset"));
    EXPECT_THAT(info, Contains("RobotMaster: Enabling Motors"));

    EXPECT_EQ(m_PausesGivenUp, 0) << "a cycle waited for the command";
    EXPECT_EQ(m_PausesOnTheCycle, 0) << "a command's pause ran on the cycle";
    EXPECT_TRUE(m_Sleeps.empty()) << "the robot master itself never sleeps";
}

TEST_F(RobotMasterSlowDrivesTest, ReferencingAJointRunsWhileEveryCycleSendsItsSync)
{
    RobotMaster& master = StartOnDrives();
    master.Submit(Commands::EnableMotors{});
    CyclesUntilCommandsDone(SetPoints());
    ASSERT_TRUE(AllDrivesIn(DriveState::OperationEnabled));

    master.Submit(Commands::ReferenceJoint{0, 0u});
    int cycles = 0;
    int setJointsCalls = 0;
    do {
        CycleRecord const record = Cycle();
        ++cycles;
        setJointsCalls += record.setJointsCalls;
        EXPECT_EQ(record.syncFrames, 1) << "cycle " << cycles;
        if (HasFailure()) {
            break;
        }
    } while (master.Status().commandRunning && cycles < 5000);
    EXPECT_FALSE(master.Status().commandRunning);
    EXPECT_GT(cycles, 100) << "the referencing's pauses of half a second passed in cycles";
    EXPECT_EQ(setJointsCalls, cycles) << "the cycle offers its set-points every cycle";
    for (int i = 0; i < 5 && !m_CANopen->m_RobotAxes[0]->m_Referenced.load(); ++i) {
        Cycle();
    }
    EXPECT_TRUE(m_CANopen->m_RobotAxes[0]->m_Referenced.load());
    EXPECT_TRUE(Published().referenced[0]);
    EXPECT_EQ(m_PausesGivenUp, 0) << "a cycle waited for the command";
    EXPECT_EQ(m_PausesOnTheCycle, 0) << "a command's pause ran on the cycle";
    EXPECT_TRUE(m_Sleeps.empty());
}

// The first enable after start-up with the drives standing away from zero
// (set-points 0 until then): the set-points follow the drives while the
// motors are off and are where they stand when enabling; no target is ever
// sent away from a drive's position, nothing latches, and a program could
// start.
TEST_F(RobotMasterSlowDrivesTest, FirstEnableAwayFromZeroStepsNothing)
{
    RobotMaster& master = StartOnDrives();
    for (auto* drive : m_Drives) {
        drive->SetPosition(30000);
    }
    int steps = 0;
    int targets = 0;
    auto cycleChecked = [&] {
        std::array<std::int32_t, 6> before{};
        for (std::size_t k = 0; k < 6; ++k) {
            before[k] = m_Drives[k]->Position();
        }
        CycleRecord const record = Cycle();
        for (auto const& frame : record.frames) {
            int const node = frame.m_Id.Id() - 0x200;
            if (node < 1 || node > 6 || frame.m_Length < 4) {
                continue;
            }
            auto const target = static_cast<std::int32_t>(frame.m_Data[0] | frame.m_Data[1] << 8 |
                                                           frame.m_Data[2] << 16 |
                                                           static_cast<std::uint32_t>(frame.m_Data[3]) << 24);
            ++targets;
            if (std::abs(target - before[static_cast<std::size_t>(node - 1)]) > 100) {
                ++steps;
            }
        }
    };
    for (int cycle = 0; cycle < 10; ++cycle) {
        cycleChecked();
    }
    master.Submit(Commands::EnableMotors{});
    int waited = 0;
    do {
        cycleChecked();
    } while (++waited < 5000 && master.Status().commandRunning);
    EXPECT_FALSE(master.Status().commandRunning);
    for (int cycle = 0; cycle < 30; ++cycle) {
        cycleChecked();
    }
    EXPECT_TRUE(AllDrivesIn(DriveState::OperationEnabled));
    EXPECT_EQ(steps, 0);
    EXPECT_GT(targets, 100);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(RobotMasterProbe(master).State().jointSetPoints[k], 30.0F, 1e-3F) << k;
        EXPECT_EQ(m_Drives[k]->Position(), 30000) << k;
    }
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), ::testing::IsEmpty());
    EXPECT_EQ(Published().errorText, "operation_enabled");
}

// A seventh node at 4 ms does not fit the bus: the external axis is
// refused with the budget's reason and nothing changes, neither the
// protocol's axes nor the robot's record of the axis.
TEST_F(RobotMasterSlowDrivesTest, AnExternalAxisTheBusCannotCarryIsRefusedAndChangesNothing)
{
    RobotMaster& master = StartOnDrives();
    Hardware::ExternalAxis axis;
    axis.Number = 0;
    axis.Id = Hardware::CanId(7);
    axis.GearScale = 1000.0f;
    axis.Min = -100.0f;
    axis.Max = 100.0f;
    axis.VelMax = 100.0f;
    axis.Acc = 500.0f;
    axis.AccInc = 2000.0f;
    CommandResult const result = master.Submit(Commands::SetExternalAxis{axis});
    EXPECT_EQ(result.kind(), CommandResult::Kind::Refused);
    EXPECT_NE(result.reason().find("the cycle"), std::string::npos) << result.reason();
    EXPECT_TRUE(m_CANopen->m_ExternalAxes.empty());
    EXPECT_FALSE(RobotMasterProbe(master).ExternalAxes()[0] == axis);
    EXPECT_THAT(TakeLogTexts(Logging::ERROR),
                Contains("RobotMaster: External axis 1 refused: " + result.reason()));
}

// Setting the joints to zero with enabled drives that stand away from zero
// (as the console's "0" does): every drive is switched off, as it reports,
// before its mode of operation changes to homing; the drive redefines its
// position by homing (which it does only in operation enabled); no
// set-point ever differs from where a drive stands; afterwards every drive
// reports position 0, the set-points are 0 and the drives are enabled again.
TEST_F(RobotMasterSlowDrivesTest, SetToZeroSwitchesTheDrivesOffAndNeverStepsATarget)
{
    SetToZero(false);
}

// The drive on node 3 fails its homing: the command fails naming the node,
// the drives stay off, and that drive keeps its position.
TEST_F(RobotMasterSlowDrivesTest, SetToZeroThatADriveDoesNotTakeFailsNamingTheNode)
{
    SetToZero(true);
}

} // namespace

void RobotMasterSlowDrivesTest::SetToZero(bool failing)
{
    RobotMaster& master = StartOnDrives();
    std::array<std::int32_t, 6> const start{30000, -34000, 51000, 12000, -5000, 40000};
    for (std::size_t k = 0; k < 6; ++k) {
        m_Drives[k]->SetPosition(start[k]);
    }
    // Whenever the controller switches a drive to homing (to redefine its
    // position), the state the drive is in.
    std::vector<DriveState> statesAtHoming;
    auto const observer = m_Bus.m_Bus->AttachPeer([&](Hardware::CanMessage const& frame) {
        int const node = frame.m_Id.Id() - 0x600;
        bool const modeWrite = node >= 1 && node <= 6 && frame.m_Length == 8 && (frame.m_Data[0] & 0xE0) == 0x20 &&
            frame.m_Data[1] == 0x60 && frame.m_Data[2] == 0x60 && frame.m_Data[4] == 6;
        if (modeWrite) {
            statesAtHoming.push_back(m_Drives[static_cast<std::size_t>(node - 1)]->DriveState());
        }
    });
    // Every target a drive is sent, against the position it stood at then.
    int steps = 0;
    int targets = 0;
    auto cycleChecked = [&] {
        std::array<std::int32_t, 6> before{};
        for (std::size_t k = 0; k < 6; ++k) {
            before[k] = m_Drives[k]->Position();
        }
        CycleRecord const record = Cycle();
        for (auto const& frame : record.frames) {
            int const node = frame.m_Id.Id() - 0x200;
            if (node < 1 || node > 6 || frame.m_Length < 4) {
                continue;
            }
            auto const target = static_cast<std::int32_t>(frame.m_Data[0] | frame.m_Data[1] << 8 |
                                                           frame.m_Data[2] << 16 |
                                                           static_cast<std::uint32_t>(frame.m_Data[3]) << 24);
            ++targets;
            if (std::abs(target - before[static_cast<std::size_t>(node - 1)]) > 1000) {
                ++steps;
                ADD_FAILURE() << "node " << node << " sent " << target << " standing at "
                              << before[static_cast<std::size_t>(node - 1)];
            }
        }
    };
    auto untilDone = [&] {
        int waited = 0;
        do {
            cycleChecked();
        } while (++waited < 5000 && master.Status().commandRunning && steps < 5);
        EXPECT_FALSE(master.Status().commandRunning);
    };

    master.Submit(Commands::EnableMotors{});
    untilDone();
    if (failing) {
        m_Drives[2]->FailHoming(false);
    }
    for (int cycle = 0; cycle < 20; ++cycle) {
        cycleChecked();
    }
    ASSERT_TRUE(AllDrivesIn(DriveState::OperationEnabled));

    RobotMasterProbe(master).Motors().ResetAllJointsToZero();
    untilDone();
    for (int cycle = 0; cycle < 50 && steps < 5; ++cycle) {
        cycleChecked();
    }
    m_Bus.m_Bus->DetachPeer(observer);

    EXPECT_EQ(steps, 0);
    EXPECT_GT(targets, 100) << "set-points flowed before and after";
    ASSERT_EQ(statesAtHoming.size(), 6u);
    for (DriveState const state : statesAtHoming) {
        EXPECT_NE(state, DriveState::OperationEnabled) << "the mode changed under torque";
    }
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(RobotMasterProbe(master).State().jointSetPoints[k], m_Drives[k]->Position() / 1000.0F, 1e-3F) << k;
        std::int32_t const expected = failing && k == 2 ? start[k] : 0;
        EXPECT_EQ(m_Drives[k]->Position(), expected) << "node " << k + 1;
    }
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    if (failing) {
        EXPECT_THAT(errors, Contains(::testing::HasSubstr("joint 3 (node 0x03) reports 51.000")));
        EXPECT_THAT(errors, Contains("CANopen: Joint 0x03 not set to zero: homing not attained"));
        EXPECT_FALSE(m_CANopen->m_RobotAxes[2]->m_Referenced.load());
        EXPECT_TRUE(AllDrivesIn(DriveState::SwitchedOn)) << "a failed set-to-zero leaves the drives off";
    } else {
        EXPECT_THAT(errors, ::testing::IsEmpty());
        EXPECT_TRUE(AllDrivesIn(DriveState::OperationEnabled)) << "the reset enabled them again";
        EXPECT_EQ(Published().errorText, "operation_enabled") << "no step was held back";
        EXPECT_TRUE(m_CANopen->m_RobotAxes[2]->m_Referenced.load());
    }
    EXPECT_EQ(m_PausesGivenUp, 0);
    EXPECT_EQ(m_PausesOnTheCycle, 0);
}

namespace {

} // namespace

} // namespace
