#pragma once

#include <cstdint>
#include <string>

#include "motion/IPO.h"

namespace Corvane::Modbus {

// The encodings of the address map: enumerations, strings and scaled
// numbers in 16-bit registers.
class RegisterEncoding {
public:
    // The registers of a text field (program names, messages).
    static constexpr unsigned short STRING_REGISTERS = 32;

    static unsigned short FromRunState(Programs::IPO::RunState state);
    static Programs::IPO::RunState ToRunState(unsigned short value);
    static unsigned short FromReplayMode(Programs::IPO::ReplayMode mode);
    static Programs::IPO::ReplayMode ToReplayMode(unsigned short value);
    static char const* ReplayModeToString(Programs::IPO::ReplayMode mode);
    static unsigned short FromMotionType(int motionType);
    static int ToMotionType(unsigned short value);
    static unsigned short FromKinematicState(int state);
    static unsigned short FromOperationMode(int mode);
    static unsigned short FromIPOStopReason(Programs::IPO::StopReason reason);
    // Two characters per register, the first in the low byte; exactly
    // `count` registers, zero past the text.
    static void StringToRegisters(std::string const& text, unsigned short* registers, unsigned short count);
    // Up to the first zero byte; empty when a character before is not
    // printable.
    static std::string StringFromRegisters(unsigned short const* registers, unsigned short count);
    // A number variable's register: rounded (halves away from zero) and
    // limited to 0 to 65535.
    static unsigned short NumberToRegister(double value);
    // A signed 32-bit pair, low word first.
    static void PutPair(unsigned short* registers, int address, std::int32_t value);
    static std::int32_t GetPair(unsigned short const* registers, int address);
    // value x scale truncated toward zero, limited to the 32-bit range (NaN
    // gives 0).
    static std::int32_t Scaled(double value, double scale);
    // The low 16 bits of Scaled.
    static unsigned short ScaledS16(double value, double scale);
    // Scaled, limited to 0 to 65535.
    static unsigned short ScaledU16(double value, double scale);
    // The low 16 bits of a count or code.
    static unsigned short Low16(long long value);
    // `count` flags, 16 per register from registers[firstRegister] (flag 0
    // in bit 0), over `registerCount` registers.
    static void PutBitGroup(unsigned short* registers, int firstRegister, int registerCount, bool const* flags,
                            int count);
};

} // namespace Corvane::Modbus
