// Diagnostic texts of the SDO client: aborts, emergencies, error registers,
// error field entries, error codes and drive state names.
#include "hardware/canopen/HardwareProtocolCANopenSDO.h"

#include <array>
#include <cstdio>
#include <utility>

#include "foundation/Log.h"

namespace Corvane::Hardware {

namespace {

// Turns the numeric codes of aborts, emergencies, error field entries and status words into text
// by searching constant tables from the top, where the first match wins. ParseSDOError hands its
// text back to the caller, while ParseEmergency and ParsePredefinedErrorField write to the log and
// share ParseErrorRegister and ParseErrorCode for their wording. An abort or error code that no
// table knows is given in hex, so its value is not lost. The only state kept between calls is
// m_LastErrorClass, which holds back repeated error field lines.
template <typename Code> struct CodeText {
    // Compared for equality in the code tables, but used as a bit mask in ERROR_REGISTER_BITS.
    Code code;
    char const* text;
};

// The abort codes' texts as the CANopen communication profile words them.
constexpr CodeText<std::uint32_t> ABORT_TEXTS[] = {
    {0x05030000, "toggle bit not alternated"},
    {0x05040000, "SDO protocol timed out"},
    {0x05040001, "client/server command specifier not valid or unknown"},
    {0x05040002, "invalid block size"},
    {0x05040003, "invalid sequence number"},
    {0x05040004, "CRC error"},
    {0x05040005, "out of memory"},
    {0x06010000, "unsupported access to an object"},
    {0x06010001, "attempt to read a write only object"},
    {0x06010002, "attempt to write a read only object"},
    {0x06020000, "object does not exist in the object dictionary"},
    {0x06040041, "object cannot be mapped to the PDO"},
    {0x06040042, "the number and length of the objects to be mapped would exceed PDO length"},
    {0x06040043, "general parameter incompatibility reason"},
    {0x06040047, "general internal incompatibility in the device"},
    {0x06060000, "access failed due to a hardware error"},
    {0x06070010, "data type does not match"},
    {0x06070012, "data type does not match, length of service parameter too high"},
    {0x06070013, "data type does not match, length of service parameter too low"},
    {0x06090011, "sub-index does not exist"},
    {0x06090030, "invalid value for parameter"},
    {0x06090031, "value of parameter written too high"},
    {0x06090032, "value of parameter written too low"},
    {0x06090036, "maximum value is less than minimum value"},
    {0x060A0023, "resource not available: SDO connection"},
    {0x08000000, "general error"},
    {0x08000020, "data cannot be transferred or stored to the application"},
    {0x08000021, "data cannot be transferred or stored to the application because of local control"},
    {0x08000022, "data cannot be transferred or stored to the application because of the present device state"},
    {0x08000023, "object dictionary dynamic generation fails or no object dictionary is present"},
    {0x08000024, "no data available"},
};

// Exact codes, searched before the classes below. 0x4200 therefore reads "temperature error", and
// the class row of the same number serves only its neighbours, such as 0x4210.
constexpr CodeText<std::uint16_t> ERROR_CODE_TEXTS[] = {
    {0x0000, "n/a"},
    {0x1000, "general error"},
    {0x2300, "current too high at output of control"},
    {0x3100, "over-/undercurrent at input of control"},
    {0x4200, "temperature error"},
    {0x6010, "software reset (watchdog)"},
    {0x6100, "generic internal software error"},
    {0x6320, "nominal current needs to be set (0x203B:01)"},
    {0x7121, "motor blocked"},
    {0x7305, "incremental or hall sensor faulty"},
    {0x7600, "nonvolatile memory full or corrupt, restart needed"},
    {0x8000, "error at field bus monitoring"},
    {0x8130, "life guard or heart beat error"},
    {0x8200, "slave needed too long to send PDO message"},
    {0x8210, "PDO was not processed due to length error"},
    {0x8220, "PDO length exceeded"},
    {0x8611, "error in position monitoring: position lag too large"},
    {0x8612, "error in position monitoring: end switch and tolerance zone exceeded"},
};

// The emergency error code classes, for a code none of the texts above
// names: first the class of its high byte, then that of its high nibble.
constexpr CodeText<std::uint16_t> ERROR_CODE_CLASSES[] = {
    {0x1000, "generic error"},
    {0x2000, "current"},
    {0x2100, "current, device input side"},
    {0x2200, "current inside the device"},
    {0x2300, "current, device output side"},
    {0x3000, "voltage"},
    {0x3100, "mains voltage"},
    {0x3200, "voltage inside the device"},
    {0x3300, "output voltage"},
    {0x4000, "temperature"},
    {0x4100, "ambient temperature"},
    {0x4200, "device temperature"},
    {0x5000, "device hardware"},
    {0x6000, "device software"},
    {0x6100, "internal software"},
    {0x6200, "user software"},
    {0x6300, "data set"},
    {0x7000, "additional modules"},
    {0x8000, "monitoring"},
    {0x8100, "communication"},
    {0x8200, "protocol error"},
    {0x9000, "external error"},
    {0xF000, "additional functions"},
    {0xFF00, "device specific"},
};

// Error register bits in the order their names are joined.
constexpr CodeText<std::uint8_t> ERROR_REGISTER_BITS[] = {
    {0x01, "GEN"}, {0x02, "CUR"}, {0x04, "VOL"}, {0x08, "TEMP"}, {0x10, "COM"}, {0x20, "PROF"}, {0x80, "MAN"},
};

// Manufacturer error numbers of the error field entries.
constexpr std::array<char const*, 28> MANUFACTURER_ERRORS{
    "Watchdog-Reset",
    "Input voltage too high",
    "Output current too high",
    "Input voltage too low",
    "Error at field bus",
    "Motor turns in wrong direction",
    "Node guarding request from NMT master delayed",
    "Encoder error: electrical fault or defective hardware",
    "Encoder error: could not find index during auto-setup",
    "Error in AB spur",
    "Exceeded positive end switch and tolerance zone",
    "Exceeded negative end switch and tolerance zone",
    "Temperature limit exceeded",
    "Fault due to following error",
    "Nonvolatile memory full, restart required",
    "Motor blocked",
    "Nonvolatile memory damaged, restart required",
    "Slave needs too long to send PDO message",
    "Hall sensor faulty",
    "Could not parse PDO due to invalid length",
    "PDO length exceeded",
    "Nonvolatile memory full, restart required",
    "Nominal current needs to be set (0x203B:01)",
    "Encoder resolution, pole pair count and other values are incorrect",
    "Motor current too high, change PI parameter",
    "Generic internal software error",
    "Current at digital output too high",
    "Unexpected Sync length",
};

// CiA 402 states: (status word & mask) == value, tested in this order.
struct StateRow {
    // The bits that count; the others are ignored. 0x6F includes bit 5, the quick stop bit, and
    // 0x4F leaves it out for states where it may be either.
    std::uint16_t mask;
    // Must not have a bit outside mask, or the row can never match.
    std::uint16_t value;
    char const* name;
};

// The rows exclude each other. operation_enabled and quick_stop_active agree in all bits of 0x4F
// and differ only in bit 5, so both need the wider mask.
constexpr StateRow STATE_TABLE[] = {
    {0x4F, 0x00, "not_ready_to_switch_on"},
    {0x4F, 0x40, "switch_on_disabled"},
    {0x6F, 0x21, "ready_to_switch_on"},
    {0x6F, 0x23, "switched_on"},
    {0x6F, 0x27, "operation_enabled"},
    {0x6F, 0x07, "quick_stop_active"},
    {0x4F, 0x0F, "fault_reaction_active"},
    {0x4F, 0x08, "fault"},
};

// format must hold exactly one conversion, and it must be of the ll size, because value is passed
// as unsigned long long. A result over 31 characters is cut off, so keep the fixed text short.
std::string Hex(char const* format, unsigned long long value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string ManufacturerErrorText(std::uint8_t number)
{
    // The number is the position in the table, so the order of the rows must not change. 27 is the
    // last known one; 28 gives "unknown 0x1c". 0 is a real entry, not "no error".
    if (number < MANUFACTURER_ERRORS.size()) {
        return MANUFACTURER_ERRORS[number];
    }
    return Hex("unknown 0x%llx", number);
}

} // namespace

std::string addStringWithSeparator(std::string const& text, std::string const& addition, std::string const& separator)
{
    // Only text is tested: an empty addition to "GEN" still gives "GEN_".
    if (text.empty()) {
        return addition;
    }
    return text + separator + addition;
}

std::string HardwareProtocolCANopenSDO::AbortCodeText(std::uint32_t code)
{
    for (auto const& row : ABORT_TEXTS) {
        if (row.code == code) {
            return row.text;
        }
    }
    // Without prefix or leading zeros: 0x06040048 becomes "unknown error: 6040048".
    return Hex("unknown error: %llx", code);
}

std::string HardwareProtocolCANopenSDO::ParseSDOError(std::shared_ptr<CanOpenModule> module, CanMessage const& frame)
{
    auto const& d = frame.m_Data;
    // The index travels low byte first: 0x40 0x60 is object 0x6040. The subindex follows in byte 3
    // and the abort code in bytes 4 to 7.
    unsigned const index = d[1] | d[2] << 8;
    if (index == 0x1008 || index == 0x100A) {
        // The caller has to take an empty text as nothing to report.
        return {};
    }
    // The bytes are widened before the shift, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int. 00 00 02 06 gives 0x06020000, "object does not exist in the
    // object dictionary".
    std::uint32_t const code = static_cast<std::uint32_t>(d[4]) | static_cast<std::uint32_t>(d[5]) << 8 |
                               static_cast<std::uint32_t>(d[6]) << 16 | static_cast<std::uint32_t>(d[7]) << 24;
    std::string text = AbortCodeText(code);
    // Index in hex, subindex and device ID in decimal, for example " (object: 0x6040, subindex: 0,
    // device ID: 5)".
    text += Hex(" (object: 0x%llx", index);
    text += ", subindex: " + std::to_string(d[3]);
    text += ", device ID: " + std::to_string(module->m_CanId.Id()) + ")";
    return text;
}

void HardwareProtocolCANopenSDO::ParseEmergency(std::shared_ptr<CanOpenModule> module, CanMessage const& frame)
{
    auto const& d = frame.m_Data;
    // Low byte first as well: 0x10 0x81 is code 0x8110, which ParseErrorCode words as
    // "communication (0x8110)".
    auto const code = static_cast<std::uint16_t>(d[0] | d[1] << 8);
    std::uint8_t const reg = d[2];
    // Bytes 3 to 7 as one number, byte 3 the most significant.
    unsigned long long manufacturer = 0;
    // Five bytes make 40 bits, more than a 32-bit number holds. 01 02 00 00 00 becomes
    // 0x0102000000.
    for (int i = 3; i < 8; ++i) {
        manufacturer = manufacturer << 8 | d[static_cast<std::size_t>(i)];
    }
    // Both must be zero. Code 0 with register 0x04 means that an error is still present, and it is
    // logged as 'VOL' with code 'n/a'.
    if (code == 0 && reg == 0) {
        return; // an error reset, or no error
    }
    std::string const node = module->m_CanId.to_string();
    // The module's run-time type picks the wording: axes get the names of register and code, every
    // other module the bare numbers.
    if (std::dynamic_pointer_cast<AxisModuleCanOpen>(module)) {
        std::string regText = ParseErrorRegister(reg);
        // Happens when a code arrives with register 0; the word keeps the quotes in the line from
        // being empty.
        if (regText.empty()) {
            regText = "none";
        }
        // The code is given as text and as number, because the text of an exactly known code does
        // not contain the number.
        Log::instance().addInternal(
            Logging::ERROR,
            "Received EMERGENCY message from joint %s: err reg '%s', err code '%s' (0x%04X), manufacturer err '0x%02llX'",
            node, regText, ParseErrorCode(code), static_cast<unsigned>(code), manufacturer);
    } else {
        Log::instance().addInternal(Logging::ERROR,
                                    "Received EMERGENCY message from device %s (not a motor): err reg '0x%X', err code "
                                    "'0x%X', manufacturer err '0x%02llX'",
                                    node, static_cast<unsigned>(reg), static_cast<unsigned>(code), manufacturer);
    }
}

// m_LastErrorClass is read and written without a lock, so the calls have to stay on one thread.
void HardwareProtocolCANopenSDO::ParsePredefinedErrorField(std::shared_ptr<CanOpenModule> module, std::uint8_t entry,
                                                           std::uint8_t manufacturerError, std::uint8_t errorRegister,
                                                           std::uint16_t errorCode)
{
    std::string errorClass = ParseErrorRegister(errorRegister);
    // Also makes the first entry loggable: m_LastErrorClass starts empty, and "none" differs from
    // it where an empty class would not.
    if (errorClass.empty()) {
        errorClass = "none";
    }
    // Registers 0x04, 0x04, 0x10, 0x04 log VOL, nothing, COM and VOL again. Number and code are
    // not compared, so a new code within the same class stays unlogged.
    if (errorClass == m_LastErrorClass) {
        return; // one line per class until another class is logged
    }
    m_LastErrorClass = errorClass;
    Log::instance().addInternal(Logging::INFO, "CANopen: Error #%d at joint %s: class='%s' number='%s' code='%s'",
                                static_cast<int>(entry), module->m_CanId.to_string(), errorClass,
                                ManufacturerErrorText(manufacturerError), ParseErrorCode(errorCode));
}

std::string HardwareProtocolCANopenSDO::ParseErrorRegister(std::uint8_t errorRegister)
{
    std::string text;
    for (auto const& bit : ERROR_REGISTER_BITS) {
        // 0x11 gives "GEN_COM": the table's order decides, not the order in which the errors
        // occurred.
        if ((errorRegister & bit.code) != 0) {
            text = addStringWithSeparator(text, bit.text, "_");
        }
    }
    // With another bit set, the reserved one goes unmentioned: 0x41 reads "GEN".
    if (text.empty() && errorRegister != 0) {
        return "UNKNOWN"; // only the reserved bit 6
    }
    return text;
}

// Goes from the exact code to the class of the high byte and then to that of the high nibble, so
// the most specific text known is used.
std::string HardwareProtocolCANopenSDO::ParseErrorCode(std::uint16_t errorCode)
{
    for (auto const& row : ERROR_CODE_TEXTS) {
        if (row.code == errorCode) {
            return row.text;
        }
    }
    if (errorCode != 0) {
        // The narrow class has to come first: 0xFF01 is "device specific", but by its nibble alone
        // it would be "additional functions". 0x5530 has no row for 0x5500 and falls back to
        // 0x5000, "device hardware (0x5530)".
        for (std::uint16_t const mask : {std::uint16_t{0xFF00}, std::uint16_t{0xF000}}) {
            auto const code = static_cast<std::uint16_t>(errorCode & mask);
            for (auto const& row : ERROR_CODE_CLASSES) {
                if (row.code == code) {
                    // The full code is added because the class alone does not tell which error it
                    // was.
                    return std::string(row.text) + Hex(" (0x%04llx)", errorCode);
                }
            }
        }
    }
    // Reached when neither class has a row: 0x0042 masks to 0 both times and gives "unknown 0x42".
    return Hex("unknown 0x%llx", errorCode);
}

std::string HardwareProtocolCANopenSDO::StateName(std::uint16_t statusWord)
{
    for (StateRow const& row : STATE_TABLE) {
        // 0x0237 masked with 0x6F is 0x27, "operation_enabled"; the higher bits play no part.
        if ((statusWord & row.mask) == row.value) {
            return row.name;
        }
    }
    // For bit patterns that fit no row, such as 0x0002, so the result is never empty.
    return "start_up";
}

} // namespace Corvane::Hardware
