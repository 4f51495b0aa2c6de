/*
 * Drives the SDO layer directly, with a recording bus in place of the CAN hardware and hand-built
 * answers in place of nodes. Requests and downloads go out through m_SDO and are compared byte by
 * byte as recorded frames; answers go in through ParseSDOAnswer and are judged by the module
 * fields, log lines and follow-up frames they cause. A node has one transfer open at a time, so a
 * test that sends again to the same node must first answer the request or give it up. Reading the
 * recorded frames or the log lines also empties them, so each check sees only what came since the
 * last one. The last tests cover the enabled state and the profile tables of the axis module
 * itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hardware/JointErrorCode.h"
#include "hardware/canopen/HardwareProtocolCANopenSDO.h"
#include "hardware/canopen/support/CanOpenBus.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
namespace CT = Corvane::Test;
using Corvane::Test::Answer;
using Corvane::Test::Frame;
using Corvane::Test::MakeFrame;
using Corvane::Test::UploadAnswer;

namespace {

// A node that is neither a drive nor an I/O module.
struct PlainNode : CanOpenModule {
    // Implements just enough of the base class to be created: the status text is dropped on
    // writing and reads back empty.
    explicit PlainNode(CanId id) : CanOpenModule(id) {}
    void SetStatusText(std::string) override {}
    std::string StatusText() const override { return {}; }
};

// Each test gets a new bus, SDO layer, drive and I/O module, so values stored by one test are not
// seen by the next.
class SDOTest : public ::testing::Test {
protected:
    // Must stay declared before m_SDO, whose initializer takes the bus from it; members are
    // initialized in the order of declaration.
    CT::RecordingBus m_Bus;
    HardwareProtocolCANopenSDO m_SDO{m_Bus.Bus(), false};
    // Node 3, so its requests appear in the tests with the CAN identifier 0x603, which is 0x600
    // plus the node number.
    std::shared_ptr<AxisModuleCanOpen> m_Axis = std::make_shared<AxisModuleCanOpen>(CanId(3));
    std::shared_ptr<DigitalIOModuleCanOpen> m_Io = std::make_shared<DigitalIOModuleCanOpen>(CanId(9));

    // The log outlives a single test. Taking the lines here throws away what earlier tests left,
    // which would otherwise show up in the exact comparisons.
    void SetUp() override { CT::TakeLogLines(); }

    // No node answers here: each request keeps its node's channel until
    // given up, as its time-out would.
    void GiveUpRequests()
    {
        // Ends the transfer of each node from 1 to NODES - 1, whether or not one is open, so
        // callers need not know which nodes they used. A request that waited behind an ended
        // transfer is sent at this point.
        for (int node = 1; node < SdoTransferSlots::NODES; ++node) {
            m_SDO.m_Transfers.End(node);
        }
    }
};

namespace {

// Pins the bytes on the wire: command byte, object index low byte first, subindex, then the value
// low byte first. Then shows that a second request to a busy node waits.
TEST_F(SDOTest, RequestAndDownloadFrames)
{
    struct Case {
        char const* what;
        std::function<void(HardwareProtocolCANopenSDO&)> call;
        Frame expected;
    };
    // The command byte tells the size: 0x2F for one byte, 0x2B for two, 0x27 for three, 0x23 for
    // four, and 0x40 for an upload request. Without an explicit size it comes from the object
    // list: 1000 is 0x03E8 and goes out as E8 03 under 0x2B. Bytes beyond the size are cut off, so
    // 0x107 in a one-byte row sends 07.
    Case const cases[] = {
        {"upload request", [](auto& sdo) { sdo.RequestSDO(3, 0x6064, 0); },
         MakeFrame(0x603, {0x40, 0x64, 0x60, 0x00, 0, 0, 0, 0})},
        {"2-byte row", [](auto& sdo) { sdo.SendSDO(5, 0x1017, 0, 1000); },
         MakeFrame(0x605, {0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0, 0})},
        {"1-byte row drops the high bits", [](auto& sdo) { sdo.SendSDO(5, 0x6060, 0, 0x107); },
         MakeFrame(0x605, {0x2F, 0x60, 0x60, 0x00, 0x07, 0, 0, 0})},
        {"4-byte row", [](auto& sdo) { sdo.SendSDO(127, 0x607A, 0, 0x12345678u); },
         MakeFrame(0x67F, {0x23, 0x7A, 0x60, 0x00, 0x78, 0x56, 0x34, 0x12})},
        {"negative value in a 4-byte row", [](auto& sdo) { sdo.SendSDO(1, 0x607C, 0, static_cast<unsigned>(-2)); },
         MakeFrame(0x601, {0x23, 0x7C, 0x60, 0x00, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"explicit 3 bytes", [](auto& sdo) { sdo.SendSDO(5, 0x2000, 1, 3, 0xAABBCCDDu); },
         MakeFrame(0x605, {0x27, 0x00, 0x20, 0x01, 0xDD, 0xCC, 0xBB, 0x00})},
        {"explicit size needs no row", [](auto& sdo) { sdo.SendSDO(5, 0x6044, 0, 2, 0x1234u); },
         MakeFrame(0x605, {0x2B, 0x44, 0x60, 0x00, 0x34, 0x12, 0, 0})},
    };
    for (Case const& c : cases) {
        c.call(m_SDO);
        EXPECT_EQ(m_Bus.Sent(), std::vector<Frame>{c.expected}) << c.what;
        // Several cases use node 5. Without this the next one would wait behind the unanswered
        // request and record no frame.
        GiveUpRequests();
    }
    // One request of a node at a time: the next waits for the channel.
    m_SDO.RequestSDO(3, 0x6041, 0);
    // Node 3 is still busy with 0x6041, so this request is held back and only one frame is
    // recorded.
    m_SDO.RequestSDO(3, 0x6064, 0);
    EXPECT_EQ(m_Bus.Sent().size(), 1u);
    // The answer to 0x6041 frees the channel, and the held request for 0x6064 goes out without a
    // further call.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6041, 0, 0x0237));
    EXPECT_EQ(m_Bus.Sent(), std::vector<Frame>{MakeFrame(0x603, {0x40, 0x64, 0x60, 0x00, 0, 0, 0, 0})});
}

// Two ways to be refused: an object that is not in the list when the size has to be looked up
// there, and an explicit size outside 1 to 4 bytes.
TEST_F(SDOTest, ObjectsMissingFromTheListAndBadSizesSendNothing)
{
    // Four arguments mean that the last is the value and the size comes from the list, which has
    // no row for 0x6044.
    m_SDO.SendSDO(5, 0x6044, 0, 1u);
    m_SDO.RequestSDO(5, 0x6044, 0);
    // Five arguments mean that the fourth is the size. 0x6040 is a known object, so sizes 0 and 5
    // are the only reason to refuse; the checks below show that neither writes an error or info
    // line.
    m_SDO.SendSDO(5, 0x6040, 0, 0, 1u);
    m_SDO.SendSDO(5, 0x6040, 0, 5, 1u);
    EXPECT_TRUE(m_Bus.Sent().empty());
    auto const lines = CT::TakeLogLines();
    EXPECT_EQ(CT::TextsOf(lines, Logging::ERROR),
              std::vector<std::string>{"ERROR - could not find SDO 0x6044, subindex 0 in list!"});
    EXPECT_EQ(CT::TextsOf(lines, Logging::INFO),
              std::vector<std::string>{"RequestSDO Error: index 0x6044 with subindex 0 not defined!"});
}

// Guards the object list against accidental edits: the number of rows, the uniqueness of index and
// subindex, and the size of selected rows, including the first subindex past the end of some
// arrays.
TEST_F(SDOTest, ObjectListRowsAndSizes)
{
    auto const& rows = m_SDO.Parameters();
    // Adding or removing a row on purpose means changing this number too.
    EXPECT_EQ(rows.size(), 186u);
    std::set<std::pair<int, int>> keys;
    for (auto const& row : rows) {
        // The second part of the result of insert is false when the pair was already in the set.
        EXPECT_TRUE(keys.insert({row.index, row.subIndex}).second)
            << "duplicate row 0x" << std::hex << row.index << ":" << row.subIndex;
    }

    // The command byte of a download tells the size of the row; 0 = no row.
    struct Row {
        int index;
        int subIndex;
        std::uint8_t command;
    };
    // Rows with command 0 mark the edges: 0x1008 has subindexes up to 32 and must refuse 33, and
    // 0x1003 ends at 8.
    Row const table[] = {
        {0x1001, 0, 0x2F}, {0x1003, 0, 0x2F}, {0x1003, 8, 0x23}, {0x1003, 9, 0},    {0x1008, 0, 0x2F},
        {0x1008, 32, 0x2F}, {0x1008, 33, 0},  {0x100A, 32, 0x2F}, {0x2039, 4, 0x23}, {0x3240, 6, 0x23},
        {0x3240, 3, 0},     {0x3701, 0, 0x2B}, {0x6000, 8, 0x2F}, {0x6200, 8, 0x2F}, {0x6041, 0, 0x2B},
        {0x6066, 0, 0x2B},  {0x6098, 0, 0x2F}, {0x60C4, 6, 0x2F}, {0x60F2, 0, 0x2B}, {0x1600, 0, 0x2F},
        {0x1601, 4, 0x23},  {0x1602, 0, 0},    {0x1A03, 4, 0x23}, {0x1A04, 0, 0},    {0x1401, 1, 0x23},
        {0x1401, 2, 0x2F},  {0x1401, 3, 0},    {0x1803, 3, 0x2B}, {0x1017, 0, 0x2B}, {0x320A, 4, 0x23},
        {0x3212, 1, 0x2F},  {0x6044, 0, 0},    {0x6078, 0, 0},
    };
    CT::LogCapture errors(Logging::ERROR);
    for (Row const& row : table) {
        m_SDO.SendSDO(1, row.index, row.subIndex, 0u);
        auto const sent = m_Bus.Sent();
        // Each row goes to node 1, so its channel has to be freed before the next row. The frames
        // are taken first, so that they belong to this row alone.
        GiveUpRequests();
        if (row.command == 0) {
            EXPECT_TRUE(sent.empty()) << std::hex << row.index << ":" << row.subIndex;
        } else {
            // Stops the test when nothing was sent, as the next line reads the first frame.
            ASSERT_EQ(sent.size(), 1u) << std::hex << row.index << ":" << row.subIndex;
            EXPECT_EQ(sent[0].data[0], row.command) << std::hex << row.index << ":" << row.subIndex;
        }
    }
}

// Neither a download confirmation nor an abort carries a value, although both name an object and
// have four more bytes.
TEST_F(SDOTest, ConfirmationsAndAbortsStoreNothing)
{
    // With this scale the 0x10 in the confirmation below would be stored as a position if it were
    // read as a value, and 1.5 would be lost.
    m_Axis->m_GearScale = 1.0;
    m_Axis->m_ActualPosition = 1.5;
    CT::LogCapture errors(Logging::ERROR);

    m_SDO.ParseSDOAnswer(m_Axis, Answer(3, {0x60, 0x64, 0x60, 0x00, 0x10, 0, 0, 0}));
    // Abort code 0x06020000, low byte first, for the actual position. This one is logged with
    // object, subindex and node.
    m_SDO.ParseSDOAnswer(m_Axis, Answer(3, {0x80, 0x64, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06}));
    // Abort 0x06090011, subindex does not exist, for a character of the device name. It leaves no
    // error line, so the list below holds only the abort before it.
    m_SDO.ParseSDOAnswer(m_Axis, Answer(3, {0x80, 0x08, 0x10, 0x05, 0x11, 0x00, 0x09, 0x06}));

    EXPECT_EQ(m_Axis->m_ActualPosition.load(), 1.5);
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{"CANopen SDO ERROR: object does not exist in the object "
                                                       "dictionary (object: 0x6064, subindex: 0, device ID: 3)"});
    EXPECT_TRUE(m_Bus.Sent().empty());
}

// A server answers an upload with 0x4x, a download with 0x60 and refuses
// with 0x80; any other command byte is dropped with a log line, its bytes
// never read as a value.
TEST_F(SDOTest, AnswersWithAnUnexpectedCommandByteAreDropped)
{
    // Differs from the payload 0x0008 in the answers below, so reading one of them as a value
    // would be noticed.
    m_Axis->m_StatusWord = 0x0237;
    CT::LogCapture errors(Logging::ERROR);
    // 0x41 starts a segmented upload and is accepted for the device name; for the status word it
    // is as unexpected as the others.
    for (std::uint8_t command : {0x00, 0x20, 0x41, 0x61, 0xC1}) {
        m_SDO.ParseSDOAnswer(m_Axis, Answer(3, {command, 0x41, 0x60, 0x00, 0x08, 0x00, 0x00, 0x00}));
    }
    EXPECT_EQ(m_Axis->m_StatusWord.load(), 0x0237);
    char line[128];
    std::vector<std::string> expected;
    for (unsigned command : {0x00u, 0x20u, 0x41u, 0x61u, 0xC1u}) {
        std::snprintf(line, sizeof line,
                      "CANopen: Dropping SDO answer of node 0x03 with unexpected command byte 0x%02X (object 0x6041:0)",
                      command);
        expected.emplace_back(line);
    }
    // One line per dropped answer, in the order they came, each with its own command byte.
    EXPECT_EQ(errors.Lines(), expected);
    EXPECT_TRUE(m_Bus.Sent().empty());
}

TEST_F(SDOTest, StatusWordAnswerStoresTheStateName)
{
    // 0x4B announces a two-byte value. The bytes 37 02 make 0x0237, whose state bits mean
    // operation enabled.
    m_SDO.ParseSDOAnswer(m_Axis, Answer(3, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00, 0x00}));
    EXPECT_EQ(m_Axis->m_StatusWord.load(), 0x0237);
    EXPECT_EQ(m_Axis->StatusText(), "operation_enabled");
}

// Runs each combination of the status word bits 10, 12 and 13 through a drive in homing mode and
// checks state, log lines and follow-up frames together.
TEST_F(SDOTest, HomingBitsFollowTheTableOncePerChange)
{
    struct Case {
        std::uint16_t statusWord;
        int state;
        bool finished;
        char const* line; // nullptr: no line
    };
    // Only the bits in 0x3400 count. The last two rows set both bit 12 and bit 13, which has no
    // meaning in the table: the state keeps the 3 it started with and no line is written.
    Case const cases[] = {
        {0x0000, 4, false, "Joint 0x03: Homing active"},
        {0x0400, 4, false, "Joint 0x03: Homing interrupted or not started"},
        {0x1000, 6, true, "Joint 0x03: Homing confirmed but target not reached"},
        {0x1400, 5, true, "Joint 0x03: Homing done"},
        {0x2000, 7, false, "Joint 0x03: Homing error, motor still moving"},
        {0x2400, 7, false, "Joint 0x03: Homing error, motor stopped"},
        {0x3000, 3, false, nullptr},
        {0x3437, 3, false, nullptr},
    };
    for (Case const& c : cases) {
        // A new axis per case, because the referenced flag and the stored bits of one case would
        // affect the next.
        auto axis = std::make_shared<AxisModuleCanOpen>(CanId(3));
        axis->m_Profile = AxisModuleCanOpen::Homing;
        axis->m_HomingBits = 0xFFFF; // as the homing set-up leaves them
        axis->m_HomingState = 3;
        axis->m_HomingEdge = AxisModuleCanOpen::HomingEdge::Armed; // started from a clear attained bit
        // Comes back in the expected download to 0x3701 as FE FF, which is -2 as a 16-bit value.
        axis->m_LimitSwitchErrorOption = -2;
        CT::TakeLogLines();

        // The same word twice: the second changes nothing.
        m_SDO.ParseStatusWord(axis, c.statusWord);
        m_SDO.ParseStatusWord(axis, c.statusWord);

        auto const lines = CT::TakeLogTexts();
        std::vector<std::string> expected;
        if (c.line != nullptr) {
            expected.push_back(c.line);
        }
        if (c.finished) {
            expected.push_back("CANopen: Homing finished joint 0x03");
        }
        EXPECT_EQ(lines, expected) << std::hex << c.statusWord;
        EXPECT_EQ(axis->m_HomingState.load(), c.state) << std::hex << c.statusWord;
        EXPECT_EQ(axis->m_HomingBits.load(), c.statusWord & 0x3400);
        EXPECT_EQ(axis->m_Referenced.load(), c.finished);
        std::vector<Frame> frames;
        // Finished homing asks for the new position and writes the limit switch option code to the
        // drive. The unfinished cases expect no frames.
        if (c.finished) {
            frames = {MakeFrame(0x603, {0x40, 0x64, 0x60, 0x00, 0, 0, 0, 0}),
                      MakeFrame(0x603, {0x2B, 0x01, 0x37, 0x00, 0xFE, 0xFF, 0, 0})};
        }
        // The position request first; the option code waits for its channel.
        std::vector<Frame> sent = m_Bus.Sent();
        // Frees node 3, which lets the waiting download go out, so the loop below collects it
        // behind the position request.
        GiveUpRequests();
        for (Frame const& frame : m_Bus.Sent()) {
            sent.push_back(frame);
        }
        // Ends the transfer of that download too, so the next case starts with a free channel.
        GiveUpRequests();
        EXPECT_EQ(sent, frames) << std::hex << c.statusWord;
    }
}

// The same bits have other meanings in other modes. 0x1437 holds 0x1400, which would read as
// homing done, yet outside homing the stored bits, the state and the referenced flag must stay as
// they were.
TEST_F(SDOTest, HomingBitsAreLeftAloneOutsideHoming)
{
    for (auto profile : {AxisModuleCanOpen::Unknown, AxisModuleCanOpen::Position, AxisModuleCanOpen::IPO}) {
        m_Axis->m_Profile = profile;
        m_Axis->m_HomingBits = 0xFFFF;
        m_Axis->m_HomingState = 0;
        // The state name is still worked out and returned; only the homing part is skipped.
        EXPECT_EQ(m_SDO.ParseStatusWord(m_Axis, 0x1437), "operation_enabled");
        EXPECT_EQ(m_Axis->m_HomingBits.load(), 0xFFFF);
        EXPECT_EQ(m_Axis->m_HomingState.load(), 0);
        EXPECT_FALSE(m_Axis->m_Referenced.load());
    }
    // Homing with set-to-zero follows the bits like homing.
    m_Axis->m_Profile = AxisModuleCanOpen::HomingSetToZero;
    m_Axis->m_HomingEdge = AxisModuleCanOpen::HomingEdge::Armed;
    // The word ignored in the loop above now ends the homing with state 5, since only the profile
    // and the armed edge differ.
    m_SDO.ParseStatusWord(m_Axis, 0x1437);
    EXPECT_EQ(m_Axis->m_HomingState.load(), 5);
    EXPECT_TRUE(m_Axis->m_Referenced.load());
}

// The position is the count minus the gear zero, divided by the gear scale: (10000 - 1000) / 100 =
// 90 and (-5000 - 1000) / 100 = -60.
TEST_F(SDOTest, ActualPositionIsScaledByTheGear)
{
    m_Axis->m_GearScale = 100.0;
    m_Axis->m_GearZero = 1000.0;
    struct Case {
        std::int32_t count;
        double position;
    };
    // Counts pass through single precision: 2^24 + 1 reads as 2^24.
    Case const cases[] = {{10000, 90.0}, {-5000, -60.0}, {16777217, (16777216.0 - 1000.0) / 100.0}};
    for (Case const& c : cases) {
        // The cast keeps the bit pattern of a negative count, as it would arrive in the four data
        // bytes.
        m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6064, 0, static_cast<std::uint32_t>(c.count)));
        EXPECT_DOUBLE_EQ(m_Axis->m_ActualPosition.load(), c.position) << c.count;
    }
}

// The subindex is the place of the character, counted from 1, so the text is put together in the
// module over many answers.
TEST_F(SDOTest, DeviceNameAndFirmwareArriveOneCharacterPerAnswer)
{
    // Builds a one-byte upload answer, command 0x4F, with the index split low byte first: 0x100A
    // becomes 0A 10.
    auto character = [&](int index, int subIndex, std::uint8_t c) {
        m_SDO.ParseSDOAnswer(m_Axis, Answer(3, {0x4F, static_cast<std::uint8_t>(index & 0xFF),
                                                static_cast<std::uint8_t>(index >> 8),
                                                static_cast<std::uint8_t>(subIndex), c, 0, 0, 0}));
    };
    std::string const firmware = "FIR-v1650";
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        // Character i goes to subindex i + 1, so the leading F arrives with subindex 1.
        character(0x100A, static_cast<int>(i) + 1, static_cast<std::uint8_t>(firmware[i]));
    }
    EXPECT_EQ(m_Axis->SoftwareVersion(), firmware);

    character(0x1008, 1, 'P');
    character(0x1008, 2, 'D');
    character(0x1008, 0, 'X');  // subindex 0 holds no character
    character(0x1008, 33, 'X'); // past the buffer
    EXPECT_EQ(m_Axis->DeviceName(), "PD");
    character(0x1008, 2, 0x07); // not printable: stored as 0, ends the text
    EXPECT_EQ(m_Axis->DeviceName(), "P");
    // Fills the buffer to its last place, also replacing the 0 stored above. The full 32
    // characters must come back although no end mark is left between them and the end of the
    // buffer.
    for (int s = 1; s <= 32; ++s) {
        character(0x1008, s, 'A');
    }
    EXPECT_EQ(m_Axis->DeviceName(), std::string(32, 'A'));
}

// A node that answers the name request with a segmented upload initiation
// gets segment requests with the toggle bit alternating until the last
// segment; an abort, a toggle error or any other answer leaves the text
// empty with one log line. Answers to other objects are read meanwhile.
TEST_F(SDOTest, SegmentedDeviceNameIsReadWholeOrNotAtAll)
{
    using Bytes = std::array<std::uint8_t, 8>;
    Bytes const initiation{0x41, 0x08, 0x10, 0x01, 0x0A, 0x00, 0x00, 0x00}; // 10 characters follow
    // Command byte 0x00: toggle bit 0, no unused bytes, more to follow. It brings seven of the ten
    // characters.
    Bytes const first{0x00, 'S', 'e', 'r', 'v', 'o', ' ', '4'};
    // 0x19 has bit 4 set for the toggle, 4 in bits 1 to 3 for the unused bytes and bit 0 for the
    // last segment. That leaves three characters, and 7 + 3 matches the announced 10.
    Bytes const last{0x19, '2', ' ', 'X', 0, 0, 0, 0}; // toggle 1, 4 bytes unused, last segment
    // Requests for segments carry 0x60, with bit 4 as the toggle: the first has it clear, the
    // second, 0x70, has it set.
    Frame const request0 = MakeFrame(0x603, {0x60, 0, 0, 0, 0, 0, 0, 0});
    Frame const request1 = MakeFrame(0x603, {0x70, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        char const* what;
        std::vector<Bytes> answers;
        std::string name;
        std::vector<Frame> sent;
        std::vector<std::string> errors;
    };
    std::string const failed = "CANopen: Node 0x03: device name not read: ";
    // In the repeated toggle case 0x08 has bit 4 clear again where 0x70 asked for it set, so the
    // upload is ended with abort 0x05030000. In the case aborted in the segments the second abort
    // finds no upload running and must not add another log line.
    Case const cases[] = {
        {"whole", {initiation, first, last}, "Servo 42 X", {request0, request1}, {}},
        {"toggle bit repeated",
         {initiation, first, {0x08, '2', ' ', 'X', 0, 0, 0, 1}},
         "",
         {request0, request1, MakeFrame(0x603, {0x80, 0x08, 0x10, 0x01, 0x00, 0x00, 0x03, 0x05})},
         {failed + "toggle bit not alternated"}},
        {"aborted in the segments",
         {initiation, {0x80, 0x08, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08}, {0x80, 0x08, 0x10, 0x01, 0, 0, 0, 0x08}},
         "",
         {request0},
         {failed + "SDO abort 0x08000000"}},
        {"request aborted",
         {{0x80, 0x08, 0x10, 0x01, 0x00, 0x00, 0x02, 0x06}},
         "",
         {},
         {failed + "SDO abort 0x06020000"}},
        {"unknown answer", {{0x20, 0x08, 0x10, 0x01, 'A', 0, 0, 0}}, "", {}, {failed + "unexpected SDO answer 0x20"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new axis per case, as a finished or failed text upload is remembered by the module.
        auto const axis = std::make_shared<AxisModuleCanOpen>(CanId(3));
        CT::LogCapture errors(Logging::ERROR);
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            m_SDO.ParseSDOAnswer(axis, Answer(3, c.answers[i]));
            if (i == 0) {
                // Another object's answer in between is read as usual.
                m_SDO.ParseSDOAnswer(axis, Answer(3, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00, 0x00}));
            }
        }
        EXPECT_EQ(axis->DeviceName(), c.name);
        EXPECT_EQ(axis->m_StatusWord.load(), 0x0237);
        // The frames of the whole case in one list. The status word answer in between must neither
        // cause a frame nor stop the segment requests.
        EXPECT_EQ(m_Bus.Sent(), c.sent);
        EXPECT_EQ(errors.Lines(), c.errors);
        EXPECT_FALSE(axis->TextUploadRunning());
        // Late answers by subindex change nothing once the text was read whole or failed.
        m_SDO.ParseSDOAnswer(axis, Answer(3, {0x4F, 0x08, 0x10, 0x02, 'Q', 0, 0, 0}));
        EXPECT_EQ(axis->DeviceName(), c.name);
    }
}

TEST_F(SDOTest, ErrorRegisterChainsTheRequestOfTheNewestErrorEntry)
{
    CT::LogCapture infos(Logging::INFO);
    // A register other than 0 is stored, logged and followed at once by a request for 0x1003
    // subindex 1, the newest entry.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x1001, 0, 0x81));
    EXPECT_EQ(m_Axis->m_ErrorRegister.load(), 0x81);
    // The register alone: no error line made of placeholders.
    EXPECT_EQ(infos.Lines(), std::vector<std::string>{"CANopen: Error register of joint 0x03: 0x81 (GEN_MAN)"});
    EXPECT_EQ(m_Bus.Sent(), std::vector<Frame>{MakeFrame(0x603, {0x40, 0x03, 0x10, 0x01, 0, 0, 0, 0})});

    // The entry itself: code 0x1000 (low 16 bits), additional information
    // 0x0D01 (high 16 bits), which is neither a register nor an error number.
    m_SDO.ParseSDOAnswer(m_Axis, Answer(3, {0x43, 0x03, 0x10, 0x01, 0x00, 0x10, 0x01, 0x0D}));
    // Subindex 0 is the number of entries and not an error. It goes to the error count and adds no
    // line, so the line of the entry stays the last.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x1003, 0, 4));
    EXPECT_EQ(m_Axis->m_ErrorCount.load(), 4);
    EXPECT_EQ(m_Axis->m_ErrorRegister.load(), 0x81) << "the register is the one of 0x1001";
    EXPECT_EQ(infos.Lines().back(),
              "CANopen: Error #1 at joint 0x03: code='general error' (0x1000), additional information 0x0D01");

    // A register of 0 is stored and asks for nothing.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x1001, 0, 0));
    // The count of two lines at the end shows that a register of 0 is not logged either.
    EXPECT_EQ(m_Axis->m_ErrorRegister.load(), 0);
    EXPECT_TRUE(m_Bus.Sent().empty());
    EXPECT_EQ(infos.Lines().size(), 2u);
}

// The current comes in two components, and which subindexes hold them depends on the control loop.
// The magnitude is the root of the sum of squares: 3000 and 4000 give 5000, and 600 and -800 give
// 1000.
TEST_F(SDOTest, MotorCurrentIsTheMagnitudeOfBothComponentsInEitherLoop)
{
    struct Case {
        char const* what;
        std::uint32_t submode;
        int subA;
        std::int32_t a;
        int subB;
        std::int32_t b;
        double milliamperes;
    };
    Case const cases[] = {
        {"open loop I_a, I_b", 0x08, 3, 3000, 4, 4000, 5000.0},
        {"open loop, negative component", 0x08, 3, -3000, 4, 4000, 5000.0},
        {"closed loop I_d, I_q", 0x01, 1, 0, 2, 4000, 4000.0},
        {"closed loop, both components", 0x01, 1, 600, 2, -800, 1000.0},
    };
    for (Case const& c : cases) {
        auto axis = std::make_shared<AxisModuleCanOpen>(CanId(3));
        // Set before the answers, as it decides which pair counts: 3 and 4 in open loop, 1 and 2
        // in closed loop.
        axis->m_MotorDriveSubmode = c.submode;
        m_SDO.ParseSDOAnswer(axis, UploadAnswer(3, 0x2039, c.subA, static_cast<std::uint32_t>(c.a)));
        m_SDO.ParseSDOAnswer(axis, UploadAnswer(3, 0x2039, c.subB, static_cast<std::uint32_t>(c.b)));
        EXPECT_NEAR(axis->m_Current.load(), c.milliamperes, 0.01) << c.what;
        // The single components keep their sign and are stored divided by 1000, while the
        // magnitude stays in milliamperes.
        EXPECT_FLOAT_EQ(axis->m_Current1.load(), static_cast<float>(c.a) / 1000.0f) << c.what;
        EXPECT_FLOAT_EQ(axis->m_Current2.load(), static_cast<float>(c.b) / 1000.0f) << c.what;
    }
}

// Sends one answer per object and checks the scaling and sign of each stored value, then the
// complete log in the order of the answers.
TEST_F(SDOTest, DriveValuesAndModesFromAnswers)
{
    // 24000 is stored as 24.0 and the board temperature 235 as 23.5, so the two subindexes have
    // different scales.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x4014, 1, 24000));
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x4014, 2, 5000)); // logic voltage: not kept
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x4014, 3, 235));
    EXPECT_NEAR(m_Axis->m_PowerVoltage.load(), 24.0, 1e-4);
    EXPECT_NEAR(m_Axis->m_TemperatureBoard.load(), 23.5, 1e-4);

    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6060, 0, 7));
    EXPECT_EQ(m_Axis->m_Profile.load(), AxisModuleCanOpen::IPO);
    // Mode 7 matches the profile set by the answer before and logs nothing. Mode 2 has no profile,
    // becomes unknown, and gives the mismatch line with the numbers 0 and 2.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6061, 0, 7));
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6061, 0, 2)); // a mode without a profile
    EXPECT_EQ(m_Axis->m_ActualProfile.load(), AxisModuleCanOpen::Unknown);

    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6040, 0, 0x000F));
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6044, 0, 0xFFF6)); // -10 as int16
    // The same bits as in the line before, but read without a sign: 65526 and not -10.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6078, 0, 0xFFF6)); // unsigned
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x607C, 0, static_cast<std::uint32_t>(-1234)));
    // One signed byte: 0xFD is -3.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x6098, 0, 0xFD));
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x3243, 1, 2));
    // Two signed bytes: 0xFFFE is -2.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x3701, 0, 0xFFFE));
    // 0x41 logs closed loop and BLDC mode. The 0x00 that follows replaces it and logs open loop
    // and the warning about current reduction.
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x3202, 0, 0x41));
    m_SDO.ParseSDOAnswer(m_Axis, UploadAnswer(3, 0x3202, 0, 0x00));
    EXPECT_EQ(m_Axis->m_ControlWord.load(), 0x000F);
    EXPECT_EQ(m_Axis->m_ActualVelocity.load(), -10.0);
    EXPECT_EQ(m_Axis->m_Current.load(), 65526.0);
    EXPECT_EQ(m_Axis->m_HomeOffset.load(), -1234);
    EXPECT_EQ(m_Axis->m_HomingMethod.load(), -3);
    EXPECT_EQ(m_Axis->m_HomingCapture.load(), 2);
    EXPECT_EQ(m_Axis->m_LimitSwitchErrorOption.load(), -2);
    EXPECT_EQ(m_Axis->m_MotorDriveSubmode.load(), 0u);

    auto const lines = CT::TakeLogLines();
    EXPECT_EQ(CT::TextsOf(lines, Logging::INFO), (std::vector<std::string>{
                                 "CANopen: Actual profile 0 of joint 0x03 does not match target profile 2.",
                                 "CANopen: Got homing offset of joint with id 0x03: -1234",
                                 "CANopen: Got homing method of joint with ID 0x03: -3",
                                 "CANopen: Got homing capture mode for joint with ID 0x03: falling edge",
                                 "CANopen: Got limit switch error option code of joint with ID 0x03: -2",
                                 "CANopen: Joint 0x03 in closed loop mode",
                                 "CANopen: Joint 0x03 is in BLDC mode",
                                 "CANopen: Joint 0x03 in open loop mode",
                             }));
    EXPECT_EQ(CT::TextsOf(lines, Logging::WARN),
              std::vector<std::string>{
                  "CANopen: WARNING! Open loop current reduction not enabled for joint 0x03. Is this intended?"});
}

// Input bytes are merged into one 64-bit word, subindex 1 in the lowest byte and subindex 8 in the
// highest.
TEST_F(SDOTest, IoModuleAnswers)
{
    CT::LogCapture infos(Logging::INFO);
    // Sets the lowest byte beforehand, to show that an answer for another byte leaves it alone.
    m_Io->m_Inputs = 0x00000000000000FFull;

    // Any profile-area answer shows the module alive, even one for a drive object.
    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x6040, 0, 0));
    EXPECT_EQ(m_Io->m_ErrorCode.load(), 0u);

    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x6000, 8, 0xA5));
    // A ninth byte would need a shift by 64 bits, beyond the word, so the answer must change
    // nothing.
    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x6000, 9, 0x11)); // no ninth byte
    EXPECT_EQ(m_Io->m_Inputs.load(), 0xA5000000000000FFull);
    // Replaces the lowest byte and does not merge into it: FF becomes 0F while A5 stays on top.
    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x6000, 1, 0x0F));
    EXPECT_EQ(m_Io->m_Inputs.load(), 0xA50000000000000Full);

    // Subindex 0 is the number of input bytes, so 2 means up to 16 inputs. The output count of 0
    // in the next answer gives a second line, saying that there are no outputs.
    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x6000, 0, 2));
    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x6200, 0, 0));
    EXPECT_EQ(m_Io->m_InputSubindexCount.load(), 2);
    EXPECT_EQ(m_Io->m_OutputSubindexCount.load(), 0);
    EXPECT_EQ(infos.Lines(), (std::vector<std::string>{
                                 "CANopen: Got number of DIn subindices for module with ID 0x09: 2 (up to 16 inputs)",
                                 "CANopen: Got number of DOut subindices for module with ID 0x09: 0 (up to 0 outputs)",
                                 "CANopen: No DOut on IO module with ID 0x09",
                             }));
}

// The kind of module decides which answers are read. The wrong kind must neither crash nor store
// anything, and only profile objects at an unknown kind are worth an error line.
TEST_F(SDOTest, AnswersForTheWrongKindOfModule)
{
    CT::LogCapture errors(Logging::ERROR);
    // Drive objects outside the profile area are ignored for an I/O module.
    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x4014, 3, 235));
    m_SDO.ParseSDOAnswer(m_Io, UploadAnswer(9, 0x2039, 1, 1000));
    EXPECT_TRUE(errors.Lines().empty());

    // Profile answers need a drive or an I/O module.
    auto plain = std::make_shared<PlainNode>(CanId(11));
    // 0x6041 is a profile object, and this node is neither a drive nor an I/O module, so the
    // answer is dropped with an error.
    m_SDO.ParseSDOAnswer(plain, UploadAnswer(11, 0x6041, 0, 0x237));
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{"Received SDO answer for module of unknown type"});
    // General objects still work for it.
    m_SDO.ParseSDOAnswer(plain, UploadAnswer(11, 0x1003, 0, 3));
    EXPECT_EQ(plain->m_ErrorCount.load(), 3);
}

// Enabled means operation enabled and alive: a drive in fault, switched on,
// switch-on disabled or quick stop follows no set-points.
TEST(AxisModuleCanOpenTest, EnabledOnlyInOperationEnabledAndAlive)
{
    struct Case {
        std::uint32_t errorWord;
        std::uint16_t statusWord;
        bool enabled;
    };
    // The two dead bits win over a status word that says operation enabled. Overtemperature does
    // not: with 0x0237 the axis still counts as enabled, and with 0x0218 it is the fault state
    // that disables it.
    Case const cases[] = {
        {JointErrorCode::ModuleDead, 0x0237, false}, {JointErrorCode::BusDead, 0x0237, false},
        {0, 0x0233, false},                          {0, 0x0237, true},
        {0, 0x0250, false},                          {JointErrorCode::Overtemp, 0x0218, false},
        {0, 0x0217, false},                          {JointErrorCode::Overtemp, 0x0237, true},
    };
    for (Case const& c : cases) {
        AxisModuleCanOpen axis(CanId(1));
        axis.m_ErrorCode = c.errorWord;
        axis.m_StatusWord = c.statusWord;
        EXPECT_EQ(axis.is_enabled(), c.enabled) << std::hex << c.errorWord << " " << c.statusWord;
        // Also through the function part.
        EXPECT_EQ(static_cast<AxisModule&>(axis).is_enabled(), c.enabled);
    }
}

TEST(AxisModuleCanOpenTest, ProfileNamesAndModesOfOperation)
{
    // The numbers are the values of the profile enumeration. 0 is the unknown profile, and 8 and
    // -1 lie outside the range and must give the same name.
    std::pair<int, char const*> const names[] = {
        {0, "unknown"}, {1, "Position"}, {2, "IPO"},    {3, "CSP"},
        {4, "Velocity"}, {5, "CSV"},      {6, "Homing"}, {7, "Homing (set-to-zero)"},
        {8, "unknown"},  {-1, "unknown"},
    };
    for (auto const& [profile, name] : names) {
        EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(profile), name) << profile;
    }
    // Modes are numbered differently from profiles: mode 7 is IPO, while profile 7 is homing with
    // set-to-zero. Passing one number for the other would pick a wrong mode, so the conversion has
    // to be used. Modes without a profile, such as 2, give unknown.
    std::pair<int, AxisModuleCanOpen::CANopenProfile> const modes[] = {
        {1, AxisModuleCanOpen::Position}, {3, AxisModuleCanOpen::Velocity}, {6, AxisModuleCanOpen::Homing},
        {7, AxisModuleCanOpen::IPO},      {8, AxisModuleCanOpen::CSP},      {9, AxisModuleCanOpen::CSV},
        {0, AxisModuleCanOpen::Unknown},  {2, AxisModuleCanOpen::Unknown},  {-1, AxisModuleCanOpen::Unknown},
    };
    for (auto const& [mode, profile] : modes) {
        EXPECT_EQ(AxisModuleCanOpen::ProfileFromModeOfOperation(mode), profile) << mode;
    }
}

} // namespace

} // namespace
