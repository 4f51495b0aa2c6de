// The encodings of the address map: enumerations, strings and scaled
// numbers in 16-bit registers.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "modbus/RegisterEncoding.h"

namespace Corvane::Modbus {

namespace {
// Stands for an enumeration value without a code. The To functions have no case for it: read back,
// 65535 becomes STOPPED, SINGLE or motion type 0.
constexpr unsigned short INVALID = 65535;
}

unsigned short RegisterEncoding::FromRunState(Programs::IPO::RunState state)
{
    switch (state) {
    case Programs::IPO::PAUSED:
        return 2;
    case Programs::IPO::STOPPED:
        return 0;
    case Programs::IPO::RUNNING:
        return 1;
    }
    return INVALID;
}

Programs::IPO::RunState RegisterEncoding::ToRunState(unsigned short value)
{
    switch (value) {
    case 1:
        return Programs::IPO::RUNNING;
    case 2:
        return Programs::IPO::PAUSED;
    default:
        return Programs::IPO::STOPPED;
    }
}

unsigned short RegisterEncoding::FromReplayMode(Programs::IPO::ReplayMode mode)
{
    int const value = static_cast<int>(mode);
    // The enumerator's own number goes out, so renumbering ReplayMode would change what clients
    // read and part it from ToReplayMode, which spells its numbers out.
    return value >= 0 && value <= 3 ? static_cast<unsigned short>(value) : INVALID;
}

Programs::IPO::ReplayMode RegisterEncoding::ToReplayMode(unsigned short value)
{
    switch (value) {
    case 1:
        return Programs::IPO::REPEAT;
    case 2:
        return Programs::IPO::STEP;
    case 3:
        return Programs::IPO::FAST;
    default:
        return Programs::IPO::SINGLE;
    }
}

char const* RegisterEncoding::ReplayModeToString(Programs::IPO::ReplayMode mode)
{
    switch (mode) {
    case Programs::IPO::SINGLE:
        return "SINGLE";
    case Programs::IPO::REPEAT:
        return "REPEAT";
    case Programs::IPO::STEP:
        return "STEP";
    case Programs::IPO::FAST:
        return "FAST";
    }
    return "INVALID";
}

unsigned short RegisterEncoding::FromMotionType(int motionType)
{
    return motionType >= 0 && motionType <= 3 ? static_cast<unsigned short>(motionType) : INVALID;
}

int RegisterEncoding::ToMotionType(unsigned short value) { return value >= 1 && value <= 3 ? value : 0; }

unsigned short RegisterEncoding::FromKinematicState(int state)
{
    return state >= 0 && state <= 65535 ? static_cast<unsigned short>(state) : INVALID;
}

unsigned short RegisterEncoding::FromOperationMode(int mode)
{
    return mode >= 0 && mode <= 2 ? static_cast<unsigned short>(mode) : INVALID;
}

unsigned short RegisterEncoding::FromIPOStopReason(Programs::IPO::StopReason reason)
{
    // Switched as an int, so a number outside the enumerators meets the default. It is then
    // reported as 100, the code of ERROR, not as INVALID.
    switch (static_cast<int>(reason)) {
    case Programs::IPO::PLAN:
        return 6;
    case Programs::IPO::USER:
        return 0;
    case Programs::IPO::PLC:
        return 1;
    case Programs::IPO::MODBUS:
        return 7;
    case Programs::IPO::PROGRAM:
        return 2;
    case Programs::IPO::REPLAY_STEP:
        return 3;
    case Programs::IPO::SHUTDOWN:
        return 4;
    case Programs::IPO::REFERENCING:
        return 5;
    case Programs::IPO::ERROR:
        return 100;
    case Programs::IPO::PATHGEN_ERROR:
        return 101;
    case Programs::IPO::COMMAND_ERROR:
        return 102;
    default:
        return 100;
    }
}

// "ABC" over two registers gives 0x4241 and 0x0043. Text longer than twice `count` is cut with no
// zero behind it; StringFromRegisters then stops at its own `count`.
void RegisterEncoding::StringToRegisters(std::string const& text, unsigned short* registers, unsigned short count)
{
    std::size_t const size = text.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Where char is signed, a byte above 127 would widen to 0xFFFFFFxx and spoil the other
        // character's byte in the OR below; unsigned char prevents that.
        unsigned const low = 2 * i < size ? static_cast<unsigned char>(text[2 * i]) : 0U;
        unsigned const high = 2 * i + 1 < size ? static_cast<unsigned char>(text[2 * i + 1]) : 0U;
        registers[i] = static_cast<unsigned short>(low | (high << 8));
    }
}

std::string RegisterEncoding::StringFromRegisters(unsigned short const* registers, unsigned short count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // Low byte before high, as StringToRegisters writes them. Zero is tested first because it
        // ends the text and is itself not printable; whatever follows it is not looked at.
        for (unsigned const c : {registers[i] & 0xFFU, (registers[i] >> 8) & 0xFFU}) {
            if (c == 0) {
                return text;
            }
            if (std::isprint(static_cast<int>(c)) == 0) {
                return std::string();
            }
            text.push_back(static_cast<char>(c));
        }
    }
    return text;
}

unsigned short RegisterEncoding::NumberToRegister(double value)
{
    // NaN fails both limit comparisons, so it needs its own test before the cast. 0.4 gives 0, 2.5
    // gives 3 and 70000 gives 65535.
    if (std::isnan(value) || value <= 0.0) {
        return 0;
    }
    double const rounded = std::round(value);
    return rounded >= 65535.0 ? 65535 : static_cast<unsigned short>(rounded);
}

void RegisterEncoding::PutPair(unsigned short* registers, int address, std::int32_t value)
{
    // The split works on the bit pattern: -2 is 0xFFFFFFFE and goes out as 0xFFFE, then 0xFFFF.
    // Both address and address + 1 must lie inside the array.
    auto const bits = static_cast<std::uint32_t>(value);
    registers[address] = static_cast<unsigned short>(bits & 0xFFFFU);
    registers[address + 1] = static_cast<unsigned short>(bits >> 16);
}

std::int32_t RegisterEncoding::GetPair(unsigned short const* registers, int address)
{
    // The high word is widened before the shift; as a promoted int, 0x8000 or more would be
    // shifted into the sign bit.
    std::uint32_t const bits =
        static_cast<std::uint32_t>(registers[address]) | (static_cast<std::uint32_t>(registers[address + 1]) << 16);
    return static_cast<std::int32_t>(bits);
}

std::int32_t RegisterEncoding::Scaled(double value, double scale)
{
    double const scaled = std::trunc(value * scale);
    // NaN would pass both limit tests below and reach the cast, which is undefined for it. 1.239 x
    // 100 gives 123, and -1.239 x 100 gives -123.
    if (std::isnan(scaled)) {
        return 0;
    }
    if (scaled >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    if (scaled <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(scaled);
}

unsigned short RegisterEncoding::ScaledS16(double value, double scale)
{
    // Wraps instead of limiting: -1.5 x 10 is -15 and goes out as 65521, which a signed reader
    // sees as -15 again. The scale has to keep the product within 16 bits.
    return static_cast<unsigned short>(static_cast<std::uint32_t>(Scaled(value, scale)) & 0xFFFFU);
}

unsigned short RegisterEncoding::ScaledU16(double value, double scale)
{
    std::int32_t const scaled = Scaled(value, scale);
    // Limited while still signed and 32 bits wide: -5 gives 0, not 65531, and 70000 gives 65535,
    // not 4464.
    return static_cast<unsigned short>(std::clamp<std::int32_t>(scaled, 0, 65535));
}

unsigned short RegisterEncoding::Low16(long long value)
{
    return static_cast<unsigned short>(static_cast<unsigned long long>(value));
}

void RegisterEncoding::PutBitGroup(unsigned short* registers, int firstRegister, int registerCount, bool const* flags,
                                   int count)
{
    for (int g = 0; g < registerCount; ++g) {
        unsigned short word = 0;
        // The count test comes before the read, so no flag past `count` is touched. With 20 flags
        // over 2 registers, flags 16 to 19 fill bits 0 to 3 of the second and its other bits are
        // 0.
        for (int b = 0; b < 16 && 16 * g + b < count; ++b) {
            if (flags[16 * g + b]) {
                word = static_cast<unsigned short>(word | (1U << b));
            }
        }
        registers[firstRegister + g] = word;
    }
}

} // namespace Corvane::Modbus
