// The device emulators the protocol tests run against, checked on their own:
// a test plays the master by writing frames on the bus and reading the
// frames the devices send.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "hardware/canopen/support/CanOpenTestBus.h"

using namespace Corvane;
using namespace Corvane::Test;
using namespace std::chrono_literals;
using Hardware::CanMessage;

namespace {

// Collects each frame the bus delivers in m_Received, so a test can play the master with Send and
// look at the replies with Take. Frames pile up until taken, which is why the tests call Take
// before a step whose frames they count.
class CanOpenEmulatorTest : public ::testing::Test {
protected:
    CanOpenEmulatorTest()
    {
        // Set before Connect so that the collection is already in place when the bus starts to
        // deliver.
        m_Test.m_Bus->m_ReceiveCallback = [this](CanMessage const& frame) {
            m_Received.push_back(frame);
            return true;
        };
        m_Test.m_Bus->Connect();
    }

    // The bytes are copied to a vector because WriteMessage takes a pointer and a length. The
    // tests call Take right after Send and rely on the Flush here to bring the answers in.
    void Send(int id, std::initializer_list<std::uint8_t> bytes)
    {
        std::vector<std::uint8_t> data(bytes);
        m_Test.m_Bus->WriteMessage(Hardware::CanId(id), static_cast<int>(data.size()), data.data());
        m_Test.Flush();
    }
    // Builds an expedited SDO download with index and value low byte first. The command byte
    // states the size: 0x2F one byte, 0x2B two, 0x23 four. Writing 1000 to 0x1017 with 0x2B gives
    // 2B 17 10 00 E8 03 00 00.
    void Download(int node, std::uint16_t index, std::uint8_t sub, std::uint8_t command, std::uint32_t value)
    {
        Send(0x600 + node, {command, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), sub,
                            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    }
    void Download4(int node, std::uint16_t index, std::uint8_t sub, std::uint32_t value)
    {
        Download(node, index, sub, 0x23, value);
    }
    void Download1(int node, std::uint16_t index, std::uint8_t sub, std::uint32_t value)
    {
        Download(node, index, sub, 0x2F, value);
    }
    void Upload(int node, std::uint16_t index, std::uint8_t sub)
    {
        Send(0x600 + node, {0x40, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), sub, 0, 0,
                            0, 0});
    }
    // Leaves an empty list behind, so the next call returns only frames received since this one.
    std::vector<CanMessage> Take() { return std::exchange(m_Received, {}); }
    // A device switched on: its boot-up message is dropped.
    template <typename Device> Device& Booted(Device& device)
    {
        // The flush has to come first: Take alone would miss a boot-up message still on its way,
        // and it would then turn up in the first frame count of the test.
        m_Test.Flush();
        Take();
        return device;
    }

    CanOpenTestBus m_Test;
    std::vector<CanMessage> m_Received;
};

// Reads four bytes low byte first; offset may be at most 4 in an 8-byte frame. The top byte is
// cast before the shift because a uint8_t is promoted to int, where a value of 0x80 or more
// shifted by 24 would run into the sign bit.
std::uint32_t U32(CanMessage const& frame, int offset)
{
    return frame.m_Data[offset] | frame.m_Data[offset + 1] << 8 | frame.m_Data[offset + 2] << 16 |
        static_cast<std::uint32_t>(frame.m_Data[offset + 3]) << 24;
}

namespace {

TEST_F(CanOpenEmulatorTest, SdoServerAnswersUploadsAndChecksDownloads)
{
    auto& drive = Booted(m_Test.AddDrive(3, "AB", "V1"));
    // With this service each subindex holds one character: subindex 1 of "AB" is 'A', and subindex
    // 3 lies behind the text and reads as 0.
    drive.ServeTexts(CanOpenNodeEmulator::TextService::PerSubindex, CanOpenNodeEmulator::TextService::PerSubindex);
    Upload(3, 0x1008, 1);
    Upload(3, 0x1008, 3);
    Upload(3, 0x6041, 0);
    Download(3, 0x1017, 0, 0x2B, 1000);  // 2 bytes, as the object is
    Download4(3, 0x1017, 0, 1000);       // wrong size
    Download(3, 0x6041, 0, 0x2B, 0);     // read only
    Upload(3, 0x6044, 0);                // not there
    Download1(3, 0x6060, 0, 42);         // no such mode
    auto const frames = Take();
    // One answer for each of the eight requests, in the same order, so frames[i] belongs to
    // request i.
    ASSERT_EQ(frames.size(), 8u);
    for (auto const& frame : frames) {
        EXPECT_EQ(frame.m_Id.Id(), 0x583);
    }
    // The command byte of an upload answer tells the size: 0x4F is one byte, 0x4B further down
    // two. 0x60 confirms a download.
    EXPECT_EQ(frames[0].m_Data[0], 0x4F);
    EXPECT_EQ(frames[0].m_Data[4], 'A');
    EXPECT_EQ(frames[1].m_Data[4], 0); // the text ends
    EXPECT_EQ(frames[2].m_Data[0], 0x4B);
    EXPECT_EQ(frames[2].m_Data[4] | frames[2].m_Data[5] << 8, 0x0240); // switch on disabled, remote
    EXPECT_EQ(frames[3].m_Data[0], 0x60);
    EXPECT_EQ(drive.Value(0x1017, 0), 1000u);
    // In an abort the code takes bytes 4 to 7, where an upload answer has its data.
    EXPECT_EQ(U32(frames[4], 4), CanOpenNodeEmulator::ABORT_LENGTH_MISMATCH);
    EXPECT_EQ(U32(frames[5], 4), CanOpenNodeEmulator::ABORT_READ_ONLY);
    EXPECT_EQ(U32(frames[6], 4), CanOpenNodeEmulator::ABORT_NO_OBJECT);
    EXPECT_EQ(U32(frames[7], 4), CanOpenNodeEmulator::ABORT_VALUE_RANGE);
}

TEST_F(CanOpenEmulatorTest, NmtHeartbeatAndReboot)
{
    auto& drive = Booted(m_Test.AddDrive(2));
    drive.Reboot();
    m_Test.Flush();
    auto frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].m_Id.Id(), 0x702);
    EXPECT_EQ(frames[0].m_Data[0], 0x00); // boot-up

    m_Test.Sleep(3000ms);
    EXPECT_TRUE(Take().empty()) << "no heartbeat before a producer time is set";
    // Sets the heartbeat producer time to 1000 ms. Up to here it is 0, which is why the 3000 ms
    // above stayed silent.
    Download(2, 0x1017, 0, 0x2B, 1000);
    // Identifier 0 carries NMT commands: first the command (0x01 start, 0x80 pre-operational),
    // then the node, where 0 addresses all of them.
    Send(0, {0x01, 0x00});
    Take();
    // 2500 ms at a period of 1000 ms hold two heartbeats. The half period to spare keeps the count
    // away from an edge.
    m_Test.Sleep(2500ms);
    frames = Take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].m_Id.Id(), 0x702);
    EXPECT_EQ(frames[0].m_Data[0], 0x05);
    Send(0, {0x80, 0x03}); // another node
    EXPECT_EQ(drive.Nmt(), CanOpenNodeEmulator::NmtState::Operational);
    Send(0, {0x80, 0x02});
    EXPECT_EQ(drive.Nmt(), CanOpenNodeEmulator::NmtState::PreOperational);

    // Without power the drive gives neither heartbeats, although the producer time is still set,
    // nor an answer to the upload.
    drive.PowerOff();
    m_Test.Sleep(3000ms);
    Upload(2, 0x6041, 0);
    EXPECT_TRUE(Take().empty());
    drive.Reboot();
    m_Test.Flush();
    frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].m_Data[0], 0x00);
    EXPECT_EQ(drive.Value(0x1017, 0), 0u) << "a reboot restores the defaults";
}

TEST_F(CanOpenEmulatorTest, TransmitPdosFollowTheWrittenMappingAndTheirTransmissionType)
{
    auto& drive = Booted(m_Test.AddDrive(1));
    drive.SetPosition(-5);
    Send(0, {0x01, 0x00});
    m_Test.SyncFromController();
    auto frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].m_Id.Id(), 0x181);
    EXPECT_EQ(frames[0].m_Length, 3u) << "the factory mapping: status word and mode display";

    Download1(1, 0x1A00, 0, 0); // refused in operational
    EXPECT_EQ(drive.Aborts().back(), CanOpenNodeEmulator::ABORT_WRONG_STATE);
    // Back in pre-operational, so the refusal of the next write can only come from the PDO still
    // being enabled.
    Send(0, {0x80, 0x01});
    Download4(1, 0x1A00, 1, 0x60410010); // refused while the PDO is enabled
    EXPECT_EQ(drive.Aborts().back(), CanOpenNodeEmulator::ABORT_WRONG_STATE);
    // Bit 31 of the identifier entry switches the PDO off. The order from here on is fixed:
    // disable, set the count to 0, write the entries, set the count, and enable by writing the
    // identifier without bit 31.
    Download4(1, 0x1800, 1, 0x80000181);
    Download1(1, 0x1A00, 0, 0);
    // A mapping entry packs index, subindex and bit length: 0x60410010 is 0x6041, subindex 0, 16
    // bits. The four entries add up to 16 + 32 + 8 + 8 = 64 bits, exactly one full frame.
    Download4(1, 0x1A00, 1, 0x60410010);
    Download4(1, 0x1A00, 2, 0x60640020);
    Download4(1, 0x1A00, 3, 0x10010008);
    Download4(1, 0x1A00, 4, 0x60610008);
    Download1(1, 0x1A00, 0, 4);
    Download4(1, 0x1800, 1, 0x181);
    Download4(1, 0x1801, 1, 0x80000281);
    // Transmission type 20 means one frame every 20 SYNCs, so the 40 SYNCs below bring two.
    Download1(1, 0x1801, 2, 20);
    Download1(1, 0x1A01, 0, 0);
    Download4(1, 0x1A01, 1, 0x40140120);
    Download4(1, 0x1A01, 2, 0x40140320);
    Download1(1, 0x1A01, 0, 2);
    Download4(1, 0x1801, 1, 0x281);
    // Still only the two refusals from above, so the whole sequence in between was accepted.
    EXPECT_EQ(drive.Aborts().size(), 2u);
    Send(0, {0x01, 0x00});
    Take();

    int tpdo1 = 0;
    int tpdo2 = 0;
    for (int sync = 0; sync < 40; ++sync) {
        m_Test.SyncFromController();
        for (auto const& frame : Take()) {
            if (frame.m_Id.Id() == 0x181) {
                ++tpdo1;
                EXPECT_EQ(frame.m_Length, 8u);
                // The position follows the two bytes of the status word, hence offset 2. The cast
                // gives the sign back: -5 travels as 0xFFFFFFFB.
                EXPECT_EQ(static_cast<std::int32_t>(U32(frame, 2)), -5);
            } else if (frame.m_Id.Id() == 0x281) {
                ++tpdo2;
                EXPECT_EQ(U32(frame, 0), 24000u);
                EXPECT_EQ(U32(frame, 4), 250u);
            }
        }
    }
    EXPECT_EQ(tpdo1, 40);
    EXPECT_EQ(tpdo2, 2);

    drive.Reboot();
    m_Test.Flush();
    Send(0, {0x01, 0x00});
    Take();
    m_Test.SyncFromController();
    frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].m_Length, 3u) << "a reboot brings the factory mapping back";
}

TEST_F(CanOpenEmulatorTest, ControlWordsDriveTheStateMachineAndFaultsAreSignalled)
{
    auto& drive = Booted(m_Test.AddDrive(4));
    using State = Cia402DriveEmulator::State;
    auto control = [&](std::uint16_t word) { Download(4, 0x6040, 0, 0x2B, word); };
    // 0x06, 0x07 and 0x0F climb one state each, through transitions 2, 3 and 4 of the CiA 402
    // state machine.
    control(0x06);
    control(0x07);
    control(0x0F);
    EXPECT_EQ(drive.DriveState(), State::OperationEnabled);
    EXPECT_EQ(drive.Transitions(2) + drive.Transitions(3) + drive.Transitions(4), 3u);
    control(0x02);
    EXPECT_EQ(drive.DriveState(), State::QuickStopActive);
    // Quick stop is active while bit 2 is clear. 0x0B still has it clear, so the state stays; 0x0F
    // sets it and leads back to enabled.
    control(0x0B);
    EXPECT_EQ(drive.DriveState(), State::QuickStopActive);
    control(0x0F);
    EXPECT_EQ(drive.DriveState(), State::OperationEnabled);
    // Clearing only bit 3 goes down a single step, to switched on.
    control(0x07);
    EXPECT_EQ(drive.DriveState(), State::SwitchedOn);
    // Drops the confirmations of the downloads so that the emergency is the only frame counted
    // next.
    Take();

    drive.InjectFault(0x2300, 0x03, 0x2A);
    m_Test.Flush();
    auto const frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].m_Id.Id(), 0x84);
    EXPECT_EQ(frames[0].m_Data[0], 0x00);
    EXPECT_EQ(frames[0].m_Data[1], 0x23);
    EXPECT_EQ(frames[0].m_Data[2], 0x03);
    EXPECT_EQ(frames[0].m_Data[7], 0x2A);
    EXPECT_EQ(drive.Value(0x1001, 0), 0x03u);
    // The enable word alone must not lead out of a fault.
    control(0x0F);
    EXPECT_EQ(drive.DriveState(), State::Fault);
    control(0x80); // reset needs a rising edge of bit 7: 0x0F had it clear
    EXPECT_EQ(drive.DriveState(), State::SwitchOnDisabled);
}

TEST_F(CanOpenEmulatorTest, CyclicPositionFollowsTheReceivePdoAtTheNextSync)
{
    auto& drive = Booted(m_Test.AddDrive(5));
    Send(0, {0x80, 0x05});
    Download4(5, 0x1400, 1, 0x80000205);
    // Type 0 makes the receive PDO synchronous: its data is held back until the next SYNC.
    Download1(5, 0x1400, 2, 0);
    Download1(5, 0x1600, 0, 0);
    Download4(5, 0x1600, 1, 0x607A0020);
    Download1(5, 0x1600, 0, 1);
    Download4(5, 0x1400, 1, 0x205);
    // Mode 8 is cyclic synchronous position, in which the drive follows the target 0x607A mapped
    // above. Mode and enabling go over SDO, so they can be done before the node is started.
    Download1(5, 0x6060, 0, 8);
    for (std::uint16_t word : {0x06, 0x07, 0x0F}) {
        Download(5, 0x6040, 0, 0x2B, word);
    }
    Send(0, {0x01, 0x05});
    // 10 27 00 00 is 0x2710, or 10000, low byte first.
    Send(0x205, {0x10, 0x27, 0x00, 0x00});
    EXPECT_EQ(drive.Position(), 0) << "a synchronous RPDO waits for the SYNC";
    m_Test.SyncFromController();
    EXPECT_EQ(drive.Position(), 10000);
    Send(0x205, {0x10, 0x27}); // too short
    m_Test.SyncFromController();
    EXPECT_EQ(drive.Position(), 10000);
    // The confirmations of all the downloads are still in the list, so the emergency is searched
    // for rather than counted. Its code is 0x8210, sent as 10 82.
    bool emergency = false;
    for (auto const& frame : Take()) {
        emergency = emergency || (frame.m_Id.Id() == 0x85 && frame.m_Data[0] == 0x10 && frame.m_Data[1] == 0x82);
    }
    EXPECT_TRUE(emergency);
}

TEST_F(CanOpenEmulatorTest, HomingAttainsAtOnceWithMethod35AndAfterSyncsOtherwise)
{
    struct Case {
        std::uint8_t method;
        bool fail;
        unsigned syncsBeforeDone;
        std::uint16_t finalBits;
    };
    // The mask 0x3400 covers status bits 10 (target reached), 12 (homing attained) and 13 (homing
    // error). Success ends at 0x1400 and failure at 0x2400.
    for (Case const c : {Case{35, false, 0, 0x1400}, Case{17, false, 3, 0x1400}, Case{17, true, 0, 0x2400}}) {
        // Each case gets a bus of its own, so no position or state carries over from the case
        // before. The fixture's helpers write to m_Test, hence the local download below.
        CanOpenTestBus test;
        test.m_Bus->Connect();
        auto& drive = test.AddDrive(6);
        drive.SetHomingSyncs(3);
        if (c.fail) {
            drive.FailHoming(false);
        }
        auto download = [&](std::uint16_t index, std::uint8_t command, std::uint32_t value) {
            std::uint8_t const bytes[8] = {command, static_cast<std::uint8_t>(index),
                                           static_cast<std::uint8_t>(index >> 8), 0,
                                           static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                           static_cast<std::uint8_t>(value >> 16),
                                           static_cast<std::uint8_t>(value >> 24)};
            test.m_Bus->WriteMessage(Hardware::CanId(0x606), 8, bytes);
        };
        // The home offset becomes the position once homing is attained, which the last check
        // relies on.
        download(0x607C, 0x23, 1234);
        download(0x6098, 0x2F, c.method);
        download(0x6060, 0x2F, 6);
        for (std::uint16_t word : {0x06, 0x07, 0x0F}) {
            download(0x6040, 0x2B, word);
        }
        std::uint8_t const start[2] = {0x01, 0x00};
        test.m_Bus->WriteMessage(Hardware::CanId(0), 2, start);
        EXPECT_EQ(drive.Status() & 0x3400, 0x0400) << "not started";
        // 0x1F is 0x0F plus bit 4, which starts the homing in mode 6.
        download(0x6040, 0x2B, 0x1F);
        // With three homing SYNCs, method 17 shows all three bits clear before each of the three
        // SYNCs in this loop, and the SYNC after it ends the run. Method 35 and the failing run
        // skip the loop and end at their first SYNC.
        for (unsigned sync = 0; sync < c.syncsBeforeDone; ++sync) {
            EXPECT_EQ(drive.Status() & 0x3400, 0) << "homing active";
            test.SyncFromController();
        }
        test.SyncFromController();
        EXPECT_EQ(drive.Status() & 0x3400, c.finalBits) << int(c.method);
        EXPECT_EQ(drive.Position(), c.fail ? 0 : 1234);
    }
}

TEST_F(CanOpenEmulatorTest, IoModuleSendsInputsAndTakesOutputsAfterTheMapping)
{
    // Node 9 with two input bytes and one output byte, each addressed by a subindex starting at 1.
    auto& io = Booted(m_Test.AddIo(9, 2, 1));
    io.SetInputs(1, 0xA5);
    io.SetInputs(2, 0x01);
    Send(0, {0x80, 0x09});
    Download4(9, 0x1800, 1, 0x80000189);
    Download1(9, 0x1800, 2, 1);
    Download1(9, 0x1A00, 0, 0);
    Download4(9, 0x1A00, 1, 0x60000108);
    Download4(9, 0x1A00, 2, 0x60000208);
    Download1(9, 0x1A00, 0, 3); // an entry that was never written
    EXPECT_EQ(io.Aborts().back(), CanOpenNodeEmulator::ABORT_NOT_MAPPABLE);
    // The two entries survive the refused count, so a count that fits them is accepted without
    // writing them again.
    Download1(9, 0x1A00, 0, 2);
    Download4(9, 0x1800, 1, 0x189);
    Send(0, {0x01, 0x00});
    Take();
    m_Test.SyncFromController();
    auto const frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].m_Id.Id(), 0x189);
    ASSERT_EQ(frames[0].m_Length, 2u);
    // The bytes follow the order of the mapping entries: 0x6000:1 first, then 0x6000:2.
    EXPECT_EQ(frames[0].m_Data[0], 0xA5);
    EXPECT_EQ(frames[0].m_Data[1], 0x01);
    Send(0x209, {0x3C}); // factory RPDO1: acyclic, at once
    EXPECT_EQ(io.Outputs(1), 0x3C);
}

} // namespace

} // namespace
