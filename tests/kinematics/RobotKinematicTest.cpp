/*
 * Exercises what the arm types share: conversion between user and model joints, limit and NaN
 * checks, the workspace box, external axes and the velocity lines of the configuration. A bare
 * subclass stands in for a real arm, so no geometry is involved. The tests write its public state
 * directly, call one check or conversion, and compare the state, the exception or the log. Slots 0
 * to 5 hold the arm joints and slots 6 to 8 the external axes E1 to E3. Log lines are consumed
 * when taken, so a count covers what was logged since the last take.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kinematics/KinematicException.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematic.h"
#include "support/TempDir.h"

#include <tinyxml2.h>

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Vector3;

namespace {

// The base class with a six-joint arm's joint count and nothing else.
class PlainKinematic : public RobotKinematic {
public:
    PlainKinematic() { jointCount = 6; }
    std::unique_ptr<RobotKinematic> clone() const override
    {
        // Copying through the copy constructor carries over every member, including limits and
        // tool, which CloneIsIndependent relies on.
        return std::unique_ptr<RobotKinematic>(new PlainKinematic(*this));
    }
};

// Gives each test a fresh kinematic with an attached failure recorder and an emptied log. SetUp
// may also be called in the middle of a test, which is how the missing-lines test separates its
// cases.
class RobotKinematicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        failures.Clear();
        TakeLogLines();
        failures.Watch(kin);
    }

    // Declared before kin so that it is destroyed after it; the kinematic under watch never
    // outlives its recorder.
    FailureRecorder failures;
    PlainKinematic kin;
};

// --- joint conventions ---

namespace {

TEST_F(RobotKinematicTest, UserAndModelJointsRoundTripWithNegativeDirections)
{
    // The rule is model = user * direction + offset. Mixed signs and offsets make sure that a
    // swapped order of the two steps is noticed: (10 + 90) * -1 would give -100 instead of 80.
    kin.brandTrafoJointDirections = {-1, 1, -1, 1, -1, 1, -1, 1, 1};
    kin.brandTrafoJointOffsets = {90, -30, 0, 12.5F, 0, 180, 5, 0, 0};
    JointArray const user{10, 20, -30, 40, -50, 60, 70, 80, 90};

    kin.ResetLastJoints(user);
    EXPECT_FLOAT_EQ(kin.joints[0], 80.0F);  // 10 * -1 + 90
    EXPECT_FLOAT_EQ(kin.joints[6], -65.0F); // 70 * -1 + 5
    JointArray back{};
    // The way back subtracts the offset first: (80 - 90) * -1 = 10.
    kin.GetJoints(back);
    for (std::size_t j = 0; j < 9; ++j) {
        EXPECT_FLOAT_EQ(back[j], user[j]) << "joint " << j;
        // A reset is not a movement, so it must leave no speed behind.
        EXPECT_EQ(kin.jointVelocities[j], 0.0F);
    }

    JointArray adapted = user;
    float z = 100.0F;
    kin.zOffset = 25.0F;
    // Converts its joints argument in place and adds zOffset to z, here 100 + 25 = 125, without
    // using the stored joints.
    kin.KinAdaptorToInternalFormat(adapted, z);
    EXPECT_FLOAT_EQ(z, 125.0F);
    for (std::size_t j = 0; j < 9; ++j) {
        EXPECT_FLOAT_EQ(adapted[j], kin.joints[j]) << "joint " << j;
    }
}

TEST_F(RobotKinematicTest, LimitsConvertBothWaysAndKeepMinBelowMax)
{
    kin.brandTrafoJointDirections[0] = -1.0F;
    kin.brandTrafoJointOffsets[0] = 90.0F;
    kin.brandTrafoJointOffsets[1] = -10.0F;
    LimitArray user{};
    // With direction -1 the two ends change places: -170 becomes 260 and 100 becomes -10, so the
    // converted pair has to be swapped to keep the minimum first. Axis 1 keeps its order and only
    // shifts by -10.
    user[0] = {-170.0F, 100.0F};
    user[1] = {-45.0F, 45.0F};

    kin.SetMinMaxValues(user);
    EXPECT_FLOAT_EQ(kin.softwareMinMax[0][0], -10.0F); // 100 * -1 + 90
    EXPECT_FLOAT_EQ(kin.softwareMinMax[0][1], 260.0F);
    EXPECT_FLOAT_EQ(kin.softwareMinMax[1][0], -55.0F);

    LimitArray back{};
    kin.GetMinMaxValues(back);
    EXPECT_FLOAT_EQ(back[0][0], -170.0F);
    EXPECT_FLOAT_EQ(back[0][1], 100.0F);
    EXPECT_FLOAT_EQ(back[1][0], -45.0F);
    EXPECT_FLOAT_EQ(back[1][1], 45.0F);

    // A zero direction cannot be converted back: the entry is left alone.
    kin.brandTrafoJointDirections[2] = 0.0F;
    // Marker values that no conversion of the stored limits would produce, so an untouched entry
    // can be told from a rewritten one.
    back[2] = {1.0F, 2.0F};
    kin.GetMinMaxValues(back);
    EXPECT_FLOAT_EQ(back[2][0], 1.0F);
    EXPECT_EQ(CountContaining(TakeLogLines(), "brandTrafoJointDirections for axis 2 is 0, skipping axis"), 1);
}

// --- joint checks ---

struct LimitCase {
    // The field last is where the joint stands before the check and next is the requested model
    // value; only the step between them decides whether a joint outside its range is refused.
    char const* name;
    float last;
    float next;
    bool refused;
};

TEST_F(RobotKinematicTest, JointBeyondItsLimitMayOnlyMoveBack)
{
    // 1000 s per cycle: the joint speed is the step / 1000, so the threshold
    // of 0.001 lies at a step of 1.
    kin.cycleTimeMs = 1.0e6;
    kin.softwareMinMax[1] = {-5.0F, 5.0F};
    // With limits of -5 and 5, the step from -10 to -11 gives -1 / 1000 = -0.001, which is still
    // tolerated. The step to -11.1 gives -0.0011 and is refused. Moves towards the range pass even
    // while the target is still outside it.
    LimitCase const cases[] = {
        {"inside", 0.0F, 4.0F, false},
        {"below min, moving down at -0.001", -10.0F, -11.0F, false},
        {"below min, moving down at -0.0011", -10.0F, -11.1F, true},
        {"below min, moving back up", -10.0F, -8.0F, false},
        {"above max, moving up at 0.0011", 10.0F, 11.1F, true},
        {"above max, moving back down", 10.0F, 9.0F, false},
        {"from inside to far out", 0.0F, 20.0F, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly because CheckJoints takes the stored joints as the start of the step.
        kin.joints[1] = c.last;
        JointArray model{};
        model[1] = c.next;
        if (c.refused) {
            EXPECT_THROW(kin.CheckJoints(model), KinematicException);
        } else {
            EXPECT_NO_THROW(kin.CheckJoints(model));
        }
        // The check never stores the joints.
        EXPECT_EQ(kin.joints[1], c.last);
    }
}

// Joint numbers in the exception count within their kind: slot 2 is reported as 'a' 2, while slot
// 7 is reported as 'e' 1, which is 7 - 6.
TEST_F(RobotKinematicTest, RefusalsCarryTheJointAndTheLimit)
{
    kin.cycleTimeMs = 4.0;
    kin.softwareMinMax[2] = {-90.0F, 90.0F};
    kin.softwareMinMax[7] = {0.0F, 500.0F};
    JointArray model{};
    model[2] = -100.0F;
    try {
        kin.CheckJoints(model);
        FAIL() << "no exception";
    } catch (JointMinException const& e) {
        EXPECT_EQ(e.GetErrorCode(), 13);
        EXPECT_EQ(e.axisKind, 'a');
        EXPECT_EQ(e.joint, 2);
        EXPECT_FLOAT_EQ(e.requested, -100.0F);
        EXPECT_FLOAT_EQ(e.limit, -90.0F);
    }
    // Joint 2 goes back inside its range so that slot 7 is the only one at fault.
    model[2] = 0.0F;
    model[7] = 600.0F;
    try {
        kin.CheckJoints(model);
        FAIL() << "no exception";
    } catch (JointMaxException const& e) {
        EXPECT_EQ(e.GetErrorCode(), 14);
        EXPECT_EQ(e.axisKind, 'e');
        EXPECT_EQ(e.joint, 1);
        EXPECT_FLOAT_EQ(e.limit, 500.0F);
    }
    // 600 mm in 4 ms.
    EXPECT_FLOAT_EQ(kin.jointVelocities[7], 150000.0F);
}

TEST_F(RobotKinematicTest, NearZeroLimitPairsMeanNoLimit)
{
    kin.cycleTimeMs = 4.0;
    // A pair counts as no limit when both ends lie close to 0, even in the wrong order as for
    // joint 1. Both ends at 0.002 already form a real limit, so 100 on joint 2 is refused.
    kin.softwareMinMax[0] = {0.0F, 0.0F};
    kin.softwareMinMax[1] = {0.0005F, -0.0005F};
    kin.softwareMinMax[2] = {0.002F, 0.002F};
    JointArray model{};
    model[0] = 1000.0F;
    model[1] = -1000.0F;
    EXPECT_NO_THROW(kin.CheckJoints(model));
    model[2] = 100.0F;
    EXPECT_THROW(kin.CheckJoints(model), JointMaxException);
}

// A set-point is checked in every cycle, so a lasting violation would flood the log. The flag
// logLimitViolation is cleared by the first message and set again by a check that passes; the
// exception is thrown each time regardless.
TEST_F(RobotKinematicTest, LimitViolationIsLoggedOnceUntilACheckPasses)
{
    kin.cycleTimeMs = 4.0;
    kin.softwareMinMax[0] = {-10.0F, 10.0F};
    JointArray out{};
    out[0] = 20.0F;
    JointArray in{};

    EXPECT_THROW(kin.CheckJoints(out), JointMaxException);
    EXPECT_THROW(kin.CheckJoints(out), JointMaxException);
    EXPECT_EQ(CountContaining(TakeLogLines(), "Joint limits max exceeded: Nr 0 requested 20.0"), 1);

    // This passing check is what allows the second message below.
    kin.CheckJoints(in);
    EXPECT_TRUE(kin.logLimitViolation);
    EXPECT_THROW(kin.CheckJoints(out), JointMaxException);
    EXPECT_EQ(CountContaining(TakeLogLines(), "Joint limits max exceeded"), 1);
}

TEST_F(RobotKinematicTest, NanAlwaysThrowsEvenWithoutLimitChecks)
{
    kin.cycleTimeMs = 4.0;
    // Switches off the limit comparison only; the NaN test has to stay active.
    kin.skipLimitChecks = true;
    kin.softwareMinMax[0] = {-10.0F, 10.0F};
    JointArray model{};
    model[0] = 500.0F; // far beyond the limit: not checked
    EXPECT_NO_THROW(kin.CheckJoints(model));

    // E2 is not defined, its slot is tested all the same.
    model[7] = std::numeric_limits<float>::quiet_NaN();
    try {
        kin.CheckJoints(model);
        FAIL() << "no exception";
    } catch (JointNANException const& e) {
        EXPECT_EQ(e.GetErrorCode(), 50);
        EXPECT_STREQ(e.what(), "NAN value in joint position");
    }
    // This message counts joints from 1, so slot 7 appears as Joint 8. The limit message counts
    // from 0 and says Nr 0 for the first joint.
    EXPECT_EQ(CountContaining(TakeLogLines(), "Error in computation, NAN in Joint 8: nan"), 1);
}

// No cycle time is set, so no speed can be computed and the speeds stay 0. The sign of the step
// must then decide: from 12 to 11 leads back towards 10 and passes, from 12 to 13 leads away and
// is refused.
TEST_F(RobotKinematicTest, WithoutCycleTimeVelocitiesAreZeroAndSteps)
{
    kin.softwareMinMax[0] = {-10.0F, 10.0F};
    kin.joints[0] = 12.0F;
    JointArray model{};
    model[0] = 11.0F; // back towards the range
    model[3] = 5.0F;
    EXPECT_NO_THROW(kin.CheckJoints(model));
    for (float v : kin.jointVelocities) {
        EXPECT_EQ(v, 0.0F);
    }
    model[0] = 13.0F; // further out
    EXPECT_THROW(kin.CheckJoints(model), JointMaxException);
}

TEST_F(RobotKinematicTest, ExternalAxisWithoutPositionModeIsNeverLimited)
{
    kin.cycleTimeMs = 4.0;
    Hardware::ExternalAxis axis;
    axis.Number = 0;
    axis.MotionMode = Hardware::ExternalAxis::JointMode::Velocity;
    kin.AddExternalAxis(axis);
    // An axis that is not in position mode gets infinite limits in its slot. A pair of zeros would
    // also mean no limit, but the infinite ends hold without that special case.
    EXPECT_TRUE(std::isinf(kin.softwareMinMax[6][0]));
    JointArray model{};
    model[6] = 1.0e9F;
    EXPECT_NO_THROW(kin.CheckJoints(model));
    model[6] = -1.0e9F;
    EXPECT_NO_THROW(kin.CheckJoints(model));
}

// --- workspace box ---

struct BoxCase {
    // A move from one point to another with the error code it must raise; both ends matter because
    // a point outside the box is only refused when the move leads further out.
    Vector3 from;
    Vector3 to;
    int code; // 0: accepted
};

TEST_F(RobotKinematicTest, VirtualBoxRefusesOnlyMovesFurtherOut)
{
    kin.virtualBoxActive = true;
    kin.virtualBoxMin = {-100.0F, -100.0F, 0.0F};
    kin.virtualBoxMax = {100.0F, 100.0F, 200.0F};
    // Codes run 30 and 31 for x, 32 and 33 for y, 34 and 35 for z, upper side first. In the move
    // from z 300 to 310, x falls from 150 to 140 and is let through, so the refusal comes from z
    // with 34.
    BoxCase const cases[] = {
        {{0, 0, 100}, {50, 50, 150}, 0},
        {{90, 0, 100}, {110, 0, 100}, 30},
        {{-90, 0, 100}, {-110, 0, 100}, 31},
        {{0, 90, 100}, {0, 110, 100}, 32},
        {{0, -90, 100}, {0, -110, 100}, 33},
        {{0, 0, 190}, {0, 0, 210}, 34},
        {{0, 0, 10}, {0, 0, -10}, 35},
        {{150, 0, 100}, {120, 0, 100}, 0},   // outside, moving back in
        {{150, 0, 100}, {150, 0, 100}, 0},   // outside, standing still
        {{150, 0, 300}, {140, 0, 310}, 34},  // back in x, further out in z
        {{150, 0, -50}, {160, 50, -40}, 30}, // order: x before z
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.to.ToString());
        int code = 0;
        try {
            // The new position comes first and the old one second; swapping them would turn moves
            // back in into moves out.
            kin.CheckVirtualBox(c.to, c.from);
        } catch (VirtualBoxException const& e) {
            code = e.GetErrorCode();
        }
        EXPECT_EQ(code, c.code);
    }
    kin.virtualBoxActive = false;
    EXPECT_NO_THROW(kin.CheckVirtualBox({1000, 0, 0}, {0, 0, 0}));
}

// --- external axes ---

Hardware::ExternalAxis Axis(int number, int angle, double lz0, double min, double max)
{
    Hardware::ExternalAxis axis;
    axis.Number = number;
    axis.DirectionAngleToY = angle;
    axis.lz0 = lz0;
    axis.Min = min;
    axis.Max = max;
    // Speed and accelerations carry the axis number, so a value found in a slot tells which axis
    // was put there: 251 can only come from number 1.
    axis.VelMax = 250.0 + number;
    axis.Acc = 500.0 + number;
    axis.AccInc = 900.0 + number;
    return axis;
}

TEST_F(RobotKinematicTest, ExternalAxesFillTheirSlots)
{
    // The count covers defined axes without a gap from E1 on. E2 is stored but counts for nothing
    // until E1 arrives, and then the count jumps from 0 to 2.
    kin.AddExternalAxis(Axis(1, 0, 10.0, -1.0, 1.0));
    EXPECT_EQ(kin.externalAxisCount, 0); // E2 without E1 counts for nothing
    // With a count of 0, index 1 lies beyond the counted axes, so the call does nothing and E2
    // stays defined.
    kin.RemoveExternalAxis(1);
    EXPECT_TRUE(kin.extAxisDefined[1]);

    kin.AddExternalAxis(Axis(0, 90, 40.0, -500.0, 1500.0));
    EXPECT_EQ(kin.externalAxisCount, 2);
    EXPECT_FLOAT_EQ(kin.extAxisBaseOffsets[0].z, 40.0F);
    EXPECT_FLOAT_EQ(kin.softwareMinMax[6][1], 1500.0F);
    EXPECT_FLOAT_EQ(kin.maxJointAccelerationIncs[6], 900.0F);
    EXPECT_FALSE(kin.extAxisIndependent[0]);

    auto independent = Axis(2, 0, 99.0, -3.0, 3.0);
    independent.Kinematic = Hardware::ExternalAxis::ExternalAxisKinematic::Independent;
    kin.AddExternalAxis(independent);
    EXPECT_EQ(kin.externalAxisCount, 3);
    // An independent axis does not carry the arm, so its lz0 of 99 must not enter the base offset.
    EXPECT_FLOAT_EQ(kin.extAxisBaseOffsets[2].z, 0.0F);

    TakeLogLines();
    kin.AddExternalAxis(Axis(3, 0, 0.0, 0.0, 0.0));
    EXPECT_EQ(CountContaining(TakeLogLines(), "Cannot add more then 3 External Joints!"), 1);
    EXPECT_EQ(kin.externalAxisCount, 3);

    // Removing E1 moves E2 and E3 down one slot.
    kin.RemoveExternalAxis(0);
    EXPECT_EQ(kin.externalAxisCount, 2);
    // The old E2 is recognised by its height 10 and speed 251, the old E3 by its minimum of -3.
    // The independent mark has to move with its axis, and the last slot must end up undefined.
    EXPECT_FLOAT_EQ(kin.extAxisBaseOffsets[0].z, 10.0F);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[6], 251.0F);
    EXPECT_FLOAT_EQ(kin.softwareMinMax[7][0], -3.0F);
    EXPECT_TRUE(kin.extAxisIndependent[1]);
    EXPECT_TRUE(kin.extAxisDefined[1]);
    EXPECT_FALSE(kin.extAxisDefined[2]);

    kin.RemoveExternalAxis(5);
    EXPECT_EQ(kin.externalAxisCount, 2);
}

// An index built as Number - 1 from a 0 arrives as 0xFFFFFFFF: nothing may
// move, with or without axes.
TEST_F(RobotKinematicTest, RemovingAnAxisBeyondTheDefinedOnesChangesNothing)
{
    // In 32-bit arithmetic 6 + 0xFFFFFFFF wraps to 5, the last arm joint. Its limits and speed
    // differ from those of the axes, so a shift that started there would be noticed.
    kin.softwareMinMax[5] = {-170.0F, 170.0F};
    kin.maxJointVelocities[5] = 0.0F;
    struct Row {
        int axes;
        unsigned index;
    };
    // Covers indices just past the defined axes, such as 1 with one axis and 3 with three, as well
    // as huge ones that would be negative as signed numbers.
    for (Row const row : {Row{0, 0xFFFFFFFFu}, Row{1, 0xFFFFFFFFu}, Row{0, 0u}, Row{1, 1u}, Row{3, 3u},
                          Row{3, 0x80000000u}}) {
        PlainKinematic k = kin;
        for (int i = 0; i < row.axes; ++i) {
            k.AddExternalAxis(Axis(i, 0, 10.0, -5000.0, 5000.0));
        }
        PlainKinematic const before = k;
        k.RemoveExternalAxis(row.index);
        EXPECT_EQ(k.externalAxisCount, row.axes) << row.axes << " " << row.index;
        EXPECT_TRUE(k.softwareMinMax == before.softwareMinMax) << row.axes << " " << row.index;
        EXPECT_TRUE(k.maxJointVelocities == before.maxJointVelocities) << row.axes << " " << row.index;
        EXPECT_TRUE(k.extAxisDefined == before.extAxisDefined) << row.axes << " " << row.index;
    }
}

// A broken last position (a NaN taken over by a reset, a NaN speed) must not
// let the next step past a limit or out of the box.
TEST_F(RobotKinematicTest, NonFiniteHistoryNeverDisablesTheChecks)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    kin.cycleTimeMs = 4.0;
    // Only joint 0 gets limits. The remaining pairs are zero and mean no limit, so the 5 on joint
    // 1 never causes a refusal.
    kin.SetMinMaxValues({{{-120.0F, 120.0F}}});
    kin.ResetLastJoints({100, 0, 0, 0, 0, 0, 0, 0, 0});

    // A reset keeps the last finite value of a joint it is given NaN for.
    kin.ResetLastJoints({nan, 5, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FLOAT_EQ(kin.joints[0], 100.0F);
    EXPECT_FLOAT_EQ(kin.joints[1], 5.0F);
    EXPECT_THROW(kin.CheckJoints({150, 5, 0, 0, 0, 0, 0, 0, 0}), JointMaxException);

    struct Row {
        char const* name;
        std::function<void(PlainKinematic&)> breakIt;
    };
    // Comparisons with NaN are false, so a test such as "speed above threshold" would quietly
    // accept the step. With a last joint of minus infinity, the step to -150 is upwards and would
    // pass for a move back into the range.
    std::vector<Row> const rows{
        {"NaN last joint", [&](PlainKinematic& k) { k.joints[0] = nan; }},
        {"infinite last joint", [](PlainKinematic& k) { k.joints[0] = -std::numeric_limits<float>::infinity(); }},
        {"NaN cycle time", [&](PlainKinematic& k) { k.cycleTimeMs = nan; }},
    };
    for (auto const& row : rows) {
        PlainKinematic k = kin;
        row.breakIt(k);
        EXPECT_THROW(k.CheckJoints({150, 5, 0, 0, 0, 0, 0, 0, 0}), JointMaxException) << row.name;
        EXPECT_THROW(k.CheckJoints({-150, 5, 0, 0, 0, 0, 0, 0, 0}), JointMinException) << row.name;
    }

    // The box from a NaN old position: a pose at x 622 past a box ending at 300.
    kin.virtualBoxActive = true;
    kin.virtualBoxMin = {-300, -300, -300};
    kin.virtualBoxMax = {300, 300, 300};
    Vector3 const broken{nan, nan, nan};
    // An old position of NaN cannot show that the arm is moving back in, so any point outside the
    // box is refused and any point inside is accepted.
    EXPECT_THROW(kin.CheckVirtualBox({622, 0, 0}, broken), VirtualBoxExceptionXPos);
    EXPECT_THROW(kin.CheckVirtualBox({0, -622, 0}, broken), VirtualBoxExceptionYNeg);
    EXPECT_NO_THROW(kin.CheckVirtualBox({0, 0, 0}, broken));

    // A non-finite joint or pose is refused as NaN (50).
    EXPECT_THROW(RobotKinematic::CheckFinite(JointArray{0, 0, 0, 0, 0, 0, 0, 0, nan}), JointNANException);
    DataTypes::Matrix44 pose;
    // An entry of the rotation part, which shows that the check is not limited to the translation.
    pose(1, 2) = std::numeric_limits<float>::infinity();
    EXPECT_THROW(RobotKinematic::CheckFinite(pose), JointNANException);
}

TEST_F(RobotKinematicTest, LinearAxesDisplaceTheBaseAlongTheirDirection)
{
    struct Case {
        int angle;
        Vector3 expected;
    };
    // The angle selects one of four directions: -90 is +x, 90 is -x, 180 is -y and 0 is +y. Any
    // other angle, such as 45, falls back to +y instead of being split into components. The height
    // lz0 always adds to z.
    Case const cases[] = {
        {-90, {100, 0, 40}}, {90, {-100, 0, 40}}, {180, {0, -100, 40}}, {0, {0, 100, 40}}, {45, {0, 100, 40}},
    };
    JointArray joints{};
    joints[6] = 100.0F;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.angle);
        PlainKinematic k;
        k.AddExternalAxis(Axis(0, c.angle, 40.0, -1000.0, 1000.0));
        Vector3 const sum = k.ComputeLinearAxisPositionOffset(joints);
        EXPECT_FLOAT_EQ(sum.x, c.expected.x);
        EXPECT_FLOAT_EQ(sum.y, c.expected.y);
        EXPECT_FLOAT_EQ(sum.z, c.expected.z);
        EXPECT_FLOAT_EQ(k.extAxisPositionOffsets[0].y, c.expected.y);
    }

    // Two tracks add up; the pose forms add and subtract the same sum.
    kin.AddExternalAxis(Axis(0, 0, 40.0, -1000.0, 1000.0));
    kin.AddExternalAxis(Axis(1, -90, 0.0, -1000.0, 1000.0));
    joints[7] = 30.0F;
    DataTypes::Matrix44 pose;
    pose.SetTranslation(1, 2, 3);
    // The first track gives 100 in y and 40 in z, the second 30 in x, so (1, 2, 3) becomes (31,
    // 102, 43).
    kin.AddLinearAxisPositionOffset(joints, pose);
    EXPECT_FLOAT_EQ(pose(0, 3), 31.0F);
    EXPECT_FLOAT_EQ(pose(1, 3), 102.0F);
    EXPECT_FLOAT_EQ(pose(2, 3), 43.0F);
    kin.SubtractLinearAxisPositionOffset(joints, pose);
    EXPECT_FLOAT_EQ(pose(1, 3), 2.0F);
    Vector3 point{1, 2, 3};
    // Unlike the pose form, which changes its argument, the point form returns the result, 2 - 100
    // = -98, and leaves the point as it was.
    EXPECT_FLOAT_EQ(kin.SubtractLinearAxisPositionOffset(joints, point).y, -98.0F);
    EXPECT_FLOAT_EQ(point.y, 2.0F);
}

// --- velocity lines ---

class VelocityLinesTest : public RobotKinematicTest {
protected:
    // Reads the velocity lines of a Robot element holding body.
    void Read(std::string const& body, int setting)
    {
        std::string const path = WriteRobotConfiguration(dir / "robot.xml", body);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
        // Must be set before reading, because the setting chooses which numbered lines are looked
        // up.
        kin.velocitySetting = setting;
        kin.ReadIniFileVelocities(document.FirstChildElement("Robot"));
    }

    Corvane::Test::TempDir dir;
};

// Each kind of line exists in a different form on purpose: speeds as plain and 2, accelerations
// only plain, their increments only as 0. One text can thus show both the choice of a numbered
// line and the fallback.
constexpr char const* ALL_LINES = R"(
  <JointVelocities A1="10" A2="20" A9="90"/>
  <JointVelocities2 A1="12" A3="32"/>
  <JointAccelerations A1="100" A2="200"/>
  <JointAccelerationIncs0 A1="1000"/>
  <CartVelocities VelTrans="250" VelOri="45"/>
  <CartAccelerations AccLin="1500" AccLinInc="2500" AccOri="800" AccOriInc="1600"/>
)";

TEST_F(VelocityLinesTest, NumberedLineWinsOverThePlainOne)
{
    Read(ALL_LINES, 2);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[0], 12.0F);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[2], 32.0F);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[1], 0.0F); // missing attribute keeps its value
    EXPECT_FLOAT_EQ(kin.maxJointAccelerations[1], 200.0F);
    EXPECT_FLOAT_EQ(kin.maxJointAccelerationIncs[0], 0.0F); // only line 0 exists
    EXPECT_DOUBLE_EQ(kin.velTrans, 250.0);
    EXPECT_DOUBLE_EQ(kin.velOri, 45.0);
    EXPECT_DOUBLE_EQ(kin.accLinInc, 2500.0);
    EXPECT_DOUBLE_EQ(kin.accOriInc, 1600.0);
    EXPECT_FALSE(failures.Failed());
}

TEST_F(VelocityLinesTest, NegativeSettingReadsLineZeroFirst)
{
    Read(ALL_LINES, -1);
    // A negative setting is stored as 0. There is no JointVelocities0, so the plain line supplies
    // the 10, while JointAccelerationIncs0 is found directly.
    EXPECT_EQ(kin.velocitySetting, 0);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[0], 10.0F);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[8], 90.0F);
    EXPECT_FLOAT_EQ(kin.maxJointAccelerationIncs[0], 1000.0F);
}

TEST_F(VelocityLinesTest, MissingLinesAreSeriousOnlyForJointVelocitiesAndAccelerations)
{
    struct Case {
        char const* body;
        char const* reason;
        char const* logged;
    };
    // The third body has both required lines without attributes. That counts as present, so the
    // missing Cartesian line is only logged and no failure is reported.
    Case const cases[] = {
        {"<JointAccelerations A1=\"1\"/>", "56 Robot Ini not complete", "line JointVelocities not found"},
        {"<JointVelocities A1=\"1\"/>", "57 Robot Ini not complete", "line JointAccelerations not found"},
        {"<JointVelocities/><JointAccelerations/>", "", "line CartAccelerations not found"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        // The same kinematic serves all cases, so failures and log lines of the previous one must
        // go first.
        SetUp();
        // A marker that has to survive, since no case contains a CartVelocities line.
        kin.velTrans = 123.0;
        Read(c.body, 0);
        EXPECT_EQ(failures.Last(), c.reason);
        EXPECT_EQ(failures.Reasons().size(), std::string(c.reason).empty() ? 0u : 1u);
        EXPECT_EQ(CountContaining(TakeLogLines(), std::string("RobotKinematic: ") + c.logged), 1);
        EXPECT_DOUBLE_EQ(kin.velTrans, 123.0);
    }
}

TEST_F(RobotKinematicTest, CloneIsIndependent)
{
    kin.softwareMinMax[0] = {-1.0F, 1.0F};
    kin.tool.offsetZ = 50.0F;
    kin.skipLimitChecks = true;
    auto copy = kin.clone();
    EXPECT_TRUE(copy->skipLimitChecks);
    EXPECT_FLOAT_EQ(copy->tool.offsetZ, 50.0F);
    // Changes go to the copy after cloning; the original must keep its own arrays.
    copy->softwareMinMax[0] = {-2.0F, 2.0F};
    copy->joints[0] = 7.0F;
    EXPECT_FLOAT_EQ(kin.softwareMinMax[0][0], -1.0F);
    EXPECT_FLOAT_EQ(kin.joints[0], 0.0F);
}

TEST_F(RobotKinematicTest, FileReadability)
{
    Corvane::Test::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is tested.
    std::ofstream(dir / "present.xml") << "<Robot/>";
    EXPECT_TRUE(RobotKinematic::IsFileReadable((dir / "present.xml").string()));
    EXPECT_FALSE(RobotKinematic::IsFileReadable((dir / "absent.xml").string()));
}

} // namespace

} // namespace
