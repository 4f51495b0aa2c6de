/*
 * Pins down the small value types that the hardware code passes around: identifiers, messages,
 * external axis settings, joint error bits and module state. No bus, thread or clock is involved;
 * each test builds a value and compares its text, range or equality. Several of the expected
 * strings are log or project file texts, so changing a format or a fallback shows up here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "hardware/CanId.h"
#include "hardware/CanMessage.h"
#include "hardware/ExternalAxis.h"
#include "hardware/HardwareModule.h"
#include "hardware/JointErrorCode.h"

using namespace Corvane::Hardware;

namespace {

// Hex output has upper-case digits and at least two of them, so 5 becomes 0x05 while 0x181 keeps
// three. An invalid value is still printable, which lets error messages name it; 2047 is the last
// valid one.
TEST(CanIdTest, PrintsHexOrNegativeDecimalAndKnowsItsRange)
{
    struct Case {
        int id;
        char const* text;
        bool valid;
    };
    for (Case const& c : {Case{5, "0x05", true}, Case{0x81, "0x81", true}, Case{0x181, "0x181", true},
                          Case{2047, "0x7FF", true}, Case{2048, "0x800", false}, Case{-1, "-1", false}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CanId(c.id).to_string(), c.text);
        EXPECT_EQ(CanId(c.id).IsValid(), c.valid);
    }
}

TEST(CanMessageTest, CopiesLengthBytesZeroesTheRestAndRefusesMoreThanEight)
{
    std::uint8_t const bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto const stamp = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
    CanMessage const message(CanId(0x20), 3, bytes, stamp);
    EXPECT_EQ(message.m_Length, 3U);
    // Only the first three of the eight source bytes are copied. The rest must be zero, because
    // equality and dumps would otherwise depend on leftovers.
    EXPECT_EQ(message.m_Data, (CanMessage::Data{1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(message.GetDurationSince(stamp + std::chrono::milliseconds(7)), std::chrono::milliseconds(7));
    EXPECT_NO_THROW(CanMessage(CanId(1), 0, bytes, stamp));

    // -1 matters as much as 9: the stored length is unsigned, so a negative value has to be
    // refused before it turns into a huge one.
    for (int bad : {9, -1}) {
        CanMessage copy = message;
        EXPECT_THROW(
            {
                try {
                    copy.SetLength(bad);
                } catch (std::out_of_range const& e) {
                    EXPECT_STREQ(e.what(), "invalid CAN message length");
                    // Rethrown so that the outer macro can check the exception type after the text
                    // has been checked here.
                    throw;
                }
            },
            std::out_of_range);
        EXPECT_THROW(copy.SetData(bad, 0, 0, 0, 0, 0, 0, 0, 0), std::out_of_range);
        // The length is validated before anything is stored, so a caller that catches the
        // exception still holds a usable message.
        EXPECT_EQ(copy.m_Length, 3U); // unchanged after a refusal
    }
    EXPECT_THROW(CanMessage(CanId(1), 9, bytes, stamp), std::out_of_range);
}

TEST(ExternalAxisTest, TextsOfTheProjectFileInAnyLetterCase)
{
    using Mode = ExternalAxis::JointMode;
    using Kin = ExternalAxis::ExternalAxisKinematic;
    EXPECT_EQ(ExternalAxis::MotionModeFromString("Velocity"), Mode::Velocity);
    EXPECT_EQ(ExternalAxis::MotionModeFromString("VELOCITY"), Mode::Velocity);
    EXPECT_EQ(ExternalAxis::MotionModeFromString("torque"), Mode::Torque);
    // An unknown word is not an error but falls back to Position, and so does an unexpected enum
    // value when printed below.
    EXPECT_EQ(ExternalAxis::MotionModeFromString("speed"), Mode::Position);
    EXPECT_EQ(ExternalAxis::MotionModeToString(Mode::Torque), "Torque");
    EXPECT_EQ(ExternalAxis::MotionModeToString(static_cast<Mode>(7)), "Position");
    EXPECT_EQ(ExternalAxis::KinematicFromString("Independent"), Kin::Independent);
    EXPECT_EQ(ExternalAxis::KinematicFromString(""), Kin::Dependent);
    EXPECT_EQ(ExternalAxis::KinematicToString(static_cast<Kin>(5)), "Independent");
}

TEST(ExternalAxisTest, LogLineDependsOnTheMotionMode)
{
    ExternalAxis axis;
    // A default axis is in Position mode, the only one of the three whose line includes the
    // kinematic type and the limits.
    EXPECT_EQ(axis.ToString(), "ID=0, CAN-ID=0, Mode=Position, Type=Dependent, Min=-1000, Max=1000");
    axis.Min = -12.5;
    axis.Max = 1234567.0;
    axis.Kinematic = ExternalAxis::ExternalAxisKinematic::Independent;
    // Numbers are printed with six significant digits, so 1234567 is rounded to 1.23457e+06: fit
    // for a log, not for reading the value back.
    EXPECT_EQ(axis.ToString(), "ID=0, CAN-ID=0, Mode=Position, Type=Independent, Min=-12.5, Max=1.23457e+06");

    axis.Number = 2;
    axis.Id = CanId(48);
    axis.MotionMode = ExternalAxis::JointMode::Torque;
    // Torque names no mode at all and Velocity adds only the mode, although the limits changed
    // above are still set in the object.
    EXPECT_EQ(axis.ToString(), "ID=2, CAN-ID=48");
    axis.MotionMode = ExternalAxis::JointMode::Velocity;
    EXPECT_EQ(axis.ToString(), "ID=2, CAN-ID=48, Mode=Velocity");
}

TEST(ExternalAxisTest, EqualOnlyWhenEveryMemberIs)
{
    ExternalAxis const base;
    EXPECT_TRUE(base == ExternalAxis());
    // Starts from a fresh default axis each time, so exactly one member differs and a comparison
    // that forgets that member fails on its own line.
    auto differs = [&](auto change) {
        ExternalAxis other;
        change(other);
        return !(base == other);
    };
    EXPECT_TRUE(differs([](ExternalAxis& a) { a.Offset = 0.5; }));
    EXPECT_TRUE(differs([](ExternalAxis& a) { a.Type = "Track"; }));
    EXPECT_TRUE(differs([](ExternalAxis& a) { a.Id = CanId(3); }));
    EXPECT_TRUE(differs([](ExternalAxis& a) { a.Direction = -1.0; }));
    EXPECT_TRUE(differs([](ExternalAxis& a) { a.lz0 = 1.0; }));
}

TEST(JointErrorCodeTest, HelpListsTheTenBitsInOrder)
{
    ASSERT_EQ(JointErrorCode::HELP_BITS.size(), 10U);
    // Expects one single bit per entry without gaps, from 1 up to 0x200 for the tenth. Reordering
    // the list or skipping a bit breaks the match.
    std::uint32_t expected = 1;
    for (auto const& named : JointErrorCode::HELP_BITS) {
        EXPECT_EQ(named.bit, expected) << named.name;
        expected <<= 1;
    }
    EXPECT_EQ(JointErrorCode::HELP_BITS.front().name, "Overtemp");
    EXPECT_EQ(JointErrorCode::HELP_BITS.back().name, "ModuleDead");
    // 0x1000 lies above the ten listed bits, so this code has no entry in the help list.
    EXPECT_EQ(JointErrorCode::NotReady, 0x1000U);
}

TEST(HardwareModuleTest, EnabledExactlyWithoutErrorBits)
{
    HardwareModule module;
    EXPECT_EQ(module.ErrorText(), "na");
    EXPECT_TRUE(module.is_enabled());
    // NotReady is not one of the ten listed bits, yet it disables the module too: enabled means
    // that the whole error code is zero.
    module.m_ErrorCode = JointErrorCode::NotReady;
    EXPECT_FALSE(module.is_enabled());
}

} // namespace
