// The downloads a drive must take (control words, the mode of operation)
// against emulated drives that refuse them or never answer: each refusal is
// an error with its abort text, nothing goes on as if it had been taken, and
// the node's transfer slot is free again afterwards. And the one SDO channel
// of a node: whoever sends, a request goes out only once the one before is
// answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "hardware/canopen/support/CanOpenRunFixture.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;
using ::testing::Contains;
using DriveState = Cia402DriveEmulator::State;

namespace {

class CanOpenConfirmedWritesTest : public CanOpenRunFixture {
protected:
    DataTypes::RobotState m_State;
};

struct Refusal {
    std::uint32_t code; // 0: no answer
    char const* text;
};

class CanOpenRefusedControlWordTest : public CanOpenConfirmedWritesTest,
                                      public ::testing::WithParamInterface<Refusal> {};

namespace {

TEST_P(CanOpenRefusedControlWordTest, StopsTheWalkWithItsAbortText)
{
    Robot(2);
    Connect();
    ASSERT_EQ(m_Drives[0]->DriveState(), DriveState::ReadyToSwitchOn);
    m_Drives[0]->RefuseDownload(0x6040, 0, GetParam().code, 1);
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    EXPECT_THAT(
        TakeLogTexts(Logging::ERROR),
        Contains(std::string("CANopen: Control word of node 0x01 (0x6040:0 = 0x7) refused: ") + GetParam().text));
    EXPECT_EQ(m_Drives[0]->DriveState(), DriveState::ReadyToSwitchOn);
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->m_ControlWord.load(), 0x6) << "a refused word is not the drive's";
    EXPECT_NE(m_Protocol->m_RobotAxes[0]->StatusText(), "operation_enabled");
    EXPECT_EQ(m_Drives[1]->DriveState(), DriveState::OperationEnabled) << "the other drive is enabled";

    // Asked again, the drive takes it: nothing was left outstanding.
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    EXPECT_EQ(m_Drives[0]->DriveState(), DriveState::OperationEnabled);
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->StatusText(), "operation_enabled");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CanOpenRefusedControlWordTest,
    ::testing::Values(Refusal{0x08000022,
                              "data cannot be transferred or stored to the application because of the present device "
                              "state"},
                      Refusal{0, "SDO protocol timed out"}),
    [](auto const& info) { return info.param.code == 0 ? "Unanswered" : "Aborted"; });

// The control words of the cycle (the interpolation handshake) are not
// waited for: a later cycle reports the refusal and the handshake starts
// again.
TEST_F(CanOpenConfirmedWritesTest, ARefusedControlWordOfTheCycleIsReportedByALaterCycle)
{
    Robot(1);
    Connect();
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    TakeLogLines();
    m_Drives[0]->RefuseDownload(0x6040, 0, 0x08000022, 1);
    std::string const report = "CANopen: Control word of node 0x01 (0x6040:0) refused: data cannot be transferred "
                               "or stored to the application because of the present device state";
    std::vector<std::string> errors;
    for (int cycle = 0; cycle < 5 && std::find(errors.begin(), errors.end(), report) == errors.end(); ++cycle) {
        Cycle(m_State);
        for (std::string const& line : TakeLogTexts(Logging::ERROR)) {
            errors.push_back(line);
        }
    }
    EXPECT_THAT(errors, Contains(report));
    for (int i = 0; i < 20 && (m_Drives[0]->Status() & 0x1000) == 0; ++i) { // 80 ms
        Cycle(m_State);
    }
    EXPECT_EQ(m_Drives[0]->Status() & 0x1000, 0x1000) << "the handshake got through";
}

TEST_F(CanOpenConfirmedWritesTest, AModeOfOperationTheDriveRefusesLeavesTheJointWithoutSetPoints)
{
    Robot(2);
    m_Drives[0]->RefuseDownload(0x6060, 0, 0x08000022, 1);
    m_Protocol->Connect();
    m_Test.Flush();
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_THAT(errors,
                Contains("CANopen: Mode set-up of node 0x01 (0x6060:0 = 0x7) refused: data cannot be "
                         "transferred or stored to the application because of the present device state"));
    EXPECT_THAT(errors, Contains("CANopen: Joint 0x01: mode of operation not taken, joint not ready"));
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->m_Profile.load(), AxisModuleCanOpen::Unknown);
    EXPECT_EQ(m_Protocol->m_RobotAxes[1]->m_Profile.load(), AxisModuleCanOpen::IPO);

    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    m_Test.TakeSent();
    for (int i = 0; i < 3; ++i) {
        Cycle(m_State);
    }
    auto const frames = m_Test.TakeSent();
    EXPECT_TRUE(To(frames, 0x201).empty()) << "no set-points in a mode the drive is not in";
    EXPECT_TRUE(To(frames, 0x202).empty()) << "nor for the robot's other joints";
}

struct ChannelCase {
    AxisModuleCanOpen::CANopenProfile profile;
    bool usePdos;
    char const* name;
};

class CanOpenSdoChannelTest : public CanOpenRunFixture, public ::testing::WithParamInterface<ChannelCase> {
protected:
    CanOpenSdoChannelTest() : CanOpenRunFixture(GetParam().profile) {}
    DataTypes::RobotState m_State;
};

// Drives that abort a request which comes while the answer to the one
// before is still on its way (one SDO channel per node): the set-up, the
// enable, the cycle's set-points and requests by SDO, the periodic reads,
// and the reads an emergency starts on the reader thread never meet one.
TEST_P(CanOpenSdoChannelTest, NoSecondRequestWhileOneIsOutstanding)
{
    constexpr int AXES = 2;
    Robot(AXES);
    for (auto* drive : m_Drives) {
        drive->RefuseOverlappingRequests(true);
    }
    m_Protocol->m_UsePDOs = GetParam().usePdos;
    Connect();
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    constexpr int CYCLES = 130; // every periodic read of the request round
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        for (int j = 0; j < AXES; ++j) {
            m_State.jointSetPoints[static_cast<std::size_t>(j)] = 0.01f * static_cast<float>(cycle);
        }
        if (cycle == 40) {
            m_Drives[0]->SendEmergency(0x2310, 0x03); // current, not a fault
        }
        // The robot master's order: SYNC first, then the exchange; what the
        // nodes' queues hold goes out while the cycle time passes.
        m_Protocol->SendSync();
        m_Protocol->SetJoints(m_State);
        m_Protocol->GetJoints(&m_State);
        m_Test.Sleep(20ms);
    }
    for (int j = 0; j < AXES; ++j) {
        auto const& drive = *m_Drives[static_cast<std::size_t>(j)];
        EXPECT_EQ(drive.OverlappingRequests(), 0u) << "drive " << j + 1;
        EXPECT_THAT(drive.Aborts(), ::testing::Not(Contains(CanOpenNodeEmulator::ABORT_NO_CHANNEL))) << "drive " << j + 1;
        // The profile position mode takes the target; the others move to it.
        auto const reached = static_cast<std::int32_t>(GetParam().profile == AxisModuleCanOpen::Position
                                                           ? drive.Value(0x607A, 0)
                                                           : static_cast<std::uint32_t>(drive.Position()));
        EXPECT_NEAR(reached, 10 * (CYCLES - 1), 30) << "drive " << j + 1 << " followed its set-points";
    }
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->m_ErrorRegister.load(), 0x03) << "the emergency's register read";
}

// A fault reset asks for the status word before it and between its steps
// while the cycle goes on (its own status reads when the drives run by
// SDO): the drive answers 2 ms late, and no request of either ever comes
// while another is outstanding; the drive ends enabled through one reset.
TEST_P(CanOpenSdoChannelTest, AFaultResetNeverHasTwoRequestsOutstanding)
{
    constexpr int AXES = 2;
    Robot(AXES);
    m_Protocol->m_UsePDOs = GetParam().usePdos;
    Connect();
    m_Protocol->EnableMotors(true);
    m_Test.Flush();
    for (int cycle = 0; cycle < 3; ++cycle) {
        Cycle(m_State);
    }
    Cia402DriveEmulator& drive = *m_Drives[0];
    drive.InjectFault(0x2310, 0x01);
    for (int cycle = 0; cycle < 3; ++cycle) {
        Cycle(m_State); // the fault reaches the controller
    }
    ASSERT_EQ(m_Protocol->m_RobotAxes[0]->StatusText(), "fault");
    for (auto* each : m_Drives) {
        each->SetAnswerDelay(2ms);
    }
    // The cycle runs in every pause of the command, in the tick's order.
    m_OnSleep = [&] {
        std::thread([&] {
            m_Protocol->SendSync();
            m_Protocol->SetJoints(m_State);
            m_Protocol->GetJoints(&m_State);
        }).join();
    };
    m_Protocol->EnableMotors(true);
    m_OnSleep = nullptr;
    for (int cycle = 0; cycle < 10; ++cycle) {
        Cycle(m_State);
    }
    EXPECT_EQ(drive.OverlappingRequests(), 0u);
    EXPECT_EQ(m_Drives[1]->OverlappingRequests(), 0u);
    EXPECT_EQ(drive.Transitions(15), 1u) << "one fault reset";
    EXPECT_EQ(drive.DriveState(), DriveState::OperationEnabled);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CanOpenSdoChannelTest,
                         ::testing::Values(ChannelCase{AxisModuleCanOpen::IPO, true, "IpoByPdo"},
                                           ChannelCase{AxisModuleCanOpen::CSP, false, "CspBySdo"},
                                           ChannelCase{AxisModuleCanOpen::Position, false, "PositionBySdo"},
                                           ChannelCase{AxisModuleCanOpen::IPO, false, "IpoBySdo"}),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace

} // namespace
