/*
 * Exercises the simulated protocol, whose axes take over the set points they are given. Some tests
 * feed it small XML robot files and check failure reasons and axis lists; others move joint,
 * external and tool axes through connecting, enabling, resetting and referencing, or count locks
 * and allocations in the reads a control cycle repeats. Values pass through a shared RobotState:
 * SetJoints() takes set points from it and GetJoints() writes positions back. A module's index in
 * the common list depends on the modules in front of it, so removing one shifts the later ones.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/support/ModuleProtocolFixture.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"
#include "support/SyncCallCounter.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using namespace Corvane::Test;

namespace {

class SimulationProtocolTest : public ::testing::Test {
protected:
    // m_Services.Make() is called here, so m_Services must stay declared ahead of m_Protocol:
    // members are built in declaration order, whatever this list says.
    SimulationProtocolTest() : m_Protocol(nullptr, m_Services.Make()) {}

    void InitWith(std::string const& xml)
    {
        std::string const path = (m_Dir / "robot.xml").string();
        // The stream is a temporary that closes at the end of this statement, so the text is
        // written out before Init() opens the file.
        std::ofstream(path) << xml;
        m_Protocol.Init("robot", "type", path);
    }

    std::string Status()
    {
        std::string text, code;
        m_Protocol.GetError(text, code);
        return text + "/" + code;
    }

    TempDir m_Dir;
    RecordedServices m_Services;
    HardwareProtocolSimulation m_Protocol;
    DataTypes::RobotState m_State;
};

namespace {

TEST_F(SimulationProtocolTest, ReadsTheJointLinesWithItsOwnReasons)
{
    struct Row {
        char const* name;
        std::string xml;
        char const* reason;
        int axes;
    };
    // The first five rows each add one piece of the document to the row before, so each stops at
    // the next missing one. One joint without a Joint0 element fails but still gives an axis count
    // of 1: the axes are made before their elements are read.
    std::vector<Row> const rows = {
        {"no Robot", "<Other/>", "63 Robot ini file not complete", 0},
        {"no BusConfiguration", "<Robot/>", "64 Robot ini file not complete", 0},
        {"no Joints", "<Robot><BusConfiguration/></Robot>", "66 Robot ini file not complete", 0},
        {"no NrOfJoints", "<Robot><BusConfiguration><Joints/></BusConfiguration></Robot>",
         "67 Robot ini file not complete", 0},
        {"no Joint0", R"(<Robot><BusConfiguration><Joints NrOfJoints="1"/></BusConfiguration></Robot>)",
         "68 Robot ini file not complete", 1},
        {"zero joints, no gap, no Referencing",
         R"(<Robot><BusConfiguration><Joints NrOfJoints="0"/></BusConfiguration></Robot>)", "", 0},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        m_Services.failures.clear();
        // The same protocol object is initialised again for each row, so the last row also shows
        // that a new Init() replaces the axis of the row before.
        InitWith(row.xml);
        EXPECT_EQ(m_Services.Failures(),
                  *row.reason ? std::vector<std::string>{row.reason} : std::vector<std::string>{});
        EXPECT_EQ(m_Protocol.GetRobotAxisCount(), row.axes);
    }
    m_Services.failures.clear();
    m_Protocol.Init("robot", "type", (m_Dir / "missing.xml").string());
    std::ofstream((m_Dir / "broken.xml").string()) << "<Robot>";
    m_Protocol.Init("robot", "type", (m_Dir / "broken.xml").string());
    EXPECT_EQ(m_Services.Failures(),
              (std::vector<std::string>{"61 Robot ini file not found", "62 Robot ini file not valid"}));
}

TEST_F(SimulationProtocolTest, AJointWithoutIdStopsTheReadingAndLaterJointsStayDead)
{
    std::string joints;
    for (int n = 0; n < 6; ++n) {
        joints +=
            n == 2 ? "<Joint2/>" : "<Joint" + std::to_string(n) + " ID=\"" + std::to_string(0x10 * (n + 1)) + "\"/>";
    }
    InitWith(R"(<Robot><BusConfiguration><Joints NrOfJoints="6"/>)" + joints + "</BusConfiguration></Robot>");
    EXPECT_EQ(m_Services.Failures(), std::vector<std::string>{"69 Robot ini file not complete"});
    std::vector<int> ids;
    std::vector<std::uint32_t> errors;
    for (unsigned i = 0; i < 6; ++i) {
        auto const axis = std::dynamic_pointer_cast<CanModule>(m_Protocol.GetRobotAxis(i));
        ids.push_back(axis->m_CanId.Id());
        errors.push_back(m_Protocol.GetRobotAxis(i)->m_ErrorCode.load());
    }
    // Reading ends at Joint2: the two axes before it have the identifiers of the file, the others
    // keep their own index. Joint2 itself shows no error code; only the three after it carry
    // 0x200.
    EXPECT_EQ(ids, (std::vector<int>{0x10, 0x20, 2, 3, 4, 5}));
    EXPECT_EQ(errors, (std::vector<std::uint32_t>{0, 0, 0, 0x200, 0x200, 0x200}));
}

TEST_F(SimulationProtocolTest, AxesFollowTheirSetPointsAndAnswerEnableResetAndReference)
{
    InitWith(R"(<Robot><BusConfiguration><Joints NrOfJoints="2"/><Joint0 ID="16"/><Joint1 ID="32"/>)"
             "</BusConfiguration></Robot>");
    EXPECT_EQ(Status(), "not connected/NotConnected");
    m_Protocol.Connect();
    EXPECT_EQ(Status(), "no error/NoError");

    ExternalAxis record;
    record.Id = CanId(0x90);
    record.MotionMode = ExternalAxis::JointMode::Velocity;
    record.VelMax = 10.0;
    m_Protocol.AddExternalJoint(record, -1);
    m_State.jointSetPoints[0] = 42.0f;
    // Slot 6 of the set points belongs to the first external axis although the robot has only two
    // joints: the external axes start at a fixed place.
    m_State.jointSetPoints[6] = 5.0f;
    m_State.jointSetPointVelocities[6] = 30.0f;
    m_State.override = 50.0f;
    m_State.gripperValues[0] = 3.0f;
    m_Protocol.AddTool(CanId(0x70), 1.0f, 0.0f, -1);
    m_Protocol.SetJoints(m_State);
    m_Protocol.GetJoints(&m_State);
    EXPECT_FLOAT_EQ(m_State.jointPositions[0], 42.0f);
    EXPECT_FLOAT_EQ(m_State.toolPositions[0], 3.0f);
    auto const external = m_Protocol.GetExternalAxis(0);
    // The requested 30 is first cut to VelMax 10 and then halved by the override; halving first
    // would give 15, cut to 10. The position stays 0, as the set point 5 does not move an axis in
    // velocity mode.
    EXPECT_DOUBLE_EQ(external->m_TargetVelocity.load(), 5.0); // 50 % of the limit 10
    EXPECT_DOUBLE_EQ(external->m_ActualPosition.load(), 0.0);

    m_Protocol.EnableMotors(false);
    EXPECT_FALSE(m_Protocol.IsMotorsEnabled());
    EXPECT_EQ(Status(), "motor not enabled/MNE");
    m_Protocol.EnableMotors(true);
    EXPECT_EQ(Status(), "no error/NoError");
    m_Protocol.ResetError();
    for (int i = 0; i < m_Protocol.GetAllAxisCount(); ++i) {
        // A reset leaves each axis, external and tool included, with its motor off, although the
        // motors were on just before.
        EXPECT_EQ(m_Protocol.GetAxis(static_cast<unsigned>(i))->m_ErrorCode.load(), JointErrorCode::MotorNotEnabled);
    }

    auto const axis = m_Protocol.GetRobotAxis(0);
    // Cleared by hand so that the call below has something to set. Referencing also takes the
    // position from 42 to 0, even with the motors off.
    axis->m_Referenced.store(false);
    LogCapture info(Logging::INFO);
    m_Protocol.ReferenceSingleJoint(axis);
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 0.0);
    EXPECT_TRUE(axis->m_Referenced.load());
    // The axes started referenced: nothing newly referenced to announce.
    EXPECT_EQ(info.Lines(), (std::vector<std::string>{"Simulation: referencing axis with ID 0x10"}));
    // The reset left the motors off: without torque the axis holds its
    // position; enabled, it follows again.
    m_Protocol.SetJoints(m_State);
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 0.0);
    m_Protocol.EnableMotors(true);
    m_Protocol.SetJoints(m_State);
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 42.0);

    m_Protocol.Disconnect();
    m_State.jointSetPoints[0] = 1.0f;
    m_Protocol.SetJoints(m_State);
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 42.0);
}

// The project's home position is where the simulated arm stands: placed
// before the bus connects or while the motors are off, never under torque
// (that would be a step of the arm).
TEST_F(SimulationProtocolTest, AxesArePlacedAtTheHomePositionOnlyWithoutTorque)
{
    InitWith(R"(<Robot><BusConfiguration><Joints NrOfJoints="2"/><Joint0 ID="16"/><Joint1 ID="32"/>)"
             "</BusConfiguration></Robot>");
    auto const first = m_Protocol.GetRobotAxis(0);
    auto const second = m_Protocol.GetRobotAxis(1);
    // Nine values are passed although the robot has two joints; these take the first two, 20 and
    // 70, and still hold them after Connect().
    m_Protocol.PlaceAxesWithoutTorque({20, 70, 0, 0, 0, 0, 0, 0, 0});
    m_Protocol.Connect();
    m_Protocol.GetJoints(&m_State);
    EXPECT_FLOAT_EQ(m_State.jointPositions[0], 20.0f);
    EXPECT_FLOAT_EQ(m_State.jointPositions[1], 70.0f);

    // Connect() leaves the motors on, so this request has to be dropped without moving an axis.
    m_Protocol.PlaceAxesWithoutTorque({5, 5, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(first->m_ActualPosition.load(), 20.0);
    EXPECT_DOUBLE_EQ(second->m_ActualPosition.load(), 70.0);

    m_Protocol.EnableMotors(false);
    m_Protocol.PlaceAxesWithoutTorque({-30, 10, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(first->m_ActualPosition.load(), -30.0);
    EXPECT_DOUBLE_EQ(second->m_ActualPosition.load(), 10.0);
}

// The control cycle copies the short code every cycle. Each state's long
// text ("motor not enabled" is longer than a string keeps in place) goes to
// storage the protocol holds from the start, and the code into the cycle's
// own string: after the first copy of each state nothing is allocated.
TEST_F(SimulationProtocolTest, TheCyclesCopyOfTheShortCodeAllocatesNothing)
{
    InitWith(R"(<Robot><BusConfiguration><Joints NrOfJoints="2"/><Joint0 ID="16"/><Joint1 ID="32"/>)"
             "</BusConfiguration></Robot>");
    struct Row {
        char const* text;
        std::function<void()> enter;
        char const* code;
    };
    // The rows run in order and build on each other: unconnected, then connected with the motors
    // off, then on. Each enter function reaches its state from the one before.
    Row const rows[] = {
        {"not connected", [] {}, "NotConnected"},
        {"motor not enabled",
         [this] {
             m_Protocol.Connect();
             m_Protocol.EnableMotors(false);
         },
         "MNE"},
        {"no error", [this] { m_Protocol.EnableMotors(true); }, "NoError"},
    };
    std::string code = "n/a";
    for (Row const& row : rows) {
        SCOPED_TRACE(row.text);
        row.enter();
        // This first copy may allocate to make room in the string; the count is taken after it and
        // covers the next 50 copies only.
        m_Protocol.CopyErrorShort(code);
        EXPECT_EQ(code, row.code);
        long const allocations = Allocations();
        for (int cycle = 0; cycle < 50; ++cycle) {
            m_Protocol.CopyErrorShort(code);
        }
        EXPECT_EQ(Allocations() - allocations, 0);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(Status(), std::string(row.text) + "/" + row.code);
    }
}

TEST_F(SimulationProtocolTest, ModuleListsFollowTheirIndexRules)
{
    // The refused call must leave no axes behind. Accepted with 2, it provides axes 0 and 1, whose
    // gear scales differ only in sign.
    EXPECT_THROW(m_Protocol.AddPlatform(5), std::out_of_range);
    EXPECT_EQ(m_Protocol.GetPlatformAxisCount(), 0);
    m_Protocol.AddPlatform(2);
    EXPECT_EQ(std::dynamic_pointer_cast<CanModule>(m_Protocol.GetPlatformAxis(1))->m_CanId.Id(), 0xB0);
    EXPECT_DOUBLE_EQ(m_Protocol.GetPlatformAxis(0)->m_GearScale.load(), 500.0);
    EXPECT_DOUBLE_EQ(m_Protocol.GetPlatformAxis(1)->m_GearScale.load(), -500.0);

    ExternalAxis record;
    for (int id : {0x90, 0xA0}) {
        record.Id = CanId(id);
        m_Protocol.AddExternalJoint(record, -1);
        m_Protocol.AddTool(CanId(id + 0x100), 1.0f, 0.0f, -1);
    }
    // The same out-of-range index means different things: for external axes 7 removes nothing, for
    // tools it removes the last one, so 0x190 stays and 0x1A0 goes.
    m_Protocol.RemoveExternalJoint(7);
    EXPECT_EQ(m_Protocol.GetExternalAxisCount(), 2);
    m_Protocol.RemoveTool(7);
    ASSERT_EQ(m_Protocol.GetToolAxisCount(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<CanModule>(m_Protocol.GetToolAxis(0))->m_CanId.Id(), 0x190);

    m_Protocol.AddDIOModule(CanId(0x30), -1);
    auto const first = m_Protocol.GetDigitalIOModule(0);
    // The same identifier at an occupied index keeps the existing module object; a different one
    // puts a new object in its place and logs the change, counting modules from 1.
    m_Protocol.AddDIOModule(CanId(0x30), 0);
    EXPECT_EQ(m_Protocol.GetDigitalIOModule(0), first);
    LogCapture info(Logging::INFO);
    m_Protocol.AddDIOModule(CanId(0x40), 0);
    EXPECT_NE(m_Protocol.GetDigitalIOModule(0), first);
    EXPECT_EQ(info.Lines(), std::vector<std::string>{"Simulation: Replacing DIO module 1, CAN ID old: 0x30 new: 0x40"});
    EXPECT_EQ(m_Protocol.GetDigitalIOModule(0)->m_FirstInput.load(), 20);
}

// The status reads the control cycle makes every cycle walk one snapshot of
// the module lists: no lock, no allocation, and what they return follows
// every change of the lists. A module handed out outlives its removal.
TEST_F(SimulationProtocolTest, StatusReadsWalkOneSnapshotWithoutLockOrAllocationAndFollowChanges)
{
    InitWith(R"(<Robot><BusConfiguration><Joints NrOfJoints="2"/><Joint0 ID="16"/><Joint1 ID="32"/>)"
             "</BusConfiguration></Robot>");
    ExternalAxis record;
    record.Id = CanId(0x90);
    m_Protocol.AddExternalJoint(record, -1);
    m_Protocol.AddTool(CanId(0x190), 1.0f, 0.0f, -1);
    m_Protocol.AddDIOModule(CanId(0x30), -1);
    // The common list runs robot joints 0 and 1, external axis 2, tool 3, I/O module 4; the values
    // set here are looked for at those places below.
    m_Protocol.GetAxis(2)->m_Referenced = false;
    m_Protocol.GetAxis(2)->m_Current = 7.0;
    m_Protocol.GetAxis(3)->m_TemperatureMotor = 61.0;
    m_Protocol.GetModule(4)->m_ErrorCode = 0x8;

    HardwareProtocol::ErrorCodes codes;
    std::array<int, 16> currents{};
    std::array<float, 16> board{};
    std::array<float, 16> motor{};
    std::array<bool, 16> referenced{};
    bool all = true;
    bool referencing = true;
    bool robotReferenced = false;
    // Counted from here, after the modules and result arrays exist, so that the difference belongs
    // to the 50 rounds of reading alone.
    long const locks = LockCalls();
    long const allocations = Allocations();
    for (int cycle = 0; cycle < 50; ++cycle) {
        m_Protocol.GetErrorCodes(codes);
        m_Protocol.GetCurrents(currents);
        m_Protocol.GetTemperatures(board, motor);
        m_Protocol.GetReferenceStatus(referenced, all);
        referencing = m_Protocol.IsReferencing();
        robotReferenced = m_Protocol.IsReferenced();
        m_Protocol.GetAxis(3);
    }
    EXPECT_EQ(LockCalls() - locks, 0);
    EXPECT_EQ(Allocations() - allocations, 0);
    EXPECT_EQ(codes[4].Bits(), 0x8U);
    // Index 5 is past the last module; its entry is filled with ModuleDead rather than left
    // looking free of errors.
    EXPECT_EQ(codes[5].Bits(), JointErrorCode::ModuleDead);
    EXPECT_EQ(currents[2], 7);
    EXPECT_EQ(motor[3], 61.0f);
    // Axis 2 alone is unreferenced, which is enough to make both the overall flag and
    // IsReferenced() false.
    EXPECT_FALSE(referenced[2]);
    EXPECT_FALSE(all);
    EXPECT_FALSE(referencing);
    EXPECT_FALSE(robotReferenced);

    // The unreferenced external axis goes; the tool axis now references.
    std::shared_ptr<AxisModule> const removed = m_Protocol.GetAxis(2);
    m_Protocol.RemoveExternalJoint(0);
    // With the external axis gone the tool moves from 3 to 2 and the I/O module from 4 to 3. An
    // axis that is referencing can still count as referenced, so both flags are true below.
    m_Protocol.GetToolAxis(0)->m_Referencing = true;
    for (int change = 0; change < 8; ++change) {
        // Index 1 is just past the one existing I/O module, so the first round adds a module and
        // the next seven replace it; index 5 is therefore still past the end of the list.
        m_Protocol.AddDIOModule(CanId(0x40 + change), 1); // retires old snapshots
    }
    m_Protocol.GetReferenceStatus(referenced, all);
    EXPECT_TRUE(all);
    EXPECT_TRUE(m_Protocol.IsReferenced());
    EXPECT_TRUE(m_Protocol.IsReferencing());
    m_Protocol.GetErrorCodes(codes);
    EXPECT_EQ(codes[3].Bits(), 0x8U) << "the DIO module moved up";
    EXPECT_EQ(codes[5].Bits(), JointErrorCode::ModuleDead);
    EXPECT_EQ(removed->m_Current.load(), 7.0);
}

} // namespace

} // namespace
