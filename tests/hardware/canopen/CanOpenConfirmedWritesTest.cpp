// The downloads a drive must take (control words, the mode of operation)
// against emulated drives that refuse them or never answer: each refusal is
// an error with its abort text, nothing goes on as if it had been taken, and
// the node's transfer slot is free again afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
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
    for (int i = 0; i < 4; ++i) {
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

} // namespace
