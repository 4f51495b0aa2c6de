// Connection, drive set-up, drive state walks and referencing of the
// CANopen protocol, against emulated drives and I/O modules.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <algorithm>
#include <thread>

#include "hardware/canopen/support/CanOpenRunFixture.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace Corvane::Hardware;
using namespace std::chrono_literals;
using State = Cia402DriveEmulator::State;

namespace {

// The suite adds no state of its own: the test bus, the protocol and the log helpers used below
// are inherited from the run fixture.
class CanOpenConnectionTest : public CanOpenRunFixture {};

// Compares whole lines, not substrings, so a log text that differs by one character counts as
// missing.
bool Contains(std::vector<std::string> const& lines, std::string const& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

namespace {

// Connect runs to its end before anything is checked. The trace is taken once and then read from
// front to back, first by fixed positions and later by searching for the NMT frame.
TEST_F(CanOpenConnectionTest, ConnectSendsTheSequenceInOrder)
{
    Robot(2);
    m_Protocol->Connect();
    auto const frames = m_Test.TakeSent();
    auto const log = TakeLogTexts(Logging::INFO);

    ASSERT_GE(frames.size(), 4u);
    // Heartbeat producer time 1000 ms for every axis first.
    for (int i = 0; i < 2; ++i) {
        // SDO requests go out on 0x600 plus the node number, so i = 0 expects 0x601 for node 1 and
        // i = 1 expects 0x602 for node 2.
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].m_Id.Id(), 0x601 + i);
        EXPECT_EQ(IndexOf(frames[static_cast<std::size_t>(i)]), 0x1017);
        EXPECT_EQ(Value(frames[static_cast<std::size_t>(i)]), 1000u);
        // 0x2B starts an expedited download of two bytes, the size of the 16-bit heartbeat time.
        EXPECT_EQ(frames[static_cast<std::size_t>(i)].m_Data[0], 0x2B);
    }
    // Then each drive is told to watch the controller's heartbeat and to
    // fault when it stops, confirmed one at a time.
    std::vector<std::pair<int, int>> watch;
    // Frames 2 to 5 hold two writes per node. Node 1 must get both before node 2 gets its first,
    // which is how the trace shows the one-at-a-time order.
    for (std::size_t i = 2; i < 6; ++i) {
        watch.emplace_back(frames[i].m_Id.Id(), IndexOf(frames[i]));
    }
    EXPECT_EQ(watch, (std::vector<std::pair<int, int>>{{0x601, 0x1016}, {0x601, 0x6007}, {0x602, 0x1016},
                                                       {0x602, 0x6007}}));
    // Then the identity, node by node: the whole name at subindex 0, which
    // the drive sends by a segmented upload.
    auto const nameRequests = std::count_if(frames.begin(), frames.end(), [](auto const& f) {
        return f.m_Id.Id() == 0x601 && f.m_Data[0] == 0x40 && IndexOf(f) == 0x1008;
    });
    // Exactly one initiate request for the name: had the protocol gone on to read character by
    // character, more 0x40 requests for 0x1008 would be counted.
    EXPECT_EQ(nameRequests, 1);
    // Two heartbeat writes and four watch writes fill positions 0 to 5, so the name request is
    // frame 6. Byte 3 of an SDO frame is the subindex; bytes 1 and 2 are the index.
    EXPECT_EQ(frames[6].m_Data[3], 0) << "subindex 0";
    EXPECT_EQ(frames[6].m_Data[0], 0x40);
    EXPECT_EQ(IndexOf(frames[6]), 0x1008);
    EXPECT_TRUE(Contains(log, "CANopen: Device ID: 0x01 Name: 'DRV-42' Firmware 'FW-2.3'"));

    // The broadcast start, and only 2 s later the control and status words.
    auto const nmt = std::find_if(frames.begin(), frames.end(), [](auto const& f) { return f.m_Id.Id() == 0; });
    // NMT commands use identifier 0, the only one searched for here. Their two bytes are the
    // command, 0x01 for start, and the node, where 0 addresses the whole network.
    ASSERT_NE(nmt, frames.end());
    EXPECT_EQ(nmt->m_Length, 2u);
    EXPECT_EQ(nmt->m_Data[0], 0x01);
    EXPECT_EQ(nmt->m_Data[1], 0x00);
    EXPECT_TRUE(Contains(log, "CANopen: NMT-Request ENTER_OPERATIONAL for all devices"));
    auto const afterNmt = std::next(nmt);
    ASSERT_NE(afterNmt, frames.end());
    EXPECT_EQ(afterNmt->m_Data[0], 0x40);
    EXPECT_EQ(IndexOf(*afterNmt), 0x6040);
    // The gap is taken from the frames' own timestamps, so it is the pause between the two sends
    // and not the running time of the test.
    EXPECT_GE(afterNmt->m_Timestamp - nmt->m_Timestamp, 2000ms);
    auto const status = std::find_if(afterNmt, frames.end(), [](auto const& f) { return IndexOf(f) == 0x6041; });
    ASSERT_NE(status, frames.end());
    // Counts the frames between the start command and the first status word read that are not
    // about 0x6040. Less than one means the control word reads come first with nothing in between.
    EXPECT_LT(std::count_if(afterNmt, status, [](auto const& f) { return IndexOf(f) != 0x6040; }), 1);

    // A fresh drive (control word 0) ends ready to switch on, in IPO mode.
    for (std::uint8_t node = 1; node <= 2; ++node) {
        // Nodes count from 1 and the axis list from 0, hence node - 1.
        EXPECT_EQ(m_Protocol->m_RobotAxes[node - 1u]->StatusText(), "ready_to_switch_on");
        EXPECT_EQ(m_Protocol->m_RobotAxes[node - 1u]->m_Profile.load(), AxisModuleCanOpen::IPO);
    }
    EXPECT_TRUE(m_Failures.empty());
}

TEST_F(CanOpenConnectionTest, NothingIsSentWhenTheBusWillNotOpen)
{
    // A bus whose opening fails. Writes are counted and not passed on, so even one frame sent
    // after the failed opening shows up in m_Writes.
    class ClosedBus : public CANInterfaceSimulation {
    public:
        bool ConnectInternal() override { return false; }
        void WriteMessage(CanId, int, std::uint8_t const*) override { ++m_Writes; }
        int m_Writes = 0;
    };
    auto bus = std::make_shared<ClosedBus>();
    HardwareServices services;
    // Waits return at once, since no emulated drive needs time to answer here.
    services.sleep = [](std::chrono::milliseconds) {};
    HardwareProtocolCANopen protocol(bus, AxisModuleCanOpen::IPO, services);
    protocol.m_RobotAxes.push_back(std::make_shared<AxisModuleCanOpen>(CanId(1)));
    // The axis is put into the list directly, so the id map is brought up to date afterwards and
    // before Connect. The other tests that build their own protocol keep the same order.
    protocol.UpdateIdMap();
    // Empties the log, so that the exact comparison below sees just the lines Connect writes.
    TakeLogLines();
    protocol.Connect();
    EXPECT_EQ(bus->m_Writes, 0);
    // The whole list is compared: a further line after the failed opening would fail the test as
    // well.
    EXPECT_EQ(TakeLogTexts(), (std::vector<std::string>{"CANopen: connecting", "CANopen: No connection!"}));
    EXPECT_FALSE(protocol.GetConnectionStatus());
}

TEST_F(CanOpenConnectionTest, EachProfileMapsItsPdosAndSetsItsMode)
{
    // One row per profile. An rpdo entry packs index, subindex and bit length: 0x60C10120 is
    // object 0x60C1, subindex 1, 0x20 = 32 bits. The Position row adds a 16-bit control word to
    // its 32-bit target, 48 bits of the 64 a frame can hold.
    struct Case {
        AxisModuleCanOpen::CANopenProfile profile;
        int mode;
        std::vector<std::uint32_t> rpdo;
        std::uint32_t rpdoType;
        bool closedLoop;
    };
    // Profile position maps the target and the control word, which carries
    // the new-set-point bit, into one frame.
    for (Case const& c : {Case{AxisModuleCanOpen::IPO, 7, {0x60C10120}, 1, false},
                          Case{AxisModuleCanOpen::CSP, 8, {0x607A0020}, 0, true},
                          Case{AxisModuleCanOpen::Position, 1, {0x607A0020, 0x60400010}, 1, false},
                          Case{AxisModuleCanOpen::CSV, 9, {0x60FF0020}, 1, false}}) {
        CanOpenTestBus test;
        HardwareServices services;
        // The protocol's waits are passed to the test bus, so they elapse there. The lambda holds
        // a reference, which is why the bus is declared before the services and the protocol.
        services.sleep = [&test](std::chrono::milliseconds d) { test.Sleep(d); };
        HardwareProtocolCANopen protocol(test.m_Bus, c.profile, services);
        auto& drive = test.AddDrive(3);
        // Set before Connect because the protocol's choice for the third TPDO, checked below,
        // depends on it.
        drive.SetValue(0x3202, 0, c.closedLoop ? 1 : 0);
        auto axis = std::make_shared<AxisModuleCanOpen>(CanId(3));
        axis->m_GearScale = 1000.0;
        protocol.m_RobotAxes.push_back(axis);
        protocol.UpdateIdMap();
        protocol.Connect();

        SCOPED_TRACE(AxisModuleCanOpen::CANopenProfileToString(c.profile));
        // 0x6061 is the mode the drive shows, not the one requested in 0x6060, so the check proves
        // that the drive took the mode over.
        EXPECT_EQ(drive.Value(0x6061, 0), static_cast<std::uint32_t>(c.mode));
        // The four entries fill one CAN frame exactly: 16 bits of status word, 32 of position, 8
        // of error register and 8 of mode make 64.
        EXPECT_EQ(drive.Value(0x1A00, 0), 4u);
        EXPECT_EQ(drive.Value(0x1A00, 1), 0x60410010u);
        EXPECT_EQ(drive.Value(0x1A00, 2), 0x60640020u);
        EXPECT_EQ(drive.Value(0x1A00, 3), 0x10010008u);
        EXPECT_EQ(drive.Value(0x1A00, 4), 0x60610008u);
        // A transmission type from 1 to 240 counts SYNCs, so 20 has this PDO sent on each 20th
        // SYNC.
        EXPECT_EQ(drive.Value(0x1801, 2), 20u);
        // The two values differ in the subindex: 1 for a closed-loop drive, 3 otherwise, with 32
        // bits in both cases.
        EXPECT_EQ(drive.Value(0x1A02, 1), c.closedLoop ? 0x20390120u : 0x20390320u);
        // Bit 31 of a PDO's identifier entry switches the PDO off, as is needed while its mapping
        // changes. The plain 0x180 + 3 shows that the bit was cleared afterwards.
        EXPECT_EQ(drive.Value(0x1800, 1), 0x183u) << "TPDO1 enabled again";
        auto const downloads = drive.Downloads();
        EXPECT_EQ(drive.Value(0x1600, 0), c.rpdo.size());
        for (std::size_t i = 0; i < c.rpdo.size(); ++i) {
            EXPECT_EQ(drive.Value(0x1600, static_cast<std::uint8_t>(i + 1)), c.rpdo[i]);
        }
        // The type differs by profile: 0 for CSP and 1 for the other three rows. The identifier
        // below is 0x200 + 3 for each of them.
        EXPECT_EQ(drive.Value(0x1400, 2), c.rpdoType);
        EXPECT_EQ(drive.Value(0x1400, 1), 0x203u);
        if (c.profile == AxisModuleCanOpen::Position) {
            // Looks through the download history instead of the value: reading back a 0 would not
            // prove that a 0 was written.
            EXPECT_NE(std::find(downloads.begin(), downloads.end(), CanOpenNodeEmulator::Download{0x6082, 0, 0}),
                      downloads.end());
        }
        EXPECT_TRUE(axis->m_PDOsInitialized.load());
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(drive.Aborts().empty()) << "first abort " << std::hex << drive.Aborts().front();
        EXPECT_EQ(drive.Nmt(), CanOpenNodeEmulator::NmtState::Operational);
    }
}

// Takes a drive through three losses of its mapping: off during the connect, restarted before a
// reset, and restarted before a second connect. In each case the mapping has to be written again
// and not assumed from before.
TEST_F(CanOpenConnectionTest, DrivesOffAtConnectOrRestartedAreMappedAgain)
{
    auto& drive = m_Test.AddDrive(1);
    AddRobotAxis(1);
    auto const axis = m_Protocol->m_RobotAxes[0];
    drive.PowerOff();
    Connect();
    drive.Reboot(); // switched on after the connect: its factory mapping
    m_Test.Flush();
    EXPECT_FALSE(m_Protocol->GetConnectionStatus() && axis->m_PDOsInitialized.load());
    DataTypes::RobotState state;
    Cycle(state);
    Cycle(state);
    // The full TPDO1 mapping gives 8-byte frames. The shorter ones of the factory mapping are not
    // accepted as a sign of life, so the joint is reported dead although the drive is sending.
    EXPECT_EQ(axis->m_ErrorCode.load(), JointErrorCode::ModuleDead) << "3-byte TPDO1 frames are not taken";

    // The reset repeats the set-up: the mapping and the heartbeat time are both found on the drive
    // afterwards.
    m_Protocol->ResetError();
    m_Test.Flush();
    EXPECT_EQ(drive.Value(0x1A00, 0), 4u);
    EXPECT_EQ(drive.Value(0x1017, 0), 1000u);
    // The drive is enabled again and follows, from the cycle after the one
    // that holds it where it stands (a set-point is taken at the next SYNC).
    state.jointSetPoints[0] = 2.5f;
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(state);
    }
    EXPECT_EQ(axis->m_ErrorCode.load(), 0u);
    // The joint set-point is multiplied by the gear scale on its way out, 2.5 * 1000 = 2500, and
    // divided again on its way back to 2.5.
    EXPECT_EQ(drive.Position(), 2500);
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 2.5);

    // A second connect maps again as well.
    drive.Reboot();
    // The axis was mapped successfully a moment ago, so this fails if Connect trusts that state
    // and skips the mapping.
    Connect();
    EXPECT_EQ(drive.Value(0x1A00, 0), 4u);
    EXPECT_TRUE(drive.Aborts().empty());
}

// Every mapping entry is confirmed by the drive: one refused or not
// answered marks the mapping not done and writes it again; a drive whose
// mapping never gets through is not mapped and gets no PDO set-points
// until a later set-up maps it.
TEST_F(CanOpenConnectionTest, PdoMappingIsConfirmedEntryByEntry)
{
    using Emulator = CanOpenNodeEmulator;
    // index, sub, code and times describe the refusal planted in the drive; mapped and error are
    // what the protocol must make of it.
    struct Case {
        char const* what;
        std::uint16_t index;
        std::uint8_t sub;
        std::uint32_t code; // 0: no answer
        // 1 lets the next attempt through, while 1000 outlasts the protocol's attempts, so that
        // row ends unmapped.
        unsigned times;
        bool mapped;
        char const* error;
    };
    Case const cases[] = {
        {"refused once", 0x1A00, 2, Emulator::ABORT_NOT_MAPPABLE, 1, true,
         "CANopen: PDO mapping of node 0x01: 0x1A00:2 refused: object cannot be mapped to the PDO"},
        {"not answered once", 0x1600, 1, 0, 1, true,
         "CANopen: PDO mapping of node 0x01: 0x1600:1 refused: SDO protocol timed out"},
        {"refused always", 0x1A01, 0, Emulator::ABORT_GENERAL, 1000, false,
         "CANopen: PDO mapping of node 0x01: 0x1A01:0 refused: general error"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the fixture's own protocol; each round below works with a bus and a protocol of
        // its own.
        m_Protocol.reset();
        m_Drives.clear();
        CanOpenTestBus test;
        HardwareServices services;
        services.sleep = [&test](std::chrono::milliseconds d) { test.Sleep(d); };
        Protocol protocol(test.m_Bus, Axis::IPO, services);
        auto& drive = test.AddDrive(1);
        drive.SetAnswerDelay(2ms);
        drive.RefuseDownload(c.index, c.sub, c.code, c.times);
        auto axis = std::make_shared<Axis>(CanId(1));
        axis->m_GearScale = 1000.0;
        protocol.m_RobotAxes.push_back(axis);
        protocol.UpdateIdMap();
        TakeLogLines();
        protocol.Connect();

        auto const errors = TakeLogTexts(Logging::ERROR);
        // The error is expected in the rows that end mapped too: a refusal is logged even when a
        // later attempt succeeds.
        EXPECT_TRUE(Contains(errors, c.error));
        EXPECT_EQ(axis->m_PDOsInitialized.load(), c.mapped);
        // Compares two truth values: the final failure line must be there for the unmapped row and
        // must be absent for the others.
        EXPECT_EQ(Contains(errors, "CANopen: PDO mapping of joint 0x01 failed: not mapped, the next set-up tries again"),
                  !c.mapped);
        if (c.mapped) {
            // The refused entries themselves, 0x1A00:2 and 0x1600:1, are read back, and the
            // identifier 0x201 has no bit 31, so the receive PDO is switched on.
            EXPECT_EQ(drive.Value(0x1A00, 0), 4u);
            EXPECT_EQ(drive.Value(0x1A00, 2), 0x60640020u);
            EXPECT_EQ(drive.Value(0x1600, 1), 0x60C10120u);
            EXPECT_EQ(drive.Value(0x1400, 1), 0x201u);
            continue;
        }
        // Not mapped: enabled, yet no RPDO goes to it.
        protocol.EnableMotors(true);
        // Empties the trace, so that the check after the loop sees frames of these three cycles
        // alone.
        test.TakeSent();
        DataTypes::RobotState state;
        for (int cycle = 0; cycle < 3; ++cycle) {
            protocol.SetJoints(state);
            protocol.SendSync();
            test.Sleep(20ms);
        }
        // 0x201 is 0x200 + node 1, the identifier its set-points would use.
        EXPECT_TRUE(To(test.TakeSent(), 0x201).empty());
        // The drive takes the mapping now: the next set-up maps it.
        drive.RefuseDownload(c.index, c.sub, 0, 0);
        protocol.ResetError();
        EXPECT_TRUE(axis->m_PDOsInitialized.load());
        // This is the very entry that was refused before, now holding its count of two.
        EXPECT_EQ(drive.Value(0x1A01, 0), 2u);
    }
}

// The module has six input groups and two output groups. Outputs are mapped one entry per group,
// 0x62000108 being object 0x6200, subindex 1, 8 bits. For the inputs the entry count stops at
// four, and it has to match the entries really written.
TEST_F(CanOpenConnectionTest, IoModuleMappingCountsTheEntriesWritten)
{
    auto& io = m_Test.AddIo(9, 6, 2);
    m_Protocol->AddDIOModule(CanId(9), -1);
    Connect();
    EXPECT_EQ(io.Value(0x1600, 0), 2u);
    EXPECT_EQ(io.Value(0x1600, 1), 0x62000108u);
    EXPECT_EQ(io.Value(0x1600, 2), 0x62000208u);
    EXPECT_EQ(io.Value(0x1A00, 0), 4u) << "the object list maps four input groups";
    EXPECT_EQ(io.Value(0x1A00, 4), 0x60000408u);
    EXPECT_EQ(io.Value(0x1800, 2), 1u);
    EXPECT_TRUE(io.Aborts().empty());
    EXPECT_EQ(io.Nmt(), CanOpenNodeEmulator::NmtState::Operational);
    // The module still records all six groups it reported; the limit of four applies to the
    // mapping, not to this count.
    EXPECT_EQ(m_Protocol->m_DIOModules[0]->m_InputSubindexCount.load(), 6);
}

// Follows one drive from enabling through a quick stop and back. Sent control words are checked
// first, then the bus is flushed so that the status answer arrives before the state text is read.
TEST_F(CanOpenConnectionTest, WalksDriveTheEmulatedDrive)
{
    Robot(1);
    Connect();
    auto axis = m_Protocol->m_RobotAxes[0];
    m_Protocol->EnableMotors(true);
    auto frames = m_Test.TakeSent();
    // Connect leaves the drive ready to switch on, so 0x06 is not needed: 0x07 switches on and
    // 0x0F enables operation.
    EXPECT_EQ(ControlWords(frames, 1), (std::vector<std::uint16_t>{0x07, 0x0F}));
    m_Test.Flush(); // the status word answer
    EXPECT_EQ(axis->StatusText(), "operation_enabled");

    TakeLogLines();
    m_Protocol->SetControlWord(axis, ControlWordStatus::OperationEnabled);
    EXPECT_TRUE(m_Test.TakeSent().empty()) << "the state it reports: nothing, not even a status request";
    EXPECT_TRUE(Contains(TakeLogTexts(Logging::INFO),
                         "CANopen: Joint 0x01: Ignoring requested state change from operation_enabled to "
                         "operation_enabled"));

    m_Protocol->SetControlWord(axis, ControlWordStatus::QuickStopActive);
    // 0x02 leaves the voltage bit set and clears bit 2, which is active low and so requests the
    // quick stop.
    EXPECT_EQ(ControlWords(m_Test.TakeSent(), 1), (std::vector<std::uint16_t>{0x02}));
    m_Test.Flush();
    EXPECT_EQ(axis->StatusText(), "quick_stop_active");
    m_Protocol->EnableMotors(true);
    // 0x0B and 0x0F differ in bit 2 alone. Raising it brings the drive from quick stop straight
    // back to operation enabled, without a new walk through 0x06 and 0x07.
    EXPECT_EQ(ControlWords(m_Test.TakeSent(), 1), (std::vector<std::uint16_t>{0x0B, 0x0F}));
    m_Test.Flush();
    EXPECT_EQ(axis->StatusText(), "operation_enabled");
}

TEST_F(CanOpenConnectionTest, FaultToOperationEnabledResetsFirst)
{
    auto& drive = m_Test.AddDrive(1);
    AddRobotAxis(1);
    Connect();
    drive.InjectFault(0x2300, 0x03);
    m_Test.Flush();
    // Reads the fault back first, because the walk chosen by EnableMotors starts from the state
    // known for the axis.
    m_Protocol->RequestStatusWord();
    EXPECT_EQ(m_Protocol->m_RobotAxes[0]->StatusText(), "fault");
    m_Test.TakeSent();
    m_Protocol->EnableMotors(true);
    // Fault reset works on the rising edge of bit 7, so 0x00 goes before 0x80. After it the drive
    // is in switch on disabled and needs the full walk 0x06, 0x07, 0x0F.
    EXPECT_EQ(ControlWords(m_Test.TakeSent(), 1), (std::vector<std::uint16_t>{0x00, 0x80, 0x06, 0x07, 0x0F}));
    EXPECT_EQ(drive.DriveState(), State::OperationEnabled);
    // Transition 15 leads from fault to switch on disabled; one count means the reset was not
    // repeated.
    EXPECT_EQ(drive.Transitions(15), 1u);
}

TEST_F(CanOpenConnectionTest, DisablingNeverRaisesADrive)
{
    auto& faulty = m_Test.AddDrive(1);
    // The firmware text is what sets this drive apart from the third one, and it leads to a
    // different control word when disabling.
    auto& legacy = m_Test.AddDrive(2, "DRV-42", "FIR-v1650-3");
    auto& other = m_Test.AddDrive(3);
    for (int node = 1; node <= 3; ++node) {
        AddRobotAxis(node);
    }
    Connect();
    m_Protocol->EnableMotors(true);
    faulty.InjectFault(0x7121, 0x01);
    m_Test.Flush();
    m_Protocol->RequestStatusWord();
    m_Test.TakeSent();

    // One call meets three situations: the drive in fault gets no control word, the legacy one is
    // taken back one step to switched on, and the third goes down to switch on disabled.
    m_Protocol->EnableMotors(false);
    auto const frames = m_Test.TakeSent();
    EXPECT_TRUE(ControlWords(frames, 1).empty()) << "a drive in fault is not reset and enabled";
    EXPECT_EQ(ControlWords(frames, 2), (std::vector<std::uint16_t>{0x07}));
    // Switched off for real: such a drive leaves interpolated position only
    // through switch on disabled.
    EXPECT_EQ(ControlWords(frames, 3), (std::vector<std::uint16_t>{0x00}));
    EXPECT_EQ(faulty.DriveState(), State::Fault);
    EXPECT_EQ(legacy.DriveState(), State::SwitchedOn);
    EXPECT_EQ(other.DriveState(), State::SwitchOnDisabled);
}

TEST_F(CanOpenConnectionTest, ReferencingLeavesTheCycleItsSyncUntilTheDriveIsHomed)
{
    auto& drive = m_Test.AddDrive(1);
    auto const axis = AddRobotAxis(1);
    // Method 35 takes the present position as home, so no travel is needed. The offset of 4000
    // becomes the position there, read as 4000 / 1000 = 4.0 at the end.
    axis->m_HomingMethod = 35;
    axis->m_HomeOffset = 4000;
    Connect();
    m_Protocol->EnableMotors(true);
    DataTypes::RobotState state;
    Cycle(state); // the cycle sees the robot not referenced yet
    m_Test.TakeSent();

    int syncsDuringReferencing = 0;
    // The hook runs while the referencing waits. SendSync is called from a second thread and
    // joined: if the referencing kept a lock that SendSync needs during its wait, the join would
    // not return and the test would hang.
    m_OnSleep = [&] {
        std::thread([&] { m_Protocol->SendSync(); }).join();
        syncsDuringReferencing += static_cast<int>(To(m_Test.TakeSent(), 0x80).size());
    };
    m_Protocol->ReferenceSingleJoint(axis);
    // The hook refers to local variables of this test and must not outlive them.
    m_OnSleep = nullptr;
    EXPECT_GT(syncsDuringReferencing, 0) << "the control thread's SYNC goes on during the referencing";
    // 0x1400 is bit 10, target reached, together with bit 12, homing attained.
    EXPECT_EQ(drive.Status() & 0x1400, 0x1400);
    // 0x1F is 0x0F, operation enabled, plus bit 4, 0x10, which starts the homing and is still set
    // here.
    EXPECT_EQ(axis->m_ControlWord.load(), 0x1F);

    // The log is emptied after the referencing call, so the message looked for below must come
    // from one of the two cycles.
    TakeLogLines();
    Cycle(state);
    Cycle(state);
    EXPECT_TRUE(axis->m_Referenced.load());
    EXPECT_FALSE(axis->m_Referencing.load());
    EXPECT_TRUE(m_Protocol->m_Referenced.load());
    EXPECT_TRUE(Contains(TakeLogTexts(Logging::INFO), "CANopen: robot is referenced now"));
    EXPECT_DOUBLE_EQ(axis->m_ActualPosition.load(), 4.0);
}

TEST_F(CanOpenConnectionTest, SlowHomingFinishesAfterItsSyncs)
{
    auto& drive = m_Test.AddDrive(1);
    // The homing needs several SYNCs, so ReferenceSingleJoint returns before it is finished. One
    // cycle is too few for the axis to count as referenced; the six further ones are enough.
    drive.SetHomingSyncs(5);
    auto const axis = AddRobotAxis(1);
    axis->m_HomingMethod = 17;
    Connect();
    m_Protocol->EnableMotors(true);
    m_Protocol->ReferenceSingleJoint(axis);
    DataTypes::RobotState state;
    Cycle(state);
    EXPECT_FALSE(axis->m_Referenced.load());
    for (int cycle = 0; cycle < 6; ++cycle) {
        Cycle(state);
    }
    EXPECT_TRUE(axis->m_Referenced.load());
    EXPECT_EQ(drive.Value(0x3701, 0), 0xFFFFu) << "the limit switch option is put back";
}

// A drive that still shows homing attained from an earlier homing: the bit
// counts only once it has fallen after the start and risen again.
TEST_F(CanOpenConnectionTest, AStaleHomingAttainedBitIsNotTakenAsDone)
{
    auto& drive = m_Test.AddDrive(1);
    // Six SYNCs keep the homing running while the stale bit is shown for three cycles.
    drive.SetHomingSyncs(6);
    auto const axis = AddRobotAxis(1);
    axis->m_HomingMethod = 17;
    Connect();
    m_Protocol->EnableMotors(true);
    drive.SetExtraStatusBits(0x1000); // attained, left from before
    m_Protocol->ReferenceSingleJoint(axis);
    DataTypes::RobotState state;
    for (int cycle = 0; cycle < 3; ++cycle) {
        Cycle(state);
    }
    EXPECT_FALSE(axis->m_Referenced.load()) << "the stale bit is not this homing's result";
    drive.SetExtraStatusBits(0); // the drive clears it while homing runs
    // Stops as soon as the axis is referenced; six cycles are the upper limit, not an exact
    // duration.
    for (int cycle = 0; cycle < 6 && !axis->m_Referenced.load(); ++cycle) {
        Cycle(state);
    }
    EXPECT_TRUE(axis->m_Referenced.load());
}

// A drive that refuses to watch the controller's heartbeat (0x1016:1) or
// the abort connection option (0x6007) would keep its torque if the
// controller stopped: it is shown ("NoHeartbeat", ComWatchdog) and never
// enabled, unless the robot file allows such drives; a reset asks again.
TEST_F(CanOpenConnectionTest, ADriveWithoutHeartbeatWatchIsShownAndNotEnabled)
{
    // The first two rows refuse one object each; the third refuses the same as the first but with
    // the permission set, so the permission alone makes the difference.
    struct Case {
        char const* name;
        std::uint16_t index;
        bool allowed;
    };
    for (Case const c : {Case{"consumer", 0x1016, false}, Case{"option", 0x6007, false},
                         Case{"allowed", 0x1016, true}}) {
        SCOPED_TRACE(c.name);
        CanOpenTestBus test;
        Hardware::HardwareServices services;
        services.sleep = [&test](std::chrono::milliseconds duration) { test.Sleep(duration); };
        HardwareProtocolCANopen protocol(test.m_Bus, AxisModuleCanOpen::IPO, services);
        protocol.m_CycleTimeMS = 4;
        protocol.m_AllowNoHeartbeat = c.allowed;
        auto& drive = test.AddDrive(1);
        auto& other = test.AddDrive(2);
        for (int node : {1, 2}) {
            auto axis = std::make_shared<AxisModuleCanOpen>(CanId(node));
            axis->m_GearScale = 1000.0;
            protocol.m_RobotAxes.push_back(axis);
        }
        protocol.UpdateIdMap();
        // The entry of 0x1016 is at subindex 1, while 0x6007 has its value at 0. The refusal holds
        // for one attempt, which Connect uses up, so the later reset finds a drive that accepts.
        drive.RefuseDownload(c.index, c.index == 0x1016 ? 1 : 0, CanOpenNodeEmulator::ABORT_VALUE_RANGE, 1);
        TakeLogLines();
        protocol.Connect();
        protocol.EnableMotors(true);
        DataTypes::RobotState state;
        for (int cycle = 0; cycle < 3; ++cycle) { // the tick's order
            protocol.SendSync();
            protocol.SetJoints(state);
            protocol.GetJoints(&state);
            test.Sleep(4ms);
        }
        // The second drive accepted the watch and must run: a missing watch holds back its own
        // joint, not the whole robot.
        EXPECT_EQ(other.DriveState(), Cia402DriveEmulator::State::OperationEnabled);
        std::string text;
        std::string code;
        protocol.GetError(text, code);
        HardwareProtocol::ErrorCodes codes{};
        protocol.GetErrorCodes(codes);
        if (c.allowed) {
            EXPECT_EQ(drive.DriveState(), Cia402DriveEmulator::State::OperationEnabled);
            EXPECT_TRUE(Contains(TakeLogTexts(Logging::WARN),
                                 "CANopen: Joint 0x01 has no heartbeat watch, enabled anyway (AllowNoHeartbeat)"));
            continue;
        }
        EXPECT_NE(drive.DriveState(), Cia402DriveEmulator::State::OperationEnabled);
        EXPECT_EQ(code, "NoHeartbeat");
        // Error codes are ordered by joint, so the bit must be set for the first joint and clear
        // for the second.
        EXPECT_NE(codes[0].Bits() & JointErrorCode::ComWatchdog, 0u);
        EXPECT_EQ(codes[1].Bits() & JointErrorCode::ComWatchdog, 0u);
        std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
        EXPECT_TRUE(Contains(errors, "CANopen: Joint 0x01 has no heartbeat watch: not enabled"));
        EXPECT_TRUE(Contains(errors, "CANopen: Joint 0x01: can not enable, no heartbeat watch (0x1016:1, 0x6007)"));
        // The drive takes it the next time: the reset asks again and enables.
        protocol.ResetError();
        test.Flush();
        EXPECT_FALSE(protocol.m_RobotAxes[0]->m_NoHeartbeatWatch.load());
        // The reset clears the mark, and enabling, refused before, now goes through.
        protocol.EnableMotors(true);
        test.Flush();
        EXPECT_EQ(drive.DriveState(), Cia402DriveEmulator::State::OperationEnabled);
    }
}

TEST_F(CanOpenConnectionTest, SetToZeroShiftsTheLimitsByTheHomeOffset)
{
    auto& drive = m_Test.AddDrive(1);
    auto const axis = AddRobotAxis(1);
    Connect();
    axis->m_MinPositionLimit = -1000;
    axis->m_MaxPositionLimit = 1000;
    axis->m_HomeOffset = 50;
    // Takes the reference away first, so that the flags checked below must have been set by
    // SetToZeroPos.
    m_Protocol->ReferenceReset();
    drive.SetPosition(34000);
    TakeLogLines();
    m_Protocol->SetToZeroPos(axis);
    EXPECT_EQ(drive.Position(), 0) << "the drive redefined its position";
    EXPECT_EQ(drive.DriveState(), Cia402DriveEmulator::State::SwitchedOn) << "without torque again";
    // The offset is added to both limits: -1000 + 50 = -950 and 1000 + 50 = 1050. Value returns an
    // unsigned number, hence the cast; -950 is held as 0xFFFFFC4A.
    EXPECT_EQ(static_cast<std::int32_t>(drive.Value(0x607D, 1)), -950);
    EXPECT_EQ(static_cast<std::int32_t>(drive.Value(0x607D, 2)), 1050);
    // The drive's own home offset is written as 0. The 50 moves the limits but not the position,
    // which has to read 0 at the present place.
    EXPECT_EQ(drive.Value(0x607C, 0), 0u);
    EXPECT_EQ(drive.Value(0x6098, 0), 35u);
    EXPECT_TRUE(axis->m_Referenced.load());
    EXPECT_TRUE(Contains(TakeLogTexts(Logging::INFO), "CANopen: robot is referenced now"));

    // With a lower limit of 0 the offset is not added: the drive gets 0 and 0, not 50 and 1050.
    axis->m_MinPositionLimit = 0;
    m_Protocol->SetToZeroPos(axis);
    EXPECT_EQ(drive.Value(0x607D, 1), 0u);
    EXPECT_EQ(drive.Value(0x607D, 2), 0u);
}

// A drive that does not redefine its position (its homing fails, or it does
// not enable for the homing): not referenced, its position kept, an error
// naming the node, and the drive left without torque.
TEST_F(CanOpenConnectionTest, SetToZeroThatTheDriveDoesNotTakeFailsNamingTheNode)
{
    auto& failing = m_Test.AddDrive(1);
    auto& refusing = m_Test.AddDrive(2);
    auto const failingAxis = AddRobotAxis(1);
    auto const refusingAxis = AddRobotAxis(2);
    Connect();
    // Both positions differ from 0, so a drive that did redefine its position would be noticed.
    failing.SetPosition(34000);
    refusing.SetPosition(-12000);
    failing.FailHoming(false);
    refusing.RefuseEnableOperation(true);
    // The two drives fail at different steps, the first during the homing and the second before it
    // can start, and the error text has to tell these apart.
    m_Protocol->SetToZeroPos(failingAxis);
    m_Protocol->SetToZeroPos(refusingAxis);
    EXPECT_EQ(failing.Position(), 34000);
    EXPECT_EQ(refusing.Position(), -12000);
    EXPECT_FALSE(failingAxis->m_Referenced.load());
    EXPECT_FALSE(refusingAxis->m_Referenced.load());
    EXPECT_NE(failing.DriveState(), Cia402DriveEmulator::State::OperationEnabled);
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_TRUE(Contains(errors, "CANopen: Joint 0x01 not set to zero: homing not attained"));
    EXPECT_TRUE(Contains(errors, "CANopen: Joint 0x02 not set to zero: drive not enabled for homing"));
}

// After homing the reset ends the homing operation with the drive still
// enabled (homing start bit cleared, 0x0F), and set-points flow again.
TEST_F(CanOpenConnectionTest, ResetAfterHomingKeepsTheDriveEnabledAndSetPointsFlow)
{
    auto& drive = m_Test.AddDrive(1);
    auto const axis = AddRobotAxis(1);
    axis->m_HomingMethod = 35;
    axis->m_HomeOffset = 4000;
    Connect();
    m_Protocol->EnableMotors(true);
    m_Protocol->ReferenceSingleJoint(axis);
    DataTypes::RobotState state;
    // 4.0 is where the homing puts the joint, 4000 / 1000, so these cycles ask for no movement.
    state.jointSetPoints[0] = 4.0f;
    Cycle(state);
    Cycle(state);
    ASSERT_TRUE(axis->m_Referenced.load());
    m_Test.TakeSent();

    m_Protocol->ResetError();
    // A single word is expected: 0x1F with bit 4 cleared gives 0x0F. More words would mean that
    // the drive had been taken down and enabled again.
    EXPECT_EQ(ControlWords(m_Test.TakeSent(), 1), (std::vector<std::uint16_t>{0x0F}));
    EXPECT_EQ(drive.DriveState(), State::OperationEnabled);
    EXPECT_EQ(axis->StatusText(), "operation_enabled");

    state.jointSetPoints[0] = 4.5f;
    std::size_t setPoints = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        Cycle(state);
        setPoints += To(m_Test.TakeSent(), 0x201).size();
    }
    // Four cycles, four set-point frames: none is held back after the reset. The last target is
    // 4.5 * 1000 = 4500.
    EXPECT_EQ(setPoints, 4u);
    EXPECT_EQ(drive.Position(), 4500);
    EXPECT_TRUE(m_Protocol->IsMotorsEnabled());
}

// A reset walks from the state the drive reports, not from the last one the
// master saw; a drive that stays switched on is reported as such.
TEST_F(CanOpenConnectionTest, ResetWalksFromTheReportedStateAndReportsADriveLeftSwitchedOn)
{
    auto& drive = m_Test.AddDrive(1);
    auto const axis = AddRobotAxis(1);
    Connect();
    m_Protocol->EnableMotors(true);
    DataTypes::RobotState state;
    Cycle(state);
    ASSERT_EQ(axis->StatusText(), "operation_enabled");

    // The axis still shows operation_enabled. A walk from there would send nothing, as a request
    // for the state already reported is ignored, and the drive would stay switched on.
    drive.ForceState(State::SwitchedOn); // unseen by the master
    m_Protocol->ResetError();
    EXPECT_EQ(drive.DriveState(), State::OperationEnabled);
    EXPECT_EQ(axis->StatusText(), "operation_enabled");

    drive.ForceState(State::SwitchedOn);
    drive.RefuseEnableOperation(true);
    TakeLogLines();
    m_Protocol->ResetError();
    EXPECT_EQ(drive.DriveState(), State::SwitchedOn);
    EXPECT_TRUE(Contains(TakeLogTexts(Logging::ERROR),
                         "CANopen: Joint 0x01: drive reports switched_on after the set-up, not operation_enabled"));
    EXPECT_EQ(axis->StatusText(), "switched_on");
    EXPECT_FALSE(m_Protocol->IsMotorsEnabled());
    HardwareProtocol::ErrorCodes codes{};
    m_Protocol->GetErrorCodes(codes);
    // Compares the whole bit set, so no other error may be reported beside the missing enable.
    EXPECT_EQ(codes[0].Bits(), JointErrorCode::MotorNotEnabled);
    std::string text;
    std::string shortText;
    m_Protocol->GetError(text, shortText);
    EXPECT_EQ(text, "switched_on");
    m_Test.TakeSent();
    state.jointSetPoints[0] = 3.0f;
    for (int cycle = 0; cycle < 3; ++cycle) {
        Cycle(state);
    }
    // The set-point was changed to 3.0 before the cycles, so a frame would have had something new
    // to carry.
    EXPECT_TRUE(To(m_Test.TakeSent(), 0x201).empty()) << "no set-points to a drive that is not enabled";

    // A drive that does not answer after the set-up: its state is not known.
    drive.RefuseEnableOperation(false);
    drive.PowerOff();
    m_Protocol->ResetError();
    // The earlier switched_on must not remain: without an answer the state becomes unknown.
    EXPECT_EQ(axis->StatusText(), "na");
    EXPECT_TRUE(Contains(TakeLogTexts(Logging::ERROR),
                         "CANopen: Joint 0x01: no status word after the set-up, operation_enabled expected"));
}

// Names and versions are asked for whole at subindex 0 (a standard drive
// answers only there, expedited or by a segmented upload) and one character
// per subindex only after that was refused; a text that cannot be read stays
// empty with one log line, and the other text still decides whether the
// firmware is the legacy one (disabling leaves it switched on).
TEST_F(CanOpenConnectionTest, DeviceTextsAreReadPerSubindexOrWhole)
{
    using Service = CanOpenNodeEmulator::TextService;
    // 54 characters are far more than the four bytes of an expedited answer. A segment carries up
    // to seven, so this name takes eight of them.
    std::string const longName = "Corvane closed-loop stepper servo drive, CiA 402, 48 V";
    // name and version choose how the drive serves each text. legacy selects the firmware text,
    // and clientAborts lists the abort codes that the protocol itself must send to the drive.
    struct Case {
        Service name;
        Service version;
        std::string driveName;
        std::string expectedName;
        bool legacy;
        std::vector<std::string> errors;
        std::vector<std::uint32_t> clientAborts;
    };
    // The rows mix the services of the two texts, so that a way found for the name is not simply
    // carried over to the version. In the three failing rows just the name is unreadable, and the
    // version must still arrive.
    Case const cases[] = {
        {Service::PerSubindex, Service::PerSubindex, "DRV-42", "DRV-42", true, {}, {}},
        {Service::Segmented,
         Service::PerSubindex,
         "Corvane Servo CS-402 Rev B",
         "Corvane Servo CS-402 Rev B",
         true,
         {},
         {}},
        {Service::Segmented, Service::Segmented, longName, longName, true, {}, {}},
        {Service::Segmented, Service::Segmented, "DRV-42", "DRV-42", false, {}, {}},
        {Service::Standard, Service::Standard, longName, longName, true, {}, {}},
        {Service::Standard, Service::Standard, "D42", "D42", false, {}, {}},
        {Service::Standard, Service::PerSubindex, "DRV-42", "DRV-42", true, {}, {}},
        {Service::Aborted,
         Service::PerSubindex,
         "DRV-42",
         "",
         true,
         {"CANopen: Node 0x01: device name not read: SDO abort 0x06020000"},
         {}},
        {Service::AbortedSegments,
         Service::Segmented,
         "DRV-42",
         "",
         true,
         {"CANopen: Node 0x01: device name not read: SDO abort 0x08000000"},
         {}},
        {Service::SilentSegments,
         Service::PerSubindex,
         "DRV-42",
         "",
         true,
         {"CANopen: Node 0x01: device name not read: no answer"},
         {0x05040000}}, // timed out
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.driveName + (c.legacy ? " legacy" : ""));
        CanOpenTestBus bus;
        auto& drive = bus.AddDrive(1, c.driveName, c.legacy ? "FIR-v1650-3" : "FW-2.3");
        drive.ServeTexts(c.name, c.version);
        Hardware::HardwareServices services;
        services.sleep = [&bus](std::chrono::milliseconds duration) { bus.Sleep(duration); };
        HardwareProtocolCANopen protocol(bus.m_Bus, AxisModuleCanOpen::IPO, services);
        auto const axis = std::make_shared<AxisModuleCanOpen>(CanId(1));
        protocol.m_RobotAxes.push_back(axis);
        protocol.UpdateIdMap();
        TakeLogLines();

        protocol.Connect();
        bus.Flush();
        auto const frames = bus.TakeSent();
        std::vector<std::string> errors;
        // Picks out the lines about unread texts; other errors of the connect do not enter the
        // comparison.
        for (std::string const& line : TakeLogTexts(Logging::ERROR)) {
            if (line.find("not read") != std::string::npos) {
                errors.push_back(line);
            }
        }
        // Rows with an empty list require that no such line was written, and the failing rows
        // exactly one.
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(axis->DeviceName(), c.expectedName);
        EXPECT_EQ(axis->SoftwareVersion(), c.legacy ? "FIR-v1650-3" : "FW-2.3");
        // Per-subindex drives are left out, as there the number of requests grows with the length
        // of the name.
        if (c.name != Service::PerSubindex) {
            auto const nameRequests = std::count_if(frames.begin(), frames.end(), [](auto const& f) {
                return f.m_Id.Id() == 0x601 && f.m_Data[0] == 0x40 && IndexOf(f) == 0x1008;
            });
            // An aborted name is asked for at subindex 0 and once more at subindex 1, then given
            // up: two requests. Segments are fetched with other command bytes than 0x40, so a long
            // name still counts as one.
            EXPECT_EQ(nameRequests, c.name == Service::Aborted ? 2 : 1)
                << "the first answer tells how the text comes; subindex 1 only after an abort";
        }
        // Only the drive that falls silent between segments gets an abort from the protocol,
        // 0x05040000, which closes the transfer left open.
        EXPECT_EQ(drive.ClientAborts(), c.clientAborts);

        // Enabling and disabling makes the detected firmware visible: switched on for the legacy
        // text, switch on disabled for the other, even in the rows where the name could not be
        // read.
        protocol.EnableMotors(true);
        protocol.EnableMotors(false);
        EXPECT_EQ(drive.DriveState(), c.legacy ? State::SwitchedOn : State::SwitchOnDisabled);
    }
}

} // namespace

} // namespace
