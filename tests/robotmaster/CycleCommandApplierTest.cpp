// The mailbox's records carried out on their own, over a working state,
// I/O commands and a configuration of their own (no cycle runs: the test's
// thread owns the working state): the velocity records, the configuration's
// take, a client's call, and the outcome each leaves in the client's slot.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "FakeHardwareProtocol.h"
#include "MotorCommandsRig.h"
#include "kinematics/RobotKinematicCartesian1Axis.h"
#include "robotmaster/CycleCommandApplier.h"
#include "robotmaster/CycleConfig.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/PlcIORig.h"
#include "robotmaster/IOCommands.h"
#include "robotmaster/PlcIO.h"

using namespace Corvane;

namespace {

using Op = CycleCommand::Op;
using Outcome = CycleCommand::Outcome;

class CycleCommandApplierTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (std::size_t j = 0; j < m_Reset.size(); ++j) {
            m_Reset[j].store(DOutTargetState::NoChange);
            m_Error[j].store(DOutTargetState::NoChange);
        }
    }

    // Applies the record and returns the outcome left in the client's slot.
    Outcome Apply(CycleCommand command)
    {
        std::atomic<Outcome> outcome{Outcome::Pending};
        command.outcome = &outcome;
        m_Applier.Apply(command);
        return outcome.load();
    }

    Programs::IPO m_Main{Programs::IPO::IPO_MAIN};
    Programs::IPO m_Logic{Programs::IPO::IPO_LOGIC};
    Programs::IPO m_MoveTo{Programs::IPO::IPO_MOVETO};
    DataTypes::RobotState m_State;
    double m_MaxVelocity[9] = {100, 100, 100, 90, 90, 90, 50, 40, 30};
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    IOCommands::DOutTargets m_Reset;
    IOCommands::DOutTargets m_Error;
    std::unique_ptr<Hardware::HardwareProtocol> m_Protocol = std::make_unique<Corvane::Test::FakeHardwareProtocol>();
    Corvane::Test::PlcIORig m_PlcRig{m_Main, m_Protocol, true};
    PlcIO& m_PlcIO = m_PlcRig.plcIO;
    int m_CycleTimeMS = 4;
    CycleMailbox m_Mailbox{{.owner = &m_Applier,
                            .apply =
                                [](void* applier, CycleCommand const& command) {
                                    static_cast<CycleCommandApplier*>(applier)->Apply(command);
                                },
                            .report = [](void*, char const*) {}},
                           m_CycleTimeMS};
    CycleConfig m_Config{{.plcIO = m_PlcIO, .simulation = true, .mailbox = m_Mailbox}};
    Corvane::Test::MotorCommandsRig m_Rig{{.protocol = m_Protocol,
                                           .kinematic = m_Kinematic,
                                           .state = m_State,
                                           .config = m_Config.Cycle(),
                                           .cycleTimeMS = m_CycleTimeMS,
                                           .mailbox = m_Mailbox,
                                           .main = m_Main,
                                           .referenceAll = m_PlcRig.referenceAll,
                                           .plc = m_PlcIO}};
    IOCommands m_IO{{.state = m_State,
                     .kinematic = m_Kinematic,
                     .interpreters = {.main = m_Main, .logic = m_Logic, .moveTo = m_MoveTo},
                     .plcIO = m_PlcIO,
                     .config = m_Config.Cycle(),
                     .dOutReset = m_Reset,
                     .dOutError = m_Error,
                     .motors = m_Rig.commands,
                     .mailbox = m_Mailbox,
                     .simulation = true}};
    CycleCommandApplier m_Applier{{.io = m_IO,
                                   .state = m_State,
                                   .jointMaxVelocity = m_MaxVelocity,
                                   .main = m_Main,
                                   .config = m_Config}};
};

// The external axes' velocities are bounded by each axis' own highest
// velocity, both ways; the robot's joints are left alone. A reset stops
// all nine; with the main program standing, storing and restoring its
// velocities changes nothing.
TEST_F(CycleCommandApplierTest, VelocityRecordsSetTheWorkingState)
{
    std::fill_n(m_State.jointSetPointVelocities, 9, 5.0F);
    EXPECT_EQ(Apply({.op = Op::ExternalVelocities, .values = {60.0F, -60.0F, 10.0F}}), Outcome::Applied);
    float const external[] = {50.0F, -40.0F, 10.0F};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(m_State.jointSetPointVelocities[6 + k], external[k]) << "axis " << k;
    }
    EXPECT_FLOAT_EQ(m_State.jointSetPointVelocities[0], 5.0F);

    std::fill_n(m_State.programVelocities, 9, 7.0F);
    EXPECT_EQ(Apply({.op = Op::StoreProgramVelocities}), Outcome::Applied);
    EXPECT_EQ(Apply({.op = Op::RestoreProgramVelocities}), Outcome::Applied);
    for (std::size_t k = 6; k < 9; ++k) {
        EXPECT_FLOAT_EQ(m_State.programVelocities[k], 7.0F) << k;
        EXPECT_FLOAT_EQ(m_State.jointSetPointVelocities[k], external[k - 6]) << k;
    }

    EXPECT_EQ(Apply({.op = Op::ResetVelocities}), Outcome::Applied);
    EXPECT_TRUE(std::all_of(m_State.jointSetPointVelocities, m_State.jointSetPointVelocities + 9,
                            [](float v) { return v == 0.0F; }));
}

// The configuration's record makes the value posted last the cycle's; a
// client's call runs on the owner's thread; the I/O records reach the I/O
// commands, whose outcome the client gets.
TEST_F(CycleCommandApplierTest, OtherRecordsReachTheirParts)
{
    EXPECT_TRUE(m_Config.Change([](RobotConfig& config) { config.brakeDOut = 11; }));
    EXPECT_EQ(m_Config.Cycle().brakeDOut, 11);

    int calls = 0;
    EXPECT_EQ(Apply({.op = Op::Call, .call = [](void* n) { ++*static_cast<int*>(n); }, .argument = &calls}),
              Outcome::Applied);
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(Apply({.op = Op::ManualDOut, .channel = 5, .value = true}), Outcome::Applied);
    EXPECT_TRUE(m_State.digitalOutputs[5]);
    EXPECT_EQ(Apply({.op = Op::GripperPosition, .values = {40.0F}}), Outcome::Applied);
    EXPECT_FLOAT_EQ(m_Kinematic->tool.targetValue, 40.0F);
}

} // namespace
