/*
 * Checks RobotState as a plain value: a fresh one holds neutral defaults, and a copy shares
 * nothing with its source. The orientation is held twice, as angles A, B, C and inside tcp, and an
 * explicit call carries it over: UpdateMatrixFromABC from angles to matrix, UpdateABC back.
 */
#include "foundation/RobotState.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>

namespace Corvane::DataTypes {
namespace {

// Taking the array by reference lets the compiler deduce N, so a resized field is still checked to
// its end. T{} is the zero of whatever the element type is.
template <typename T, std::size_t N> bool AllZero(T const (&values)[N])
{
    for (T const& v : values)
        if (v != T{})
            return false;
    return true;
}

TEST(RobotState, DefaultsAreIdentityZerosAndNa)
{
    RobotState const s;
    EXPECT_TRUE(s.tcp.Equals(Matrix44(), 0));
    EXPECT_EQ(s.A + s.B + s.C, 0.0f);
    EXPECT_TRUE(AllZero(s.jointSetPoints) && AllZero(s.jointPositions) && AllZero(s.jointSetPointVelocities));
    EXPECT_TRUE(AllZero(s.gripperValues) && AllZero(s.toolPositions));
    EXPECT_TRUE(AllZero(s.platformSetPoints) && AllZero(s.platformPositions));
    EXPECT_TRUE(AllZero(s.errorCodes) && AllZero(s.boardTemperatures) && AllZero(s.motorTemperatures));
    EXPECT_TRUE(AllZero(s.digitalInputs) && AllZero(s.digitalOutputs) && AllZero(s.globalSignals));
    EXPECT_TRUE(AllZero(s.currents) && AllZero(s.referenced));
    EXPECT_EQ(s.cartSpeed + s.override + s.cpuTemperature, 0.0f);
    // An OR is 0 only when no operand has a bit set, so one check covers all three.
    EXPECT_EQ(s.kinematicState | s.supplyVoltage | s.currentTotal, 0);
    EXPECT_EQ(s.eStop, 0u);
    EXPECT_FALSE(s.allReferenced);
    EXPECT_EQ(s.programCommand | s.programCommandCount | s.programRunState, 0);
    EXPECT_EQ(s.errorText, "n/a");
    EXPECT_EQ(s.lastErrorText, "");
    EXPECT_EQ(s.programFile, "");
    static_assert(std::is_copy_constructible_v<RobotState> && std::is_copy_assignable_v<RobotState>);
    // Code that indexes these arrays relies on their sizes, so a change stops the build here.
    static_assert(sizeof(s.jointSetPoints) / sizeof(float) == 9 && sizeof(s.errorCodes) / sizeof(s.errorCodes[0]) == 16);
    static_assert(sizeof(s.globalSignals) == 100 && sizeof(s.digitalInputs) == 64);
}

TEST(RobotState, CopiesAreIndependent)
{
    RobotState source;
    // Strings this long do not fit a small-string buffer, so a shared heap block would show up
    // below.
    source.errorText = std::string(200, 'e');
    source.programFile = std::string(300, 'p');
    // Indexes 8, 15 and 99 are the last of their arrays: a copy that stops short is noticed.
    source.jointSetPoints[8] = 12.5f;
    source.errorCodes[15] = Foundation::ModuleErrorBits(0x80000001u);
    source.globalSignals[99] = true;
    source.tcp.SetTranslation(1, 2, 3);

    RobotState copy(source);
    EXPECT_EQ(copy.programFile, source.programFile);
    EXPECT_EQ(copy.jointSetPoints[8], 12.5f);
    EXPECT_EQ(copy.errorCodes[15].Bits(), 0x80000001u);
    EXPECT_TRUE(copy.globalSignals[99]);
    EXPECT_TRUE(copy.tcp.Equals(source.tcp, 0));

    copy.errorText[0] = 'X';
    copy.jointSetPoints[8] = 0;
    EXPECT_EQ(source.errorText, std::string(200, 'e'));
    EXPECT_EQ(source.jointSetPoints[8], 12.5f);

    RobotState assigned;
    assigned = source;
    assigned.programFile.clear();
    EXPECT_EQ(source.programFile.size(), 300u);
}

TEST(RobotState, AnglesAndMatrixStayInStep)
{
    std::mt19937 rng(31);
    // The ranges stop short of 180 and 90 degrees, where the same orientation can be written with
    // other angles and the comparison would fail.
    std::uniform_real_distribution<float> ac(-179, 179), b(-89, 89), pos(-800, 800);
    for (int n = 0; n < 100; ++n) {
        RobotState s;
        s.tcp.SetTranslation(pos(rng), pos(rng), pos(rng));
        Vector3 const translation = s.tcp.GetTranslation();
        float const a = ac(rng), bb = b(rng), c = ac(rng);
        s.A = a;
        s.B = bb;
        s.C = c;
        s.UpdateMatrixFromABC();
        // 999 lies outside the ranges, so the angles checked below can only come from the matrix.
        s.A = s.B = s.C = 999;
        s.UpdateABC();
        EXPECT_NEAR(s.A, a, 2e-3);
        EXPECT_NEAR(s.B, bb, 2e-3);
        EXPECT_NEAR(s.C, c, 2e-3);
        // Exact equality: rebuilding the rotation must leave the translation untouched.
        EXPECT_EQ(s.tcp.GetTranslation().x, translation.x);
        EXPECT_EQ(s.tcp.GetTranslation().y, translation.y);
        EXPECT_EQ(s.tcp.GetTranslation().z, translation.z);
    }
}

} // namespace
} // namespace Corvane::DataTypes
