/*
 * Checks how the entries of a robot's CANopenParameter.xml turn into SDO downloads. Single XML
 * elements are parsed first to pin down which entries count as valid; the fixture tests then write
 * a whole file, run InitCANopenParameterFile and compare the frames sent, the values kept in the
 * axes, the pauses and the log. No device sits behind the bus, so the tests play the nodes from
 * the m_OnSleep hook, which runs while the protocol pauses. Downloads come first in file order,
 * followed by read-back requests to the axes.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include "hardware/canopen/CanOpenParameterEntry.h"
#include "hardware/canopen/support/CanOpenProtocolFixture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
using Corvane::Test::Frame;
using Corvane::Test::MakeFrame;
namespace CT = Corvane::Test;
using std::chrono::milliseconds;

namespace {

namespace {

TEST(CanOpenParameterEntryTest, ValidityOfEntries)
{
    struct Case {
        char const* attributes;
        bool valid;
        int index;
        int subIndex;
    };
    // These attributes are valid on their own, so in this table the address alone decides the
    // result.
    char const* const base = "NodeID=\"2\" SizeInByte=\"2\" ValueDec=\"5\" ";
    // Addresses are hex with or without a 0x prefix. Text that is no number, is missing or is out
    // of range leaves -1: 0x16098 exceeds 16 bits and subindex 0x100 exceeds 8. Index 0 can be
    // read and is kept as 0, yet the entry is still invalid. Each part is parsed by itself, so a
    // bad subindex does not wipe out the index.
    Case const cases[] = {
        {"AdressHex=\"6098\" SubAdressHex=\"0\"", true, 0x6098, 0},
        {"AdressHex=\"0x6098\" SubAdressHex=\"00\"", true, 0x6098, 0},
        {"AdressHex=\"0X607d\" SubAdressHex=\"0x2\"", true, 0x607D, 2},
        {"AdressHex=\"0\" SubAdressHex=\"0\"", false, 0, 0},
        {"AdressHex=\"zz\" SubAdressHex=\"0\"", false, -1, 0},
        {"AdressHex=\"60x8\" SubAdressHex=\"0\"", false, -1, 0},
        {"AdressHex=\"\" SubAdressHex=\"0\"", false, -1, 0},
        {"AdressHex=\"-6098\" SubAdressHex=\"0\"", false, -1, 0},
        {"AdressHex=\"16098\" SubAdressHex=\"0\"", false, -1, 0},
        {"AdressHex=\"6098\" SubAdressHex=\"100\"", false, 0x6098, -1},
        {"AdressHex=\"6098\" SubAdressHex=\"one\"", false, 0x6098, -1},
        {"AdressHex=\"6098\"", false, 0x6098, -1},
        {"SubAdressHex=\"0\"", false, -1, 0},
    };
    for (Case const& c : cases) {
        tinyxml2::XMLDocument doc;
        doc.Parse((std::string("<Parameter ") + base + c.attributes + "/>").c_str());
        auto const entry = CanOpenParameterEntry::FromElement(*doc.RootElement());
        EXPECT_EQ(entry.valid, c.valid) << c.attributes;
        EXPECT_EQ(entry.index, c.index) << c.attributes;
        EXPECT_EQ(entry.subIndex, c.subIndex) << c.attributes;
    }

    struct Other {
        char const* attributes;
        bool valid;
    };
    char const* const address = "AdressHex=\"6098\" SubAdressHex=\"0\" ";
    // Sizes 1, 2 and 4 pass, 3 and 8 do not. The node limit is 511 because 0x600 + 511 = 0x7FF is
    // the last 11-bit identifier. Node 130 is therefore a valid entry here, although the SDO layer
    // later declines to send to it.
    Other const others[] = {
        {"NodeID=\"1\" SizeInByte=\"1\" ValueDec=\"-1\"", true},
        {"NodeID=\"130\" SizeInByte=\"4\" ValueDec=\"2147483647\"", true},
        {"NodeID=\"511\" SizeInByte=\"4\" ValueDec=\"-2147483648\"", true},
        {"NodeID=\"512\" SizeInByte=\"4\" ValueDec=\"0\"", false}, // 0x600 + 512 is no 11-bit identifier
        {"NodeID=\"0\" SizeInByte=\"1\" ValueDec=\"0\"", false},
        {"SizeInByte=\"1\" ValueDec=\"0\"", false},
        {"NodeID=\"1\" SizeInByte=\"3\" ValueDec=\"0\"", false},
        {"NodeID=\"1\" SizeInByte=\"8\" ValueDec=\"0\"", false},
        {"NodeID=\"1\" ValueDec=\"0\"", false},
        {"NodeID=\"1\" SizeInByte=\"1\"", false},                      // no value: never sent as -1
        {"NodeID=\"1\" SizeInByte=\"1\" ValueDec=\"many\"", false},
        {"NodeID=\"1\" SizeInByte=\"4\" ValueDec=\"4294967295\"", false}, // beyond signed 32 bit
    };
    for (Other const& c : others) {
        tinyxml2::XMLDocument doc;
        doc.Parse((std::string("<Parameter ") + address + c.attributes + "/>").c_str());
        EXPECT_EQ(CanOpenParameterEntry::FromElement(*doc.RootElement()).valid, c.valid) << c.attributes;
    }
}

// Each test starts with a robot of two joints, read without failures, and an empty log, so
// failures and log lines found later come from the parameter file.
class CANopenParameterFileTest : public CT::CanOpenProtocolFixture {
protected:
    void SetUp() override
    {
        ReadRobot(RobotXml(GOOD_BUS, Joints(2)));
        ASSERT_TRUE(m_Services.Failures().empty());
        CT::TakeLogLines();
    }

    void WriteParameters(std::string const& entries)
    {
        Write(RobotDir() / "CANopenParameter.xml",
              "<?xml version=\"1.0\"?>\n<CANopenParameter>\n" + entries + "</CANopenParameter>\n");
    }

    // The six read-back requests of one axis (four with the old firmware).
    static std::vector<Frame> ReadBack(int node, bool limitObjects = true)
    {
        // Builds an upload request, command 0x40 with the index low byte first and no data.
        auto request = [node](int index, int subIndex) {
            return MakeFrame(0x600 + node, {0x40, static_cast<std::uint8_t>(index & 0xFF),
                                            static_cast<std::uint8_t>(index >> 8),
                                            static_cast<std::uint8_t>(subIndex), 0, 0, 0, 0});
        };
        // The order counts, since whole frame lists are compared.
        std::vector<Frame> frames{request(0x6098, 0), request(0x607C, 0), request(0x607D, 1), request(0x607D, 2)};
        if (limitObjects) {
            frames.push_back(request(0x3701, 0));
            frames.push_back(request(0x3243, 1));
        }
        return frames;
    }
};

TEST_F(CANopenParameterFileTest, DownloadsValidEntriesKeepsAxisValuesAndReadsBack)
{
    // Node 0x21 is the NodeID 33 in the file, because that attribute is decimal. It gets its
    // download but, not being an axis, no read-back.
    m_Protocol->AddDIOModule(CanId(0x21), -1);
    // Of these eleven elements two are invalid (size 3, and no value) and Other is not a
    // parameter. Eight entries remain, and seven frames go out because node 130 is turned away
    // when sending.
    WriteParameters(
        "<Parameter NodeID=\"1\" Name=\"Homing Method\" AdressHex=\"0x6098\" SubAdressHex=\"00\" SizeInByte=\"1\" "
        "ValueDec=\"-3\"/>\n"
        "<Parameter NodeID=\"2\" AdressHex=\"6098\" SubAdressHex=\"0\" SizeInByte=\"1\" ValueDec=\"35\"/>\n"
        "<Parameter NodeID=\"1\" AdressHex=\"607C\" SubAdressHex=\"0\" SizeInByte=\"3\" ValueDec=\"100\"/>\n"
        "<Parameter NodeID=\"1\" AdressHex=\"607C\" SubAdressHex=\"0\" SizeInByte=\"4\"/>\n"
        "<Parameter NodeID=\"2\" AdressHex=\"607D\" SubAdressHex=\"1\" SizeInByte=\"4\" ValueDec=\"-100000\"/>\n"
        "<Parameter NodeID=\"2\" AdressHex=\"607D\" SubAdressHex=\"2\" SizeInByte=\"4\" ValueDec=\"100000\"/>\n"
        "<Parameter NodeID=\"1\" AdressHex=\"3701\" SubAdressHex=\"0\" SizeInByte=\"2\" ValueDec=\"-2\"/>\n"
        "<Parameter NodeID=\"1\" AdressHex=\"3243\" SubAdressHex=\"1\" SizeInByte=\"4\" ValueDec=\"3\"/>\n"
        "<Parameter NodeID=\"130\" AdressHex=\"607C\" SubAdressHex=\"0\" SizeInByte=\"4\" ValueDec=\"7\"/>\n"
        "<Parameter NodeID=\"33\" AdressHex=\"6098\" SubAdressHex=\"0\" SizeInByte=\"1\" ValueDec=\"1\"/>\n"
        "<Other NodeID=\"1\" AdressHex=\"6098\" SubAdressHex=\"0\" SizeInByte=\"1\" ValueDec=\"9\"/>\n");

    // The nodes confirm every download but the upper limit of node 2, which
    // is out of its range.
    std::vector<Frame> sent;
    // Runs during each pause and plays the nodes. Sent() hands out the frames written since its
    // last call, so they are gathered in sent for the comparison at the end.
    m_Services.m_OnSleep = [&] {
        for (Frame const& frame : m_Bus.Sent()) {
            sent.push_back(frame);
            int const node = frame.id - 0x600;
            if (frame.data[0] == 0x40 && node >= 1 && node <= 127) {
                // The read-backs go unanswered: the channel is given up as
                // their time-out would.
                m_Protocol->m_SDO.m_Transfers.End(node);
            }
            // The top three bits of the command tell a download request: 0x2F, 0x2B and 0x23 all
            // give 0x20 under this mask. Uploads (0x40) drop out here.
            if ((frame.data[0] & 0xE0) != 0x20 || node < 1 || node > 127) {
                continue;
            }
            // The answer repeats index and subindex of the request, low byte of the index first.
            std::array<std::uint8_t, 8> answer{0x60, frame.data[1], frame.data[2], frame.data[3], 0, 0, 0, 0};
            // Turns down 0x607D:2 of node 2 with abort code 0x06090031, low byte first.
            if (node == 2 && frame.data[1] == 0x7D && frame.data[3] == 2) {
                answer = {0x80, frame.data[1], frame.data[2], frame.data[3], 0x31, 0x00, 0x09, 0x06};
            }
            m_Bus.Bus()->Deliver(CT::Answer(node, answer));
        }
    };
    CT::TakeLogLines();
    m_Protocol->InitCANopenParameterFile(ROBOT_TYPE);
    // The hook refers to local variables of this test and must not be left in place once they are
    // gone.
    m_Services.m_OnSleep = nullptr;

    // Values are two's complement, low byte first, cut to the entry's size: -3 in one byte is FD,
    // -2 in two bytes is FE FF, and -100000 is 0xFFFE7960, sent as 60 79 FE FF.
    std::vector<Frame> expected{
        MakeFrame(0x601, {0x2F, 0x98, 0x60, 0x00, 0xFD, 0, 0, 0}),
        MakeFrame(0x602, {0x2F, 0x98, 0x60, 0x00, 0x23, 0, 0, 0}),
        MakeFrame(0x602, {0x23, 0x7D, 0x60, 0x01, 0x60, 0x79, 0xFE, 0xFF}),
        MakeFrame(0x602, {0x23, 0x7D, 0x60, 0x02, 0xA0, 0x86, 0x01, 0x00}),
        MakeFrame(0x601, {0x2B, 0x01, 0x37, 0x00, 0xFE, 0xFF, 0, 0}),
        MakeFrame(0x601, {0x23, 0x43, 0x32, 0x01, 0x03, 0, 0, 0}),
        MakeFrame(0x621, {0x2F, 0x98, 0x60, 0x00, 0x01, 0, 0, 0}),
    };
    for (int node : {1, 2}) {
        auto const frames = ReadBack(node);
        expected.insert(expected.end(), frames.begin(), frames.end());
    }
    // Picks up what was sent after the hook last ran.
    auto const rest = m_Bus.Sent();
    sent.insert(sent.end(), rest.begin(), rest.end());
    EXPECT_EQ(sent, expected);

    // An axis takes over a value only after its node has confirmed the download. The upper limit
    // refused by node 2 stays at 0 while its lower limit is kept.
    auto const& axis1 = *m_Protocol->m_RobotAxes[0];
    auto const& axis2 = *m_Protocol->m_RobotAxes[1];
    EXPECT_EQ(axis1.m_HomingMethod.load(), -3);
    EXPECT_EQ(axis2.m_HomingMethod.load(), 35);
    EXPECT_EQ(axis1.m_HomeOffset.load(), 0); // invalid entries keep nothing
    EXPECT_EQ(axis2.m_MinPositionLimit.load(), -100000);
    EXPECT_EQ(axis2.m_MaxPositionLimit.load(), 0) << "a refused value is not kept";
    EXPECT_EQ(axis1.m_LimitSwitchErrorOption.load(), -2);
    EXPECT_EQ(axis1.m_HomingCapture.load(), 3);

    // Each download to a node waits for its answer (1 ms steps) before the
    // pause after it; the identifier past the node range is not waited for.
    std::vector<milliseconds> pauses;
    // Counts the eight valid entries. Number 6 is node 130: nothing was sent to it, so there is no
    // answer to wait for, but the 3 ms pause after the entry still takes place.
    for (int entry = 0; entry < 8; ++entry) {
        if (entry != 6) {
            pauses.push_back(milliseconds(1));
        }
        pauses.push_back(milliseconds(3));
    }
    // Six read-back requests for each of the two axes, with 5 ms for each request.
    pauses.insert(pauses.end(), 12, milliseconds(5));
    EXPECT_EQ(m_Services.Pauses(), pauses);
    EXPECT_TRUE(m_Services.Failures().empty());
    auto const lines = CT::TakeLogLines();
    // The log shows the refused 100000 as 0x186A0 and the decimal NodeID 130 as 0x82.
    EXPECT_EQ(CT::TextsOf(lines, Logging::ERROR),
              (std::vector<std::string>{"CANopen: Parameter download of node 0x02 (0x607D:2 = 0x186A0) refused: "
                                        "value of parameter written too high",
                                        "CANopen: SDO request 0x23 0x607C:0 to node 0x82 not sent: no node id (1..127)"}));

    auto const infos = CT::TextsOf(lines, Logging::INFO);
    // Stops the test here if lines are missing, because infos[4] is read below.
    ASSERT_GE(infos.size(), 5U);
    EXPECT_EQ(infos[0], "CANopen parameter file: " + (RobotDir() / "CANopenParameter.xml").string());
    EXPECT_EQ(infos[1], "Parameter - ID: 1 Adr: 0x6098:0x00 Size: 1 Name: Homing Method Value: -3");
    EXPECT_EQ(infos[3], "INVALID Parameter - ID: 1 Adr: 0x607C:0x00 Size: 3 Name: None Value: 100");
    EXPECT_EQ(infos[4], "INVALID Parameter - ID: 1 Adr: 0x607C:0x00 Size: 4 Name: None Value: -1");
}

TEST_F(CANopenParameterFileTest, OldFirmwareIsNotAskedForTheLimitObjects)
{
    // Without entries there are no downloads, so the read-back requests are the only frames.
    WriteParameters("");
    // Only the second axis gets this version. The first axis and the external joint have none set
    // here and are asked for all six objects.
    std::string const firmware = "FIR-v1650-B";
    // The version text is filled in one character at a time through SetTextChar.
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        CanOpenModule::SetTextChar(m_Protocol->m_RobotAxes[1]->m_SoftwareVersion, i, firmware[i]);
    }
    m_Protocol->AddExternalJoint([] {
        ExternalAxis axis;
        axis.Id = CanId(20);
        return axis;
    }(), -1);

    // No node answers: each read-back's channel is given up as its time-out
    // would.
    m_Services.m_OnSleep = [&] {
        // Ends the transfers of all nodes, as the hook does not look at which one is being waited
        // for. Otherwise the read-backs would have to run into their time-outs.
        for (int node = 1; node < SdoTransferSlots::NODES; ++node) {
            m_Protocol->m_SDO.m_Transfers.End(node);
        }
    };
    m_Protocol->InitCANopenParameterFile(ROBOT_TYPE);
    m_Services.m_OnSleep = nullptr;

    // Robot axes come first and the external joint last: 6 + 4 + 6 = 16 requests.
    std::vector<Frame> expected = ReadBack(1);
    for (auto const& frame : ReadBack(2, false)) {
        expected.push_back(frame);
    }
    for (auto const& frame : ReadBack(20)) {
        expected.push_back(frame);
    }
    EXPECT_EQ(m_Bus.Sent(), expected);
}

TEST_F(CANopenParameterFileTest, BrokenMissingOrEmptyFiles)
{
    // Not XML: a serious failure, nothing sent.
    Write(RobotDir() / "CANopenParameter.xml", "<CANopenParameter><Parameter NodeID=\"1\"");
    m_Protocol->InitCANopenParameterFile(ROBOT_TYPE);
    // Only this case raises a failure; the list is not emptied, so the count at the end covers all
    // four cases.
    EXPECT_EQ(m_Services.Failures(), std::vector<std::string>{"80 Could not read CANopen parameters"});
    EXPECT_TRUE(m_Bus.Sent().empty());

    // Without the root element: nothing at all.
    Write(RobotDir() / "CANopenParameter.xml", "<Parameters><Parameter/></Parameters>");
    // A well-formed file with another root is only logged as an error.
    m_Protocol->InitCANopenParameterFile(ROBOT_TYPE);
    EXPECT_TRUE(m_Bus.Sent().empty());

    // No file is normal: no failure, nothing sent.
    std::filesystem::remove(RobotDir() / "CANopenParameter.xml");
    m_Protocol->InitCANopenParameterFile(ROBOT_TYPE);
    EXPECT_TRUE(m_Bus.Sent().empty());

    // No robot type: not even a path.
    m_Protocol->InitCANopenParameterFile("");
    EXPECT_TRUE(m_Bus.Sent().empty());

    // Still the single failure of the broken file: the three later cases added none.
    EXPECT_EQ(m_Services.Failures().size(), 1u);
    auto const errors = CT::TakeLogTexts(Logging::ERROR);
    std::string const path = (RobotDir() / "CANopenParameter.xml").string();
    // One error line for each case, in the order of the calls. The missing file is logged at this
    // level as well, although it raises no failure.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "ProtocolCANopen: could not read parameter file correctly: " + path,
                          "ProtocolCANopen: line CANopenParameter not found in parameter file!",
                          "File " + path + " not available! Aborting read()",
                          "CANopen ERROR: Trying to load parameter file but robot type is empty!",
                      }));
}

} // namespace

} // namespace
