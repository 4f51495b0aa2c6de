// A walk sampled into a demand it reuses allocates nothing and gives what a
// fresh demand gets, also where it starts from the end that demand held.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "PlannerLimits.h"
#include "foundation/RobotState.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/CartesianJointLimiter.h"
#include "motion/PathElementSpline.h"
#include "support/AllocationCounter.h"

using namespace Corvane;
using DataTypes::RobotState;
using Kinematic::JointArray;

namespace {

void ExpectSameDemand(Motion::JointDemand const& a, Motion::JointDemand const& b)
{
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.rejected, b.rejected);
    EXPECT_EQ(a.slope, b.slope);
    EXPECT_EQ(a.bend, b.bend);
    EXPECT_EQ(a.twist, b.twist);
    EXPECT_EQ(a.end, b.end);
    ASSERT_EQ(a.zones.size(), b.zones.size());
    for (std::size_t z = 0; z < a.zones.size(); ++z) {
        EXPECT_EQ(a.zones[z].slope, b.zones[z].slope) << z;
        EXPECT_EQ(a.zones[z].bend, b.zones[z].bend) << z;
        EXPECT_EQ(a.zones[z].twist, b.zones[z].twist) << z;
    }
}

TEST(CartesianJointLimiterAllocation, WalkIntoAReusedDemandAllocatesNothing)
{
    {
        // The counter sees allocations at all.
        long const start = Corvane::Test::Allocations();
        auto const probe = std::make_unique<int>(1);
        ASSERT_GT(Corvane::Test::Allocations() - start, 0);
    }
    // A corner blend in front of the arm, its start where the arm stands.
    auto arm = Corvane::Test::PlannerLimits::Arm();
    JointArray const startJoints{0, 10, 30, 0, 40, 0};
    arm.SetJoints(startJoints, false);
    RobotState p0;
    arm.GetPosition(p0);
    std::copy(startJoints.begin(), startJoints.end(), p0.jointSetPoints);
    RobotState p1 = p0;
    RobotState p2 = p0;
    p1.tcp.SetTranslation(p0.tcp.GetTranslation() + DataTypes::Vector3{40.0f, 0.0f, 0.0f});
    p2.tcp.SetTranslation(p0.tcp.GetTranslation() + DataTypes::Vector3{40.0f, 40.0f, 0.0f});
    Programs::PathElementSpline blend(1, 2);
    blend.InitSpline(p0, p1, p2, 100.0f, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f);

    float const vel[6] = {90, 90, 90, 90, 90, 90};
    float const acc[6] = {360, 360, 360, 360, 360, 360};
    float const jerk[6] = {2000, 2000, 2000, 2000, 2000, 2000};
    Motion::CartesianJointLimiter limiter(arm, vel, acc, jerk, 6);
    constexpr int zones = 4;
    Motion::JointDemand const fresh = limiter.Sample(blend, 16, &startJoints, true, zones);
    ASSERT_GT(fresh.samples, 0);
    ASSERT_EQ(fresh.zones.size(), std::size_t{zones});

    // A demand of an earlier walk, holding the start as its end.
    Motion::JointDemand demand;
    arm.SetJoints(startJoints, false);
    limiter.Sample(blend, 16, demand, nullptr, false, zones);
    demand.end = startJoints;
    arm.SetJoints(startJoints, false);
    long const before = Corvane::Test::Allocations();
    limiter.Sample(blend, 16, demand, &demand.end, true, zones);
    EXPECT_EQ(Corvane::Test::Allocations() - before, 0);
    ExpectSameDemand(demand, fresh);

    // Without zones the demand keeps none.
    arm.SetJoints(startJoints, false);
    limiter.Sample(blend, 16, demand, &startJoints);
    EXPECT_TRUE(demand.zones.empty());
    EXPECT_EQ(demand.end, fresh.end);
}

} // namespace
