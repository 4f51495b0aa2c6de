// The object list of the SDO client.
#include "hardware/canopen/HardwareProtocolCANopenSDO.h"

#include <array>

namespace Corvane::Hardware {

namespace {

// Fills m_Parameters, the table that gives the SDO client an object's name, size and access by
// index and subindex. BuildObjectList appends the rows in one pass through a small lambda, with
// loops for arrays and for the PDO objects whose indexes run on. An object without a row cannot be
// requested or sent with the list's size, so a new one needs a row here first. The size codes are
// one less than the byte count: 0 for one byte, 1 for two, 3 for four.
constexpr int ONE_BYTE = 0;
constexpr int TWO_BYTES = 1;
constexpr int FOUR_BYTES = 3;
constexpr int RO = SDOparameter::ReadOnly;
constexpr int RW = SDOparameter::ReadWrite;

// Takes 1 to 4 only, since the subindex less one is used unchecked as array position. Subindex 0
// holds the object count and must not come here.
std::string Ordinal(int subIndex)
{
    static std::array<char const*, 4> const names{"1st", "2nd", "3rd", "4th"};
    return names[static_cast<std::size_t>(subIndex - 1)];
}

} // namespace

// Rows are appended without a check for duplicates, and the list is not cleared first, so a second
// call would double it. A size that differs from the device's own makes downloads of the wrong
// length, which a CANopen server may refuse with an abort.
void HardwareProtocolCANopenSDO::BuildObjectList()
{
    // Only a starting capacity. The vector grows past it as needed and may move its rows, so take
    // no pointer to a row before the list is complete.
    m_Parameters.reserve(150);
    // flag is true unless given; the rows that pass false are the counts at subindex 0 of 0x1003,
    // 0x6000 and 0x6200.
    auto add = [this](int index, int subIndex, std::string name, int sizeCode, int access, bool flag = true) {
        m_Parameters.push_back(SDOparameter{index, subIndex, std::move(name), flag, sizeCode, access});
    };

    add(0x1001, 0, "Error Register", ONE_BYTE, RO);
    // Writable although it is a count: in CANopen, writing 0 here clears the error history.
    add(0x1003, 0, "Pre-defined Error Field - Number of Errors", ONE_BYTE, RW, false);
    for (int s = 1; s <= 8; ++s) {
        // The rows of an array share one name, so a name does not identify an object; index and
        // subindex together do.
        add(0x1003, s, "Pre-defined Error Field", FOUR_BYTES, RO);
    }
    // Read one character per subindex.
    for (int s = 0; s <= 32; ++s) {
        add(0x1008, s, "Manufacturer Device Name", ONE_BYTE, RO);
    }
    // 33 rows again, subindex 0 to 32. A request for a higher subindex finds no row and is not
    // sent.
    for (int s = 0; s <= 32; ++s) {
        add(0x100A, s, "Manufacturer Software Version", ONE_BYTE, RO);
    }
    add(0x2039, 1, "Motor Currents - I_d", FOUR_BYTES, RO);
    add(0x2039, 2, "Motor Currents - I_q", FOUR_BYTES, RO);
    add(0x2039, 3, "Motor Currents - I_a", FOUR_BYTES, RO);
    add(0x2039, 4, "Motor Currents - I_b", FOUR_BYTES, RO);
    add(0x2052, 0, "Encoder Resolution", FOUR_BYTES, RW);
    add(0x3240, 1, "Digital inputs control - Special Function Enable", FOUR_BYTES, RW);
    add(0x3240, 2, "Digital inputs control - Function Inverted", FOUR_BYTES, RW);
    add(0x3240, 6, "Digital inputs control - Input Range Select", FOUR_BYTES, RW);
    add(0x3243, 1, "Digital Input Homing Capture", FOUR_BYTES, RW);
    add(0x3701, 0, "Limit Switch Error Option Code", TWO_BYTES, RW);
    add(0x4014, 1, "Voltage UB Power", FOUR_BYTES, RO);
    add(0x4014, 2, "Voltage UB Logic", FOUR_BYTES, RO);
    add(0x4014, 3, "Temperature PCB", FOUR_BYTES, RO);
    add(0x6000, 0, "Read Digital Input 8 Bit - Number of indexes supported", ONE_BYTE, RO, false);
    // One byte carries eight lines, so eight subindexes cover up to 64 inputs, and the outputs
    // below likewise.
    for (int s = 1; s <= 8; ++s) {
        add(0x6000, s, "Read Digital Input 8 Bit", ONE_BYTE, RO);
    }
    add(0x6200, 0, "Write Digital Output 8 Bit - Number of indexes supported", ONE_BYTE, RO, false);
    for (int s = 1; s <= 8; ++s) {
        add(0x6200, s, "Write Digital Output 8 Bit", ONE_BYTE, RW);
    }
    add(0x6040, 0, "Controlword", TWO_BYTES, RW);
    add(0x6041, 0, "Statusword", TWO_BYTES, RO);
    // The mode is requested here and read back from 0x6061, which is why only this one is
    // writable.
    add(0x6060, 0, "Mode of Operation", ONE_BYTE, RW);
    add(0x6061, 0, "Modes of operation display", ONE_BYTE, RO);
    add(0x6062, 0, "Position Demand Value", FOUR_BYTES, RO);
    add(0x6063, 0, "Position Actual Internal Value", FOUR_BYTES, RO);
    add(0x6064, 0, "Position Actual Value", FOUR_BYTES, RO);
    add(0x6065, 0, "Following error window", FOUR_BYTES, RW);
    add(0x6066, 0, "Following error time out", TWO_BYTES, RW);
    add(0x607A, 0, "Target Position", FOUR_BYTES, RW);
    add(0x607B, 1, "Position Range Limit Min", FOUR_BYTES, RW);
    add(0x607B, 2, "Position Range Limit Max", FOUR_BYTES, RW);
    add(0x607D, 1, "Min Position Limit", FOUR_BYTES, RW);
    add(0x607D, 2, "Max Position Limit", FOUR_BYTES, RW);
    add(0x6081, 0, "Profile Velocity", FOUR_BYTES, RW);
    add(0x6083, 0, "Profile Acceleration", FOUR_BYTES, RW);
    add(0x6084, 0, "Profile Deceleration", FOUR_BYTES, RW);
    add(0x607C, 0, "Home Offset", FOUR_BYTES, RW);
    add(0x6098, 0, "Homing Method", ONE_BYTE, RW);
    add(0x6099, 1, "Speed during Search for Switch", FOUR_BYTES, RW);
    add(0x6099, 2, "Speed during Search for Switch", FOUR_BYTES, RW);
    add(0x60A9, 0, "SI Unit Velocity", FOUR_BYTES, RW);
    add(0x60C1, 1, "1st set-point", FOUR_BYTES, RW);
    // In CiA 402 the period is the unit times ten to the power of the index, in seconds: 10 and -3
    // give 10 ms. The index is signed, so -3 goes out as the single byte 0xFD.
    add(0x60C2, 1, "Interpolation time unit", ONE_BYTE, RW);
    add(0x60C2, 2, "Interpolation time index", ONE_BYTE, RW);
    add(0x60C4, 6, "Buffer clear", ONE_BYTE, RW);
    add(0x60F2, 0, "Positioning Option Code", TWO_BYTES, RW);
    add(0x60FF, 0, "Target Velocity", FOUR_BYTES, RW);

    // PDO mapping: receive PDO 1 and 2, then transmit PDO 1 to 4.
    auto addMapping = [&](int index, std::string const& prefix) {
        add(index, 0, prefix + " Mapping - Nr of objects", ONE_BYTE, RW);
        for (int s = 1; s <= 4; ++s) {
            // A mapping entry packs index, subindex and length in bits into four bytes: 0x60400010
            // maps the 16-bit Controlword.
            add(index, s, prefix + " Mapping - " + Ordinal(s) + " Object", FOUR_BYTES, RW);
        }
    };
    for (int pdo = 1; pdo <= 2; ++pdo) {
        // PDO numbers start at 1 and object indexes at the base, hence the minus one: receive PDO
        // 2 is 0x1601.
        addMapping(0x1600 + pdo - 1, "Receive PDO " + std::to_string(pdo));
    }
    for (int pdo = 1; pdo <= 4; ++pdo) {
        addMapping(0x1A00 + pdo - 1, "Transmit PDO " + std::to_string(pdo));
    }
    // Communication parameters in the same PDO order.
    for (int pdo = 1; pdo <= 2; ++pdo) {
        std::string const prefix = "Receive PDO " + std::to_string(pdo) + " Communication Parameter - ";
        // Four bytes, because flags sit above the CAN identifier; bit 31 set switches the PDO off.
        add(0x1400 + pdo - 1, 1, prefix + "COD-ID", FOUR_BYTES, RW);
        add(0x1400 + pdo - 1, 2, prefix + "Transmission Type", ONE_BYTE, RW);
    }
    for (int pdo = 1; pdo <= 4; ++pdo) {
        std::string const prefix = "Transmit PDO " + std::to_string(pdo) + " Communication Parameter - ";
        add(0x1800 + pdo - 1, 1, prefix + "COD-ID", FOUR_BYTES, RW);
        add(0x1800 + pdo - 1, 2, prefix + "Transmission Type", ONE_BYTE, RW);
        // Counted in units of 100 microseconds, so 10 means 1 ms. Two bytes limit it to about 6.5
        // s.
        add(0x1800 + pdo - 1, 3, prefix + "Inhibit Time", TWO_BYTES, RW);
    }

    // In milliseconds; 0 turns the heartbeat off.
    add(0x1017, 0, "Producer Heartbeat Time", TWO_BYTES, RW);
    add(0x3202, 0, "Motor Drive Submode Select", FOUR_BYTES, RW);
    add(0x320A, 3, "Motor Drive Sensor Display Open Loop - Velocity", FOUR_BYTES, RW);
    add(0x320A, 4, "Motor Drive Sensor Display Open Loop - Position", FOUR_BYTES, RW);
    add(0x3212, 1, "Motor Drive Flags - Legacy Power Mode", ONE_BYTE, RW);
}

} // namespace Corvane::Hardware
