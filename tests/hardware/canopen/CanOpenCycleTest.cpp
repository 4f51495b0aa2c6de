// The cyclic exchange of the CANopen protocol (set-points, SYNC, feedback,
// digital I/O, watchdogs, received frames) and its error bits and texts,
// against emulated drives and I/O modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hardware/canopen/support/CanOpenRunFixture.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;

namespace {

class CanOpenCycleTest : public CanOpenRunFixture {
protected:
    // Robot drives on nodes 1..count, connected and enabled.
    void EnabledRobot(int count)
    {
        Robot(count);
        Connect();
        m_Protocol->EnableMotors(true);
        m_Test.Flush();
        m_Test.TakeSent();
    }

    DataTypes::RobotState m_State;
};

std::int32_t Int32Of(CanMessage const& frame)
{
    return static_cast<std::int32_t>(frame.m_Data[0] | frame.m_Data[1] << 8 | frame.m_Data[2] << 16 |
                                     static_cast<std::uint32_t>(frame.m_Data[3]) << 24);
}

namespace {

TEST(CanOpenScalingTest, TargetsTruncateTowardZeroAndSaturate)
{
    struct Case {
        double value;
        std::int32_t expected;
    };
    for (Case const c : {Case{2.5e9, std::numeric_limits<std::int32_t>::max()},
                         Case{-3e9, std::numeric_limits<std::int32_t>::min()}, Case{-1.7, -1}, Case{1.7, 1},
                         Case{std::nan(""), 0}, Case{-0.2, 0}}) {
        EXPECT_EQ(HardwareProtocolCANopenPDO::ToInt32(c.value), c.expected) << c.value;
    }
    EXPECT_EQ(HardwareProtocolCANopenPDO::ToDriveUnits(1.5, 1000.0, -20.0), 1480);
    EXPECT_DOUBLE_EQ(HardwareProtocolCANopenPDO::MotorCurrent(3.0f, 4.0f), 5000.0);
    EXPECT_DOUBLE_EQ(HardwareProtocolCANopenPDO::MotorCurrent(0.0f, 2.0f), 2000.0);
}

TEST_F(CanOpenCycleTest, InterpolatedPositionHandshakeThenTargetsOnly)
{
    EnabledRobot(1);
    // The first set-point of a drive that comes alive is where it stands.
    m_Drives[0]->SetPosition(1500);
    Cycle(m_State); // the first SYNC brings the drive's first TPDO1
    m_Test.TakeSent();
    // The handshake never pauses: enabling left the enable bit clear, so the
    // first cycle sends its target and then the rising edge.
    auto const slept = m_Test.Slept();
    m_State.jointSetPoints[0] = 1.5f;
    m_Protocol->SetJoints(m_State);
    auto frames = m_Test.TakeSent();
    EXPECT_EQ(ControlWords(frames, 1), (std::vector<std::uint16_t>{0x1F}));
    auto rpdo = To(frames, 0x201);
    ASSERT_EQ(rpdo.size(), 1u);
    EXPECT_EQ(Int32Of(rpdo[0]), 1500);
    EXPECT_EQ(frames.back().m_Id.Id(), 0x601) << "the edge comes after the target";
    // Not yet confirmed, but no status word can confirm it before the drive
    // answered a SYNC sent after the edge: the next exchange without one
    // leaves the bit set and sends its target alone (clearing it there would
    // keep the handshake from ever completing, as the tick sends its SYNC
    // before the exchange).
    m_Test.Flush();
    m_State.jointSetPoints[0] = 1.5625f;
    m_Protocol->SetJoints(m_State);
    frames = m_Test.TakeSent();
    EXPECT_TRUE(ControlWords(frames, 1).empty());
    ASSERT_EQ(To(frames, 0x201).size(), 1u);
    EXPECT_EQ(Int32Of(To(frames, 0x201)[0]), 1562);
    EXPECT_EQ(m_Test.Slept(), slept) << "the cycle never pauses";
    m_Protocol->SendSync();
    m_Test.Sleep(4ms);

    m_State.jointSetPoints[0] = 1.6f;
    Cycle(m_State);
    frames = m_Test.TakeSent();
    EXPECT_TRUE(ControlWords(frames, 1).empty()) << "the drive reports interpolation active";
    ASSERT_EQ(To(frames, 0x201).size(), 1u);
    EXPECT_EQ(Int32Of(To(frames, 0x201)[0]), 1600);
    // The drive takes it at the next SYNC and reports it after that one.
    Cycle(m_State);
    Cycle(m_State);
    EXPECT_NEAR(m_State.jointPositions[0], 1.6f, 1e-6);
}

// A drive that goes silent is reported dead and stays so when it answers
// again, until a reset; after the reset its first set-point is where it
// stands now, not the robot's set-point that moved on meanwhile; so is that
// of the drive that stayed, whose set-points were withheld as well.
TEST_F(CanOpenCycleTest, ADriveBackFromSilenceIsFirstHeldWhereItStands)
{
    EnabledRobot(2);
    for (auto* drive : m_Drives) {
        drive->SetPosition(1000);
    }
    m_State.jointSetPoints[0] = 1.0f;
    m_State.jointSetPoints[1] = 1.0f;
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(m_State);
    }
    ASSERT_EQ(m_Protocol->m_RobotAxes[0]->m_ErrorCode.load(), 0u);

    m_Drives[0]->PowerOff();
    for (int cycle = 0; cycle < 2100 / m_Protocol->m_CycleTimeMS; ++cycle) { // more than 2 s
        Cycle(m_State);
    }
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text, "module dead");
    EXPECT_EQ(code, "DEAD");
    m_State.jointSetPoints[0] = 3.0f; // the robot's set-points moved on
    m_State.jointSetPoints[1] = 3.0f;
    // The silent drive stands elsewhere now (moved by hand, its own
    // set-point too).
    m_Drives[0]->SetPosition(2500);
    m_Drives[0]->SetValue(0x60C1, 1, 2500);
    m_Test.TakeSent();

    m_Drives[0]->Reconnect();
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(m_State);
    }
    auto const whileLatched = m_Test.TakeSent();
    EXPECT_TRUE(To(whileLatched, 0x201).empty() && To(whileLatched, 0x202).empty())
        << "no motion after a loss without a reset";
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "DEAD");
    m_Protocol->ResetError();
    m_Test.Flush();
    m_Test.TakeSent();
    std::vector<std::int32_t> targets[2];
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(m_State);
        auto const frames = m_Test.TakeSent();
        for (int node = 1; node <= 2; ++node) {
            for (auto const& frame : To(frames, 0x200 + node)) {
                targets[node - 1].push_back(Int32Of(frame));
            }
        }
    }
    for (int node = 1; node <= 2; ++node) {
        auto const& sent = targets[node - 1];
        ASSERT_FALSE(sent.empty()) << "node " << node;
        EXPECT_EQ(sent.front(), node == 1 ? 2500 : 1000) << "node " << node << ::testing::PrintToString(sent);
        EXPECT_EQ(sent.back(), 3000) << "node " << node;
    }
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "operation_enabled");
}

// What the controller finds itself stops every axis at once (no target to
// any drive from the next cycle on) and holds until a reset, after which
// each drive is first sent where it stands: a set-point further than the
// axis moves in one cycle, a drive lagging beyond the following window, a
// drive silent for three SYNCs (though it answers again before the reset).
struct ControllerFault {
    char const* name;
    char const* shortText;
    std::uint32_t bits;
    int cycles;     // cycles the test provokes it
    int stopWithin; // the last cycle (1 on) that may still send targets
};

class CanOpenControllerFaultTest : public CanOpenCycleTest, public ::testing::WithParamInterface<ControllerFault> {
protected:
    // Runs before cycle `cycle` (0 on) of the robot on drives 1 and 2.
    void Provoke(int cycle)
    {
        std::string const name = GetParam().name;
        if (name == "SetPointStep") {
            m_State.jointSetPoints[0] = cycle == 0 ? 12.0f : 1.0f;
        } else if (name == "FollowingError") {
            // Its positions come a cycle and a half late.
            m_Drives[1]->SetAnswerDelay(std::chrono::milliseconds(3 * m_Protocol->m_CycleTimeMS / 2));
            m_State.jointSetPoints[1] = 1.0f + 1.0f * static_cast<float>(cycle);
        } else if (cycle == 0) {
            m_Drives[0]->PowerOff();
        } else if (cycle == 5) {
            m_Drives[0]->Reconnect(); // answers again: still stopped
        }
    }
};

TEST_P(CanOpenControllerFaultTest, StopsEveryAxisUntilAReset)
{
    ControllerFault const& c = GetParam();
    m_Protocol->m_FollowingWindow = 0.5f;
    EnabledRobot(2);
    for (auto const& axis : m_Protocol->m_RobotAxes) {
        axis->m_MaxVelocity = 500.0; // 2 degrees in a cycle of 4 ms
    }
    for (auto* drive : m_Drives) {
        drive->SetPosition(1000);
    }
    m_State.jointSetPoints[0] = 1.0f;
    m_State.jointSetPoints[1] = 1.0f;
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(m_State);
    }
    ASSERT_FALSE(To(m_Test.TakeSent(), 0x201).empty());
    TakeLogLines();

    int lastWithTargets = 0;
    for (int cycle = 0; cycle < c.cycles; ++cycle) {
        Provoke(cycle);
        Cycle(m_State);
        auto const frames = m_Test.TakeSent();
        if (!To(frames, 0x201).empty() || !To(frames, 0x202).empty()) {
            lastWithTargets = cycle + 1;
        }
    }
    EXPECT_LE(lastWithTargets, c.stopWithin) << "stopped at once";
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, c.shortText);
    HardwareProtocol::ErrorCodes codes{};
    m_Protocol->GetErrorCodes(codes);
    EXPECT_NE((codes[0].Bits() | codes[1].Bits()) & c.bits, 0u);
    auto const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](std::string const& line) { return line.find("until reset") != std::string::npos; }),
              1)
        << ::testing::PrintToString(errors);
    for (auto* drive : m_Drives) {
        drive->SetAnswerDelay(0ms);
    }
    for (int cycle = 0; cycle < 5; ++cycle) {
        Cycle(m_State);
    }
    auto const latched = m_Test.TakeSent();
    EXPECT_TRUE(To(latched, 0x201).empty() && To(latched, 0x202).empty()) << "held until a reset";

    m_Protocol->ResetError();
    m_Test.Flush();
    m_Test.TakeSent();
    std::array<std::int32_t, 2> const standing{m_Drives[0]->Position(), m_Drives[1]->Position()};
    Cycle(m_State);
    auto const frames = m_Test.TakeSent();
    for (int node = 1; node <= 2; ++node) {
        auto const rpdo = To(frames, 0x200 + node);
        ASSERT_EQ(rpdo.size(), 1u) << node;
        EXPECT_EQ(Int32Of(rpdo[0]), standing[static_cast<std::size_t>(node - 1)]) << node;
    }
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "operation_enabled");
}

INSTANTIATE_TEST_SUITE_P(Faults, CanOpenControllerFaultTest,
                         ::testing::Values(ControllerFault{"SetPointStep", "FollowingError", JointErrorCode::PositionLag, 1, 0},
                                           ControllerFault{"FollowingError", "FollowingError",
                                                           JointErrorCode::PositionLag, 4, 2},
                                           ControllerFault{"DriveLost", "DEAD", JointErrorCode::ModuleDead, 8, 3}),
                         [](auto const& info) { return std::string(info.param.name); });

// The bus goes away (bus-off) and comes back with a reconnect: the drives
// were lost, so no axis moves until the operator's reset, after which each
// is first sent where it stands.
TEST_F(CanOpenCycleTest, AReconnectedBusMovesNothingUntilAReset)
{
    EnabledRobot(2);
    for (int cycle = 0; cycle < 3; ++cycle) {
        Cycle(m_State);
    }
    ASSERT_FALSE(To(m_Test.TakeSent(), 0x201).empty());

    m_Test.m_Bus->RequestDisconnect();
    Cycle(m_State);
    m_Protocol->Connect();
    m_Test.Flush();
    ASSERT_TRUE(m_Protocol->GetConnectionStatus());
    m_Protocol->EnableMotors(true); // the drives may well be enabled again
    m_Test.Flush();
    m_Test.TakeSent();
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(m_State);
    }
    auto const frames = m_Test.TakeSent();
    EXPECT_TRUE(To(frames, 0x201).empty() && To(frames, 0x202).empty()) << "no motion before a reset";
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "DEAD");

    m_Protocol->ResetError();
    m_Test.Flush();
    m_Test.TakeSent();
    Cycle(m_State);
    Cycle(m_State);
    EXPECT_EQ(To(m_Test.TakeSent(), 0x201).size(), 2u);
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "operation_enabled");
}

// A drive that answers but whose PDO mapping it refuses is not "dead" but
// its own state, and each refusal is logged once, with what it was for.
TEST_F(CanOpenCycleTest, AnUnmappedButAnsweringDriveHasItsOwnStateAndEachRefusalOneLine)
{
    Robot(2); // the second keeps the bus alive while the first is off
    m_Drives[0]->RefuseDownload(0x1A00, 0, CanOpenNodeEmulator::ABORT_MAPPING_TOO_LONG, 1000);
    m_Protocol->Connect();
    m_Test.Flush();
    auto const errors = TakeLogTexts(Logging::ERROR);
    auto const refusals = std::count_if(errors.begin(), errors.end(), [](std::string const& line) {
        return line.find("0x1A00:0") != std::string::npos || line.find("object: 0x1a00, subindex: 0") != std::string::npos;
    });
    auto const sdoErrors = std::count_if(errors.begin(), errors.end(), [](std::string const& line) {
        return line.find("CANopen SDO ERROR") != std::string::npos;
    });
    EXPECT_GE(refusals, 1);
    EXPECT_EQ(sdoErrors, 0) << "a refusal someone waited for is logged by that one only\n"
                            << ::testing::PrintToString(errors);
    for (int cycle = 0; cycle < 10; ++cycle) {
        Cycle(m_State);
    }
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "pdo not mapped/PDONotMapped");
    m_Drives[0]->PowerOff();
    // Past three heartbeat periods.
    int const cycles = static_cast<int>(3 * HardwareProtocolCANopen::HEARTBEAT_PRODUCER_MS + 200) /
        m_Protocol->m_CycleTimeMS;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Cycle(m_State);
    }
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "DEAD") << "a drive that fell silent is dead, mapped or not";
}

// A drive that refuses its mode of operation is reported at once (no program
// may run on a robot that reads enabled and takes no set-point), enabling it
// fails naming the node and the object, and no axis gets set-points.
TEST_F(CanOpenCycleTest, ARefusedModeOfOperationIsReportedAndStopsEveryAxis)
{
    Robot(2);
    m_Drives[1]->RefuseDownload(0x6060, 0, CanOpenNodeEmulator::ABORT_VALUE_RANGE, 1000);
    Connect();
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    auto const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "CANopen: Joint 0x02: can not enable, mode of operation (0x6060) refused"),
              errors.end())
        << ::testing::PrintToString(errors);
    m_Test.TakeSent();
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(m_State);
    }
    auto const frames = m_Test.TakeSent();
    EXPECT_TRUE(To(frames, 0x201).empty() && To(frames, 0x202).empty());
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "mode refused/ModeRefused");
    EXPECT_FALSE(m_Protocol->IsMotorsEnabled());
    // A reset tries the mode again; the drive still refuses it.
    m_Protocol->ResetError();
    Cycle(m_State);
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "ModeRefused");
}

// A drive in fault in interpolated position: it is not ready, so no axis
// gets set-points or handshakes, and no cycle pauses.
TEST_F(CanOpenCycleTest, AFaultedDriveIsNotReadyAndNoCyclePauses)
{
    EnabledRobot(2);
    Cycle(m_State);
    Cycle(m_State);
    m_Drives[1]->InjectFault(0x2310, 0x01);
    Cycle(m_State); // the fault reaches the controller with the next TPDO1
    m_Test.TakeSent();
    EXPECT_FALSE(m_Protocol->m_RobotAxes[1]->is_enabled());
    EXPECT_FALSE(m_Protocol->IsMotorsEnabled());

    auto const slept = m_Test.Slept();
    for (int cycle = 0; cycle < 5; ++cycle) {
        m_Protocol->SetJoints(m_State);
    }
    auto const frames = m_Test.TakeSent();
    EXPECT_TRUE(To(frames, 0x201).empty());
    EXPECT_TRUE(To(frames, 0x202).empty());
    EXPECT_TRUE(ControlWords(frames, 1).empty());
    EXPECT_TRUE(ControlWords(frames, 2).empty());
    EXPECT_EQ(m_Test.Slept(), slept);
}

TEST_F(CanOpenCycleTest, NoSetPointsUntilEveryAxisIsReadyAndVelocityAxesAreHalted)
{
    m_Protocol.reset();
    Make(AxisModuleCanOpen::CSP);
    Robot(2);
    m_Test.AddDrive(7);
    auto const external = AddExternalAxis(7, ExternalAxis::JointMode::Velocity, 30.0f);
    Connect(); // fresh drives end ready to switch on: not enabled
    m_State.jointSetPointVelocities[6] = 50.0f;
    m_State.override = 50.0f;
    Cycle(m_State);
    auto frames = m_Test.TakeSent();
    EXPECT_TRUE(To(frames, 0x201).empty());
    EXPECT_TRUE(To(frames, 0x202).empty());
    EXPECT_TRUE(To(frames, 0x207).empty());
    ASSERT_EQ(ControlWords(frames, 7).size(), 1u);
    EXPECT_EQ(ControlWords(frames, 7)[0] & 0x100, 0x100) << "halt";

    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    Cycle(m_State);
    Cycle(m_State);
    frames = m_Test.TakeSent();
    ASSERT_FALSE(To(frames, 0x207).empty());
    EXPECT_EQ(Int32Of(To(frames, 0x207).back()), 15) << "override x clamp(jog, max) / 100";
    EXPECT_EQ(To(frames, 0x201).size(), 2u);
    m_State.jointSetPointVelocities[6] = -50.0f;
    Cycle(m_State);
    EXPECT_EQ(Int32Of(To(m_Test.TakeSent(), 0x207).back()), -15);
    EXPECT_EQ(m_State.jointPositions[6], 0.0f) << "a velocity axis reports no position";
    EXPECT_DOUBLE_EQ(external->m_TargetVelocity.load(), -15.0);
}

TEST_F(CanOpenCycleTest, DigitalSignalsMapToTheModulesBytes)
{
    auto& first = m_Test.AddIo(10, 1, 2);
    m_Test.AddIo(11, 1, 1);
    m_Protocol->AddDIOModule(CanId(10), -1);
    m_Protocol->AddDIOModule(CanId(11), -1);
    Connect();
    first.SetInputs(1, 0x81);
    std::array<bool, 64> outputs{};
    outputs[25] = true;
    outputs[38] = true; // module 1, bit 8: beyond its one group
    m_Protocol->SetDigitalOutputs(outputs);
    Cycle(m_State);
    auto frames = m_Test.TakeSent();
    ASSERT_EQ(To(frames, 0x20A).size(), 1u);
    auto const rpdo = To(frames, 0x20A)[0];
    ASSERT_EQ(rpdo.m_Length, 2u);
    EXPECT_EQ(rpdo.m_Data[0], 0x20);
    EXPECT_EQ(rpdo.m_Data[1], 0x00);
    EXPECT_EQ(To(frames, 0x20B)[0].m_Length, 1u);
    m_Test.SyncFromController(); // the module sets its outputs at the next SYNC
    EXPECT_EQ(first.Outputs(1), 0x20);

    outputs.fill(false);
    outputs[28] = true;
    m_Protocol->SetDigitalOutputs(outputs);
    Cycle(m_State);
    frames = m_Test.TakeSent();
    EXPECT_EQ(To(frames, 0x20A)[0].m_Data[0], 0x00);
    EXPECT_EQ(To(frames, 0x20A)[0].m_Data[1], 0x01);
    m_Test.SyncFromController();
    EXPECT_EQ(first.Outputs(2), 0x01);

    std::array<bool, 64> inputs{};
    inputs.fill(true);
    m_Protocol->GetDigitalInputs(inputs);
    for (int signal = 0; signal < 64; ++signal) {
        EXPECT_EQ(inputs[static_cast<std::size_t>(signal)], signal == 20 || signal == 27) << signal;
    }
}

TEST_F(CanOpenCycleTest, SilentDriveIsDeadAndSilentBusDisconnects)
{
    EnabledRobot(2);
    Cycle(m_State);
    Cycle(m_State);
    auto const& axes = m_Protocol->m_RobotAxes;
    EXPECT_EQ(axes[1]->m_ErrorCode.load(), 0u);

    // Drive 2 falls silent: once it answered none of three SYNCs it is
    // dead, and no drive gets set-points any more.
    m_Drives[1]->PowerOff();
    for (int cycle = 0; cycle < 3; ++cycle) {
        Cycle(m_State);
    }
    EXPECT_EQ(axes[1]->m_ErrorCode.load(), 0u) << "two missed SYNCs and one under way";
    Cycle(m_State);
    EXPECT_EQ(axes[1]->m_ErrorCode.load(), JointErrorCode::ModuleDead);
    EXPECT_EQ(axes[0]->m_ErrorCode.load(), 0u);
    m_Test.TakeSent();
    Cycle(m_State);
    EXPECT_TRUE(To(m_Test.TakeSent(), 0x201).empty());
    // Its last report was "operation enabled"; the error text and codes say
    // it is dead, and the motors do not count as enabled.
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "module dead/DEAD");
    HardwareProtocol::ErrorCodes codes{};
    m_Protocol->GetErrorCodes(codes);
    EXPECT_EQ(codes[0].Bits(), 0u);
    EXPECT_EQ(codes[1].Bits(), JointErrorCode::ModuleDead);
    EXPECT_FALSE(m_Protocol->IsMotorsEnabled());

    // Now every node is silent: more than 2 s later, 101 more cycles
    // disconnect.
    m_Drives[0]->PowerOff();
    m_Test.Sleep(2001ms);
    TakeLogLines();
    for (int cycle = 0; cycle < 100; ++cycle) {
        Cycle(m_State, 0ms);
    }
    EXPECT_TRUE(m_Protocol->GetConnectionStatus());
    Cycle(m_State, 0ms);
    EXPECT_FALSE(m_Protocol->GetConnectionStatus());
    auto const log = TakeLogTexts(Logging::INFO);
    EXPECT_NE(std::find(log.begin(), log.end(), "CANopen: Connection timed out, disconnecting"), log.end());
    // The cycle never waits for the bus reader to end.
    EXPECT_EQ(m_Test.m_Bus->m_Requested.load(), 1);
    EXPECT_EQ(m_Test.m_Bus->m_Waiting.load(), 0);
}

// A drive that falls silent, counted against the SYNCs it had time to
// answer, in the tick's order (SYNC, then the exchange) at the product's
// cycle times: within three cycles and the drive's latency every axis stops
// (no target to any drive), moving or at rest, and the drive is dead; the
// cycles before raise nothing.
struct SilentDriveCase {
    char const* name;
    int cycleMs;
    bool moving;
};

class CanOpenSilentDriveTest : public CanOpenCycleTest, public ::testing::WithParamInterface<SilentDriveCase> {};

TEST_P(CanOpenSilentDriveTest, StopsEveryAxisWithinThreeCyclesAndTheLatency)
{
    SilentDriveCase const& c = GetParam();
    m_Protocol->m_CycleTimeMS = c.cycleMs;
    EnabledRobot(3);
    for (auto const& axis : m_Protocol->m_RobotAxes) {
        axis->m_MaxVelocity = 100.0;
    }
    float const step = c.moving ? 0.05f * static_cast<float>(c.cycleMs) : 0.0f; // 50 degrees a second
    auto advance = [&] {
        for (int j = 0; j < 3; ++j) {
            m_State.jointSetPoints[j] += step;
        }
    };
    for (int cycle = 0; cycle < 50; ++cycle) {
        if (cycle >= 5) { // the first set-points hold the drives where they stand
            advance();
        }
        Cycle(m_State);
    }
    ASSERT_EQ(m_Protocol->m_RobotAxes[1]->m_ErrorCode.load(), 0u);
    m_Test.TakeSent();
    TakeLogLines();

    m_Drives[1]->PowerOff();
    int const allowedMs = 3 * c.cycleMs + m_Protocol->m_DriveLatencyMS;
    int stoppedAfter = 0;
    for (int cycle = 1; cycle <= 20 && stoppedAfter == 0; ++cycle) {
        advance();
        Cycle(m_State);
        auto const frames = m_Test.TakeSent();
        if (To(frames, 0x201).empty() && To(frames, 0x202).empty() && To(frames, 0x203).empty()) {
            stoppedAfter = cycle;
        }
    }
    ASSERT_NE(stoppedAfter, 0) << "the other axes went on";
    // The first SYNC the drive did not answer went out with cycle 1.
    EXPECT_LE((stoppedAfter - 1) * c.cycleMs, allowedMs) << "cycle " << stoppedAfter;
    EXPECT_GE(stoppedAfter, 4) << "judged before three SYNCs were due";
    EXPECT_EQ(m_Protocol->m_RobotAxes[1]->m_ErrorCode.load(), JointErrorCode::ModuleDead);
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->m_ErrorCode.load(), 0u);
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(code, "DEAD");
    EXPECT_THAT(TakeLogTexts(Logging::ERROR), ::testing::Contains("CANopen: Joint 2: drive lost, stopped until reset"));
}

INSTANTIATE_TEST_SUITE_P(Cycles, CanOpenSilentDriveTest,
                         ::testing::Values(SilentDriveCase{"Moving4ms", 4, true}, SilentDriveCase{"AtRest4ms", 4, false},
                                           SilentDriveCase{"Moving10ms", 10, true},
                                           SilentDriveCase{"AtRest10ms", 10, false}),
                         [](auto const& info) { return std::string(info.param.name); });

// Every drive is told at connect to watch the controller's heartbeat
// (0x1016:1) and to fault when it stops (0x6007): a controller that falls
// silent leaves no drive enabled; while the cycles run, none faults.
TEST_F(CanOpenCycleTest, DrivesFaultWhenTheControllersHeartbeatStops)
{
    EnabledRobot(2);
    for (auto* drive : m_Drives) {
        drive->WatchConsumerHeartbeat(true);
        EXPECT_EQ(drive->Value(0x1016, 1), HardwareProtocolCANopen::CONTROLLER_NODE << 16 |
                                                HardwareProtocolCANopen::CONSUMER_HEARTBEAT_MS);
        EXPECT_EQ(drive->Value(0x6007, 0), HardwareProtocolCANopen::ABORT_CONNECTION_FAULT);
    }
    for (int cycle = 0; cycle < 100; ++cycle) {
        Cycle(m_State, 10ms); // one second of cycles
    }
    for (auto* drive : m_Drives) {
        EXPECT_EQ(drive->DriveState(), Cia402DriveEmulator::State::OperationEnabled);
        EXPECT_EQ(drive->ConsumerTimeouts(), 0);
    }

    // The controller stops: within the consumer time every drive faults.
    m_Test.Sleep(std::chrono::milliseconds(HardwareProtocolCANopen::CONSUMER_HEARTBEAT_MS +
                                           HardwareProtocolCANopen::CONTROLLER_HEARTBEAT_MS));
    for (auto* drive : m_Drives) {
        EXPECT_EQ(drive->DriveState(), Cia402DriveEmulator::State::Fault);
        EXPECT_EQ(drive->ConsumerTimeouts(), 1);
    }
}

// A drive whose heartbeat reports it out of operation (pre-operational,
// stopped, booted) is dead at once, though its last status word says
// operation enabled, and no axis gets set-points.
TEST_F(CanOpenCycleTest, ADriveOutOfOperationIsDeadAtOnce)
{
    EnabledRobot(2);
    auto const& axes = m_Protocol->m_RobotAxes;
    for (std::uint8_t const nmt : {0x7F, 0x04, 0x00}) {
        SCOPED_TRACE(static_cast<int>(nmt));
        // Operational again: its next TPDO1 is its sign of life.
        std::uint8_t const operational[1] = {0x05};
        m_Test.m_Bus->Deliver(CanMessage(CanId(0x702), 1, operational, m_Test.m_Clock.Now()));
        Cycle(m_State);
        Cycle(m_State);
        ASSERT_EQ(axes[1]->m_ErrorCode.load(), 0u);
        std::uint8_t const state[1] = {nmt};
        m_Test.m_Bus->Deliver(CanMessage(CanId(0x702), 1, state, m_Test.m_Clock.Now()));

        std::string text;
        std::string code;
        m_Protocol->GetError(text, code);
        EXPECT_EQ(text + "/" + code, "module dead/DEAD");
        HardwareProtocol::ErrorCodes codes{};
        m_Protocol->GetErrorCodes(codes);
        EXPECT_EQ(codes[1].Bits(), JointErrorCode::ModuleDead);
        m_Test.TakeSent();
        m_Protocol->SetJoints(m_State);
        EXPECT_TRUE(To(m_Test.TakeSent(), 0x201).empty());
    }
}

TEST_F(CanOpenCycleTest, AlienFramesStopTheProcessUnlessAllowed)
{
    Robot(1);
    Connect();
    struct Case {
        int id;
        bool alien;
    };
    std::vector<Case> const cases{{0x000, true},  {0x080, true},  {0x100, true},  {0x200, true},  {0x201, true},
                                  {0x280, true},  {0x300, true},  {0x380, true},  {0x400, true},  {0x480, true},
                                  {0x500, true},  {0x580, true},  {0x600, true},  {0x601, true},  {0x700, true},
                                  {0x581, false}, {0x701, false}, {0x181, false}, {0x081, false}, {0x7FF, false}};
    for (bool allow : {false, true}) {
        m_Protocol->m_AllowAlienMessages = allow;
        for (Case const c : cases) {
            m_Mode = 0;
            m_Failures.clear();
            std::uint8_t const bytes[8] = {0x4B, 0x41, 0x60, 0, 0x37, 0x02, 0, 0};
            m_Test.m_Bus->Deliver(CanMessage(CanId(c.id), 8, bytes, m_Test.m_Clock.Now()));
            bool const stopped = c.alien && !allow;
            EXPECT_EQ(m_Mode.load(), stopped ? 1 : 0) << std::hex << c.id << " allow " << allow;
            EXPECT_EQ(m_Failures, stopped ? std::vector<std::string>{"79 alien CAN msg"} : std::vector<std::string>{})
                << std::hex << c.id;
        }
    }
    // In operation state 1 every frame is ignored.
    m_Mode = 1;
    auto const before = m_Protocol->m_RobotAxes[0]->m_StatusWord.load();
    std::uint8_t const status[8] = {0x4B, 0x41, 0x60, 0, 0x40, 0x02, 0, 0};
    m_Test.m_Bus->Deliver(CanMessage(CanId(0x581), 8, status, m_Test.m_Clock.Now()));
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->m_StatusWord.load(), before);
    EXPECT_NE(before, 0x0240);
}

TEST_F(CanOpenCycleTest, NonsenseCurrentsAndSupplyStopAtTheLargestReportedValue)
{
    // Whatever a broken drive reports, the values the controller hands on as
    // ints stay within their range.
    constexpr int MAX = std::numeric_limits<int>::max();
    struct Case {
        char const* what;
        int id;
        std::array<std::uint8_t, 8> data;
    };
    Case const cases[] = {
        {"TPDO3, both components at the int32 limits", 0x181 + 0x200, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80}},
        {"SDO answers of both open loop components", 0x581, {0x43, 0x39, 0x20, 3, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (Case const& c : cases) {
        m_Protocol = nullptr;
        Make(Axis::IPO);
        auto axis = AddRobotAxis(1);
        m_Test.m_Bus->Connect();
        m_Test.m_Bus->Deliver(CanMessage(CanId(c.id), 8, c.data, m_Test.m_Clock.Now()));
        if (c.id == 0x581) {
            std::array<std::uint8_t, 8> const other{0x43, 0x39, 0x20, 4, 0, 0, 0, 0x80};
            m_Test.m_Bus->Deliver(CanMessage(CanId(0x581), 8, other, m_Test.m_Clock.Now()));
        }
        std::array<int, Protocol::STATUS_COUNT> currents{};
        m_Protocol->GetCurrents(currents);
        EXPECT_EQ(currents[0], MAX) << c.what;
        EXPECT_EQ(axis->m_Current.load(), static_cast<double>(MAX)) << c.what;
    }
    // Supply voltage in mV from TPDO2 (mV) or the SDO answer of 0x4014:1.
    std::array<std::uint8_t, 8> const supply{0xFF, 0xFF, 0xFF, 0x7F, 0xFA, 0, 0, 0};
    m_Test.m_Bus->Deliver(CanMessage(CanId(0x281), 8, supply, m_Test.m_Clock.Now()));
    m_Protocol->ReadVoltagePower();
    EXPECT_EQ(m_Protocol->m_SupplyVoltage.load(), MAX);
    EXPECT_NEAR(m_Protocol->m_RobotAxes[0]->m_TemperatureBoard.load(), 25.0, 1e-4);
}

TEST_F(CanOpenCycleTest, ShortSdoAnswersAndEmptyHeartbeatsAreDropped)
{
    auto axis = AddRobotAxis(1);
    m_Test.m_Bus->Connect();
    auto deliver = [&](int id, std::vector<std::uint8_t> const& bytes) {
        m_Test.m_Bus->Deliver(
            CanMessage(CanId(id), static_cast<unsigned>(bytes.size()), bytes.data(), m_Test.m_Clock.Now()));
    };
    deliver(0x581, {0x4B, 0x41, 0x60, 0, 0x37, 0x02, 0, 0});
    deliver(0x701, {0x05});
    axis->m_PDOsInitialized = true;
    TakeLogLines();
    struct Case {
        int id;
        std::vector<std::uint8_t> bytes;
        char const* log;
    };
    Case const dropped[] = {
        // would read as status word 0 and as a boot-up
        {0x581, {0x4B, 0x41, 0x60, 0}, "CANopen: Ignoring frame 0x581 of 4 bytes, 8 needed"},
        {0x581, {0x4B, 0x41, 0x60, 0, 0x40, 0x02, 0}, "CANopen: Ignoring frame 0x581 of 7 bytes, 8 needed"},
        {0x701, {}, "CANopen: Ignoring frame 0x701 of 0 bytes, 1 needed"},
    };
    for (Case const& c : dropped) {
        deliver(c.id, c.bytes);
        EXPECT_EQ(TakeLogTexts(Logging::ERROR), std::vector<std::string>{c.log});
    }
    EXPECT_EQ(axis->m_StatusWord.load(), 0x0237);
    EXPECT_EQ(axis->m_NMTState.load(), 5);
    EXPECT_TRUE(axis->m_PDOsInitialized.load());
    // A boot-up of its one byte still counts.
    deliver(0x701, {0x00});
    EXPECT_FALSE(axis->m_PDOsInitialized.load());
}

TEST_F(CanOpenCycleTest, ErrorBitsOfOneAxis)
{
    Robot(1);
    Connect();
    auto const axis = m_Protocol->m_RobotAxes[0];
    struct Case {
        AxisModuleCanOpen::CANopenProfile profile;
        std::uint16_t status;
        std::uint8_t errorRegister;
        std::uint32_t expected;
    };
    using P = AxisModuleCanOpen;
    axis->m_ErrorCode = 0; // alive
    for (Case const c : {Case{P::Homing, 0x0218, 0, 0x0004}, Case{P::Unknown, 0x0237, 0, 0x0004},
                         Case{P::HomingSetToZero, 0x0218, 0, 0x0084}, Case{P::IPO, 0x0000, 0x08, 0x0201},
                         Case{P::CSP, 0x2237, 0, 0x0010}, Case{P::IPO, 0x2237, 0, 0x0000},
                         Case{P::Position, 0x2237, 0, 0x0010}, Case{P::IPO, 0x0023, 0, 0x0004},
                         Case{P::IPO, 0x0021, 0, 0x0004}, Case{P::IPO, 0x0007, 0, 0x0006},
                         Case{P::IPO, 0x0008, 0, 0x0084}, Case{P::IPO, 0x0250, 0, 0x0004},
                         Case{P::IPO, 0x0237, 0xFF, 0x00C9}, Case{P::IPO, 0x0237, 0x40, 0x0000}}) {
        axis->m_Profile = c.profile;
        axis->m_StatusWord = c.status;
        axis->m_ErrorRegister = c.errorRegister;
        EXPECT_EQ(m_Protocol->TranslateJointErrorCode(axis).Bits(), c.expected)
            << std::hex << c.status << " profile " << c.profile;
    }
    // A silent drive is dead whatever it reported last.
    axis->m_Profile = P::IPO;
    axis->m_StatusWord = 0x0237;
    axis->m_ErrorRegister = 0;
    axis->m_ErrorCode = JointErrorCode::ModuleDead;
    EXPECT_EQ(m_Protocol->TranslateJointErrorCode(axis).Bits(), JointErrorCode::ModuleDead);
    m_Protocol->Disconnect();
    EXPECT_EQ(m_Protocol->TranslateJointErrorCode(axis).Bits(), JointErrorCode::BusDead);
    axis->m_Profile = P::Homing;
    EXPECT_EQ(m_Protocol->TranslateJointErrorCode(axis).Bits(), JointErrorCode::MotorNotEnabled);
}

TEST_F(CanOpenCycleTest, ErrorTextIsTheWorstAxisOrADeadIoModule)
{
    Robot(2);
    auto& io = m_Test.AddIo(9, 1, 1);
    m_Protocol->AddDIOModule(CanId(9), -1);
    std::string text;
    std::string code;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "not connected/NotConnected");
    Connect();
    auto const& axes = m_Protocol->m_RobotAxes;
    for (auto const& axis : axes) {
        axis->m_ErrorCode = 0; // alive
    }

    // A silent drive is dead, whatever state it reported last.
    axes[1]->SetStatusText("operation_enabled");
    axes[1]->m_ErrorCode = JointErrorCode::ModuleDead;
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "module dead/DEAD");
    axes[1]->m_ErrorCode = 0;

    axes[0]->SetStatusText("switched_on");
    axes[1]->SetStatusText("quick_stop_active");
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "quick_stop_active/quick_stop_active");
    axes[0]->SetStatusText("na");
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "module dead/DEAD");

    axes[0]->SetStatusText("operation_enabled");
    axes[1]->SetStatusText("operation_enabled");
    io.PowerOff();
    m_Test.Sleep(2100ms);
    Cycle(m_State);
    m_Protocol->GetError(text, code);
    EXPECT_EQ(text + "/" + code, "dio module dead/DEAD");

    HardwareProtocol::ErrorCodes codes;
    codes.fill(JointErrorCode(0xFFFF));
    m_Protocol->GetErrorCodes(codes);
    EXPECT_EQ(codes[2].Bits(), JointErrorCode::ModuleDead);
    EXPECT_EQ(codes[3].Bits(), 0xFFFFu) << "entries past the modules are left alone";
}

// Profile position over the mapped RPDO1: one frame per cycle with the
// target and the control word, whose new-set-point bit toggles from cycle
// to cycle; no SDO and no pause on the cycle.
TEST_F(CanOpenCycleTest, PositionProfileTogglesTheNewSetPointBitThroughItsRpdo)
{
    m_Protocol.reset();
    Make(AxisModuleCanOpen::Position);
    EnabledRobot(1);
    Cycle(m_State);
    auto const axis = m_Protocol->m_RobotAxes[0];
    EXPECT_EQ(axis->m_ErrorCode.load(), 0u) << "its TPDO1 shows it alive";
    m_State.jointSetPoints[0] = -2.0f;
    m_Test.TakeSent();
    auto const slept = m_Test.Slept();
    std::vector<std::uint16_t> words;
    std::vector<std::int32_t> targets;
    for (int cycle = 0; cycle < 4; ++cycle) {
        m_Protocol->SetJoints(m_State);
        auto const frames = m_Test.TakeSent();
        EXPECT_TRUE(To(frames, 0x601).empty()) << "no SDO per cycle";
        auto const rpdo = To(frames, 0x201);
        ASSERT_EQ(rpdo.size(), 1u);
        ASSERT_EQ(rpdo[0].m_Length, 6u);
        targets.push_back(Int32Of(rpdo[0]));
        words.push_back(static_cast<std::uint16_t>(rpdo[0].m_Data[4] | rpdo[0].m_Data[5] << 8));
        m_Protocol->SendSync();
        m_Test.Sleep(20ms);
    }
    EXPECT_EQ(words, (std::vector<std::uint16_t>{0x1F, 0x0F, 0x1F, 0x0F}));
    // The first set-point after the drive came alive is where it stands.
    EXPECT_EQ(targets, (std::vector<std::int32_t>{0, -2000, -2000, -2000}));
    EXPECT_EQ(m_Test.Slept() - slept, 80ms) << "only the cycle time passed";
    Cycle(m_State);
    EXPECT_EQ(m_Drives[0]->Position(), -2000);
    EXPECT_FLOAT_EQ(m_State.jointPositions[0], -2.0f);
}

// Without PDOs every I/O module gets one request a cycle, its groups in
// turn, paced with gaps: four modules of eight input and eight output groups
// are all served in full, none is crowded out of the cycle.
TEST_F(CanOpenCycleTest, WithoutPdosEveryIoModuleIsServedOneGroupPerCycle)
{
    constexpr int MODULES = 4;
    constexpr int GROUPS = 8;
    std::vector<Cia401IoEmulator*> devices;
    for (int j = 0; j < MODULES; ++j) {
        devices.push_back(&m_Test.AddIo(static_cast<std::uint8_t>(20 + j), GROUPS, GROUPS));
        m_Protocol->AddDIOModule(CanId(20 + j), -1);
    }
    m_Protocol->m_UsePDOs = false;
    Connect();
    m_Protocol->m_CycleTimeMS = 4;
    m_Protocol->m_GapMS = 0.5f;
    auto const modules = m_Protocol->Published()->m_DIOModules;
    ASSERT_EQ(modules.size(), static_cast<std::size_t>(MODULES));
    auto pattern = [](int module, int group) { return static_cast<std::uint8_t>(0x11 * (module + 1) + group); };
    for (int j = 0; j < MODULES; ++j) {
        ASSERT_EQ(modules[static_cast<std::size_t>(j)]->m_OutputSubindexCount.load(), GROUPS);
        std::uint64_t outputs = 0;
        for (int g = 0; g < GROUPS; ++g) {
            outputs |= std::uint64_t{pattern(j, g)} << (8 * g);
            devices[static_cast<std::size_t>(j)]->SetInputs(static_cast<std::uint8_t>(g + 1),
                                                            static_cast<std::uint8_t>(~pattern(j, g)));
        }
        modules[static_cast<std::size_t>(j)]->m_Outputs = outputs;
    }
    m_Test.TakeSent();
    for (int cycle = 0; cycle < 2 * GROUPS + 1; ++cycle) {
        m_Protocol->SendSync();
        m_Protocol->SetJoints(m_State);
        ASSERT_TRUE(m_Protocol->WaitFramesSent(5s));
        auto const frames = m_Test.TakeSent();
        for (int j = 0; j < MODULES; ++j) {
            EXPECT_EQ(To(frames, 0x600 + 20 + j).size(), 1u) << "module " << j << ", cycle " << cycle;
        }
        m_Test.Sleep(4ms);
    }
    for (int j = 0; j < MODULES; ++j) {
        std::uint64_t inputs = 0;
        for (int g = 0; g < GROUPS; ++g) {
            EXPECT_EQ(devices[static_cast<std::size_t>(j)]->Outputs(static_cast<std::uint8_t>(g + 1)), pattern(j, g))
                << "module " << j << ", group " << g + 1;
            inputs |= std::uint64_t{static_cast<std::uint8_t>(~pattern(j, g))} << (8 * g);
        }
        EXPECT_EQ(modules[static_cast<std::size_t>(j)]->m_Inputs.load(), inputs) << "module " << j;
        EXPECT_EQ(modules[static_cast<std::size_t>(j)]->m_MissedExchanges.load(), 0u) << "module " << j;
    }
    EXPECT_EQ(m_Protocol->SkippedExchanges(), 0u);
}

TEST_F(CanOpenCycleTest, WithoutPdosStatusWordsArePolledRoundRobinAndKeepAxesAlive)
{
    Robot(3);
    m_Protocol->m_UsePDOs = false;
    Connect();
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    m_Test.TakeSent();
    std::vector<int> polled;
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(m_State);
        for (auto const& frame : m_Test.TakeSent()) {
            if (frame.m_Data[0] == 0x40 && IndexOf(frame) == 0x6041) {
                polled.push_back(frame.m_Id.Id() - 0x600);
            }
        }
    }
    EXPECT_EQ(polled, (std::vector<int>{1, 2, 3, 1}));
    for (auto const& axis : m_Protocol->m_RobotAxes) {
        EXPECT_EQ(axis->m_ErrorCode.load(), 0u);
    }
    EXPECT_TRUE(m_Protocol->IsMotorsEnabled());
}

} // namespace

} // namespace
