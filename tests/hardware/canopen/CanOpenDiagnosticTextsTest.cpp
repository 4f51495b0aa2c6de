/*
 * Pins the exact wording the SDO class gives to device diagnostics: abort codes, error register
 * bits, error codes, drive states and entries of the predefined error field. The fixture puts the
 * protocol object on a recording bus, and the tests hand it frames or raw values directly instead
 * of running any exchange. Results come back either as returned strings or as captured log lines.
 * The captured log outlives a single call, so it is emptied before each test and read once after
 * the calls under check.
 */
#include <gtest/gtest.h>

#include "hardware/canopen/HardwareProtocolCANopenSDO.h"
#include "hardware/canopen/support/CanOpenBus.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Hardware;
namespace CT = Corvane::Test;

namespace {

class DiagnosticTextsTest : public ::testing::Test {
protected:
    // The bus must stay declared before m_SDO: members are built in declaration order, and m_SDO
    // takes the bus in its initializer.
    CT::RecordingBus m_Bus;
    HardwareProtocolCANopenSDO m_SDO{m_Bus.Bus(), false};

    // Drops what was logged up to here, because the tests compare the complete list of lines of a
    // level and a leftover line would fail them.
    void SetUp() override { CT::TakeLogLines(); }

    // Emergency identifiers are 0x80 plus the node, so node 3 sends on 0x83 and node 0x21 on 0xA1.
    // Bytes 0 and 1 carry the error code low byte first, byte 2 the error register, bytes 3 to 7
    // the manufacturer part.
    static CanMessage Emergency(int node, std::array<std::uint8_t, 8> data)
    {
        return CanMessage(CanId(0x80 + node), 8, data, std::chrono::steady_clock::now());
    }
};

namespace {

TEST_F(DiagnosticTextsTest, AbortTexts)
{
    struct Case {
        std::uint32_t code;
        int index;
        int subIndex;
        int node;
        char const* text;
    };
    // Object and unknown code print as lower-case hex without padding (0x1, 609ffff), while
    // subindex and device ID print in decimal (255, 127). 0x0609FFFF shows that a code close to
    // known ones gets no borrowed text.
    Case const cases[] = {
        {0x06020000, 0x2052, 0, 4,
         "object does not exist in the object dictionary (object: 0x2052, subindex: 0, device ID: 4)"},
        {0x06090030, 0x6060, 0, 2, "invalid value for parameter (object: 0x6060, subindex: 0, device ID: 2)"},
        {0x060A0023, 0x1A00, 0, 2, "resource not available: SDO connection (object: 0x1a00, subindex: 0, device ID: 2)"},
        {0x0609FFFF, 0x6060, 0, 2, "unknown error: 609ffff (object: 0x6060, subindex: 0, device ID: 2)"},
        {0x08000022, 0x1A00, 3, 127,
         "data cannot be transferred or stored to the application because of the present device state (object: "
         "0x1a00, subindex: 3, device ID: 127)"},
        {0x05030000, 0x6041, 0, 1, "toggle bit not alternated (object: 0x6041, subindex: 0, device ID: 1)"},
        {0x06010002, 0x6041, 0, 1, "attempt to write a read only object (object: 0x6041, subindex: 0, device ID: 1)"},
        {0x06090011, 0x1600, 9, 1, "sub-index does not exist (object: 0x1600, subindex: 9, device ID: 1)"},
        {0x05040000, 0x1A00, 1, 1, "SDO protocol timed out (object: 0x1a00, subindex: 1, device ID: 1)"},
        {0x06040041, 0x1A00, 2, 1, "object cannot be mapped to the PDO (object: 0x1a00, subindex: 2, device ID: 1)"},
        {0x08000000, 0x6060, 0, 1, "general error (object: 0x6060, subindex: 0, device ID: 1)"},
        {0x06070010, 0x6040, 0, 1, "data type does not match (object: 0x6040, subindex: 0, device ID: 1)"},
        {0x00000000, 0x0001, 255, 1, "unknown error: 0 (object: 0x1, subindex: 255, device ID: 1)"},
        // Aborts of the per-character text objects are expected: no text.
        {0x06090011, 0x100A, 7, 2, ""},
        {0x06090011, 0x1008, 33, 2, ""},
    };
    for (Case const& c : cases) {
        auto module = std::make_shared<AxisModuleCanOpen>(CanId(c.node));
        // An abort frame holds 0x80, the index low byte first, the subindex and then the code low
        // byte first. For 0x06020000 on 0x2052 that is 80 52 20 00 00 00 02 06.
        CanMessage const frame = CT::Answer(
            c.node, {0x80, static_cast<std::uint8_t>(c.index & 0xFF), static_cast<std::uint8_t>(c.index >> 8),
                     static_cast<std::uint8_t>(c.subIndex), static_cast<std::uint8_t>(c.code & 0xFF),
                     static_cast<std::uint8_t>((c.code >> 8) & 0xFF), static_cast<std::uint8_t>((c.code >> 16) & 0xFF),
                     static_cast<std::uint8_t>(c.code >> 24)});
        EXPECT_EQ(m_SDO.ParseSDOError(module, frame), c.text) << std::hex << c.code;
    }
}

TEST_F(DiagnosticTextsTest, ErrorRegisterNamesAndErrorCodes)
{
    // Names are joined from bit 0 upwards: 0x0B has bits 0, 1 and 3 and gives GEN_CUR_TEMP. Bit 6
    // has no name of its own. It yields UNKNOWN only when no named bit is set with it, so 0x60 is
    // just PROF and 0xFF contains no UNKNOWN.
    std::pair<std::uint8_t, char const*> const registers[] = {
        {0x00, ""},          {0x01, "GEN"},     {0x0B, "GEN_CUR_TEMP"}, {0x81, "GEN_MAN"},
        {0x80, "MAN"},       {0x40, "UNKNOWN"}, {0x60, "PROF"},         {0xFF, "GEN_CUR_VOL_TEMP_COM_PROF_MAN"},
    };
    for (auto const& [reg, text] : registers) {
        EXPECT_EQ(m_SDO.ParseErrorRegister(reg), text) << static_cast<int>(reg);
    }
    // An exact match wins and prints without the number. Otherwise 0x2310 falls back to its high
    // byte 0x23, 0x1234 to its nibble 1, and 0xABCD finds neither and is reported as unknown.
    std::pair<std::uint16_t, char const*> const codes[] = {
        {0x0000, "n/a"},
        {0x2300, "current too high at output of control"},
        {0x8612, "error in position monitoring: end switch and tolerance zone exceeded"},
        // Codes without a text of their own: the class of their high byte,
        // else of their high nibble.
        {0x2310, "current, device output side (0x2310)"},
        {0x1234, "generic error (0x1234)"},
        {0x8F01, "monitoring (0x8f01)"},
        {0xFF42, "device specific (0xff42)"},
        {0xABCD, "unknown 0xabcd"},
        {0x0001, "unknown 0x1"},
    };
    for (auto const& [code, text] : codes) {
        EXPECT_EQ(m_SDO.ParseErrorCode(code), text) << code;
    }
}

TEST_F(DiagnosticTextsTest, StateNamesOfStatusWords)
{
    // Only the state bits count: 0x0237 and 0x1637 differ in bits 10 and 12 and still name the
    // same state, and bit 5 makes no difference between 0x0250 and 0x0270. 0x0001 fits none of the
    // CiA 402 state patterns and comes out as start_up.
    std::pair<std::uint16_t, char const*> const cases[] = {
        {0x0250, "switch_on_disabled"}, {0x0231, "ready_to_switch_on"},    {0x0233, "switched_on"},
        {0x0237, "operation_enabled"},  {0x0217, "quick_stop_active"},     {0x021F, "fault_reaction_active"},
        {0x0218, "fault"},              {0x0200, "not_ready_to_switch_on"}, {0x0001, "start_up"},
        {0x1637, "operation_enabled"},  {0x0270, "switch_on_disabled"},
    };
    for (auto const& [word, name] : cases) {
        EXPECT_EQ(HardwareProtocolCANopenSDO::StateName(word), name) << std::hex << word;
    }
}

TEST_F(DiagnosticTextsTest, EmergencyLinesForDrivesAndIoModules)
{
    auto joint = std::make_shared<AxisModuleCanOpen>(CanId(3));
    auto io = std::make_shared<DigitalIOModuleCanOpen>(CanId(0x21));

    m_SDO.ParseEmergency(joint, Emergency(3, {0, 0, 0, 0, 0, 0, 0, 0})); // error reset: nothing
    m_SDO.ParseEmergency(joint, Emergency(3, {0x00, 0x23, 0x03, 0x00, 0x00, 0x00, 0x00, 0x2A}));
    // Differs from the frame before only in byte 3. The five manufacturer bytes are read as one
    // number with byte 3 on top, giving 0x10000002A, which would not fit into 32 bits.
    m_SDO.ParseEmergency(joint, Emergency(3, {0x00, 0x23, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2A}));
    // An empty register prints as 'none' in the log line, although ParseErrorRegister itself
    // returns an empty string for 0. The manufacturer part of zero keeps two digits, 0x00.
    m_SDO.ParseEmergency(joint, Emergency(3, {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Same bytes as the first joint message, but for a module that is no drive the register and
    // code stay raw numbers without texts.
    m_SDO.ParseEmergency(io, Emergency(0x21, {0x00, 0x23, 0x03, 0x00, 0x00, 0x00, 0x00, 0x2A}));

    // Five calls give four lines, in call order, since the error reset leaves none.
    EXPECT_EQ(CT::TakeLogTexts(Logging::ERROR),
              (std::vector<std::string>{
                  "Received EMERGENCY message from joint 0x03: err reg 'GEN_CUR', err code 'current too high at output "
                  "of control' (0x2300), manufacturer err '0x2A'",
                  "Received EMERGENCY message from joint 0x03: err reg 'GEN_CUR', err code 'current too high at output "
                  "of control' (0x2300), manufacturer err '0x10000002A'",
                  "Received EMERGENCY message from joint 0x03: err reg 'none', err code 'general error' (0x1000), "
                  "manufacturer err '0x00'",
                  "Received EMERGENCY message from device 0x21 (not a motor): err reg '0x3', err code '0x2300', "
                  "manufacturer err '0x2A'",
              }));
    // Reading an emergency must not cause any traffic of its own.
    EXPECT_TRUE(m_Bus.Sent().empty());
}

TEST_F(DiagnosticTextsTest, ErrorFieldLinesAreSuppressedByClassAcrossModules)
{
    // The last class seen is kept by the one m_SDO, not by each module. The calls below run GEN,
    // GEN, CUR, GEN, none, none, and a line appears only where the class differs from that of the
    // call before, whichever module it came from.
    auto joint1 = std::make_shared<AxisModuleCanOpen>(CanId(1));
    auto joint2 = std::make_shared<AxisModuleCanOpen>(CanId(2));
    auto io = std::make_shared<DigitalIOModuleCanOpen>(CanId(0x21));

    // The arguments after the module are the position in the error field, the error number, the
    // class bits and the error code. Here they print as #1, the text of number 13, GEN and the
    // text of 0x1000.
    m_SDO.ParsePredefinedErrorField(joint1, 1, 13, 0x01, 0x1000);
    m_SDO.ParsePredefinedErrorField(joint2, 1, 2, 0x01, 0x2300); // GEN again: silent
    m_SDO.ParsePredefinedErrorField(io, 2, 2, 0x02, 0x2300);     // CUR
    m_SDO.ParsePredefinedErrorField(joint2, 3, 0x2A, 0x01, 0xABCD); // GEN again after CUR
    m_SDO.ParsePredefinedErrorField(joint1, 4, 27, 0x00, 0x0000);   // no class
    m_SDO.ParsePredefinedErrorField(joint1, 4, 21, 0x00, 0x0000);   // no class again: silent

    // The I/O module 0x21 is called a joint here too, unlike in the emergency lines. The class
    // prints as 'none' when no bit is set, and that counts as a class for the suppression.
    EXPECT_EQ(CT::TakeLogTexts(Logging::INFO),
              (std::vector<std::string>{
                  "CANopen: Error #1 at joint 0x01: class='GEN' number='Fault due to following error' "
                  "code='general error'",
                  "CANopen: Error #2 at joint 0x21: class='CUR' number='Output current too high' code='current too "
                  "high at output of control'",
                  "CANopen: Error #3 at joint 0x02: class='GEN' number='unknown 0x2a' code='unknown 0xabcd'",
                  "CANopen: Error #4 at joint 0x01: class='none' number='Unexpected Sync length' code='n/a'",
              }));
}

TEST(AddStringWithSeparatorTest, JoinsWithTheSeparator)
{
    struct Case {
        char const* text;
        char const* addition;
        char const* separator;
        char const* result;
    };
    // The separator depends on the existing text alone: an empty text takes no leading separator,
    // but an empty addition to "GEN" still leaves "GEN_". Callers must therefore skip empty
    // additions themselves if they want no trailing separator.
    Case const cases[] = {
        {"", "GEN", "_", "GEN"},
        {"GEN", "CUR", "_", "GEN_CUR"},
        {"GEN", "", "_", "GEN_"},
        {"", "", "_", ""},
        {"a", "b", ", ", "a, b"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(addStringWithSeparator(c.text, c.addition, c.separator), c.result);
    }
}

} // namespace

} // namespace
