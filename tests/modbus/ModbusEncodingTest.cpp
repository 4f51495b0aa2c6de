// The encodings of the address map.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modbus/RegisterEncoding.h"

using Corvane::Modbus::RegisterEncoding;
using Corvane::Programs::IPO;

namespace {

// Encoding and decoding treat unknown values differently: towards the register they become 65535,
// while from the register they fall back to an ordinary value such as STOPPED, SINGLE or 0.
TEST(ModbusEncoding, EnumerationsBothWays)
{
    EXPECT_EQ(RegisterEncoding::FromRunState(IPO::PAUSED), 2);
    EXPECT_EQ(RegisterEncoding::FromRunState(IPO::STOPPED), 0);
    EXPECT_EQ(RegisterEncoding::FromRunState(IPO::RUNNING), 1);
    // The cast makes a value that is no known run state, as a later enumerator would be.
    EXPECT_EQ(RegisterEncoding::FromRunState(static_cast<IPO::RunState>(7)), 65535);
    EXPECT_EQ(RegisterEncoding::ToRunState(1), IPO::RUNNING);
    EXPECT_EQ(RegisterEncoding::ToRunState(2), IPO::PAUSED);
    // 0 is the regular code of STOPPED and the others are unknown. 65535 therefore does not come
    // back as the invalid state it was written for.
    for (unsigned short value : {0, 3, 5, 65535}) {
        EXPECT_EQ(RegisterEncoding::ToRunState(value), IPO::STOPPED) << value;
    }
    EXPECT_EQ(RegisterEncoding::FromReplayMode(IPO::FAST), 3);
    EXPECT_EQ(RegisterEncoding::FromReplayMode(static_cast<IPO::ReplayMode>(4)), 65535);
    EXPECT_EQ(RegisterEncoding::ToReplayMode(2), IPO::STEP);
    EXPECT_EQ(RegisterEncoding::ToReplayMode(9), IPO::SINGLE);
    EXPECT_STREQ(RegisterEncoding::ReplayModeToString(IPO::REPEAT), "REPEAT");
    EXPECT_STREQ(RegisterEncoding::ReplayModeToString(static_cast<IPO::ReplayMode>(9)), "INVALID");
    EXPECT_EQ(RegisterEncoding::FromMotionType(3), 3);
    EXPECT_EQ(RegisterEncoding::FromMotionType(4), 65535);
    EXPECT_EQ(RegisterEncoding::ToMotionType(2), 2);
    EXPECT_EQ(RegisterEncoding::ToMotionType(4), 0);
    EXPECT_EQ(RegisterEncoding::FromKinematicState(99), 99);
    EXPECT_EQ(RegisterEncoding::FromKinematicState(-1), 65535);
    // Plain truncation to 16 bits would give 70000 - 65536 = 4464, which looks like a valid state.
    EXPECT_EQ(RegisterEncoding::FromKinematicState(70000), 65535);
    EXPECT_EQ(RegisterEncoding::FromOperationMode(2), 2);
    EXPECT_EQ(RegisterEncoding::FromOperationMode(3), 65535);

    struct Reason {
        int reason;
        unsigned short value;
    };
    // The register codes do not follow the order of the enumeration: reason 0 is 6 and reason 3 is
    // 7. Reason 8 has the code 100, which the values outside the list, 11 and -1, share.
    for (Reason const r : {Reason{0, 6},
                           {1, 0},
                           {2, 1},
                           {3, 7},
                           {4, 2},
                           {5, 3},
                           {6, 4},
                           {7, 5},
                           {8, 100},
                           {9, 101},
                           {10, 102},
                           {11, 100},
                           {-1, 100}}) {
        EXPECT_EQ(RegisterEncoding::FromIPOStopReason(static_cast<IPO::StopReason>(r.reason)), r.value) << r.reason;
    }
}

TEST(ModbusEncoding, StringsToAndFromRegisters)
{
    // Filled with ones so that the test sees the unused third register being cleared.
    std::vector<unsigned short> registers(3, 0xFFFF);
    RegisterEncoding::StringToRegisters("abc", registers.data(), 3);
    // The first character sits in the low byte: 'a' + 256 * 'b' = 97 + 25088 = 25185. The odd 'c'
    // leaves the high byte 0.
    EXPECT_EQ(registers, (std::vector<unsigned short>{25185, 99, 0}));
    RegisterEncoding::StringToRegisters("abcdefgh", registers.data(), 3);
    // Three registers hold six characters. A longer text is cut there without a terminating zero,
    // and reading stops at the register count.
    EXPECT_EQ(RegisterEncoding::StringFromRegisters(registers.data(), 3), "abcdef");
    registers = {1, 2};
    // With a count of 0 nothing may be written, not even a terminator.
    RegisterEncoding::StringToRegisters("abc", registers.data(), 0);
    EXPECT_EQ(registers, (std::vector<unsigned short>{1, 2}));

    unsigned short const abc[] = {25185, 99};
    EXPECT_EQ(RegisterEncoding::StringFromRegisters(abc, 2), "abc");
    EXPECT_EQ(RegisterEncoding::StringFromRegisters(abc, 1), "ab");
    // 2659 is 'c' + 256 * 10, so the text is "abc" with a line feed. A line feed makes the whole
    // string empty instead of just being dropped.
    unsigned short const lineFeed[] = {25185, 2659};
    EXPECT_EQ(RegisterEncoding::StringFromRegisters(lineFeed, 2), "");
    // Past the first zero byte nothing counts.
    unsigned short const ended[] = {0x0061, 0x0A0A};
    EXPECT_EQ(RegisterEncoding::StringFromRegisters(ended, 2), "a");
}

TEST(ModbusEncoding, ScaledNumbers)
{
    unsigned short registers[2] = {};
    // -12.34 * 100 is -1234, stored in two's complement with the low word first: 65536 - 1234 =
    // 64302, then 65535 for the sign.
    RegisterEncoding::PutPair(registers, 0, RegisterEncoding::Scaled(-12.34, 100.0));
    EXPECT_EQ(registers[0], 64302);
    EXPECT_EQ(registers[1], 65535);
    EXPECT_EQ(RegisterEncoding::GetPair(registers, 0), -1234);

    struct Case {
        double value;
        double scale;
        std::int32_t scaled;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Scaled cuts towards zero, so 25.7 becomes 25 and -25.7 becomes -25. Results beyond 32 bits
    // stop at the nearest limit, and NaN gives 0, since converting either directly to an integer
    // is undefined.
    for (Case const c : {Case{2.57, 10.0, 25},
                         {-2.57, 10.0, -25},
                         {1e12, 100.0, INT32_MAX},
                         {-1e12, 100.0, INT32_MIN},
                         {nan, 10.0, 0}}) {
        EXPECT_EQ(RegisterEncoding::Scaled(c.value, c.scale), c.scaled) << c.value;
    }
    // Signed 16 bits in two's complement; unsigned limited to the register.
    EXPECT_EQ(RegisterEncoding::ScaledS16(-1.0, 10.0), 65526);
    // Exactly the largest signed 16-bit value, which must pass unchanged.
    EXPECT_EQ(RegisterEncoding::ScaledS16(3276.7, 10.0), 32767);
    EXPECT_EQ(RegisterEncoding::ScaledU16(24000.0, 0.1), 2400);
    EXPECT_EQ(RegisterEncoding::ScaledU16(-5.0, 100.0), 0);
    // 1000 * 100 is 100000, which is held at 65535 instead of wrapping to 34464.
    EXPECT_EQ(RegisterEncoding::ScaledU16(1000.0, 100.0), 65535);
}

TEST(ModbusEncoding, NumberVariablesAreRoundedAndLimited)
{
    struct Case {
        double value;
        unsigned short reg;
    };
    // 65536 and 4294967296 (2 to the power 32) would both wrap to 0 if only their low 16 bits were
    // kept, so they prove that the limit is applied before narrowing.
    for (Case const c : {Case{0.0, 0},
                         {2.5, 3},
                         {2.49, 2},
                         {-5.0, 0},
                         {65534.6, 65535},
                         {65536.0, 65535},
                         {4294967296.0, 65535},
                         {std::numeric_limits<double>::quiet_NaN(), 0}}) {
        EXPECT_EQ(RegisterEncoding::NumberToRegister(c.value), c.reg) << c.value;
    }
}

} // namespace
