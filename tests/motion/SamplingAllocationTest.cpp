/*
 * Checks that sampling prepared motion elements and their velocity curve takes no heap memory. A
 * helper walks an element across its duration and returns how far the allocation counter moved,
 * which must be zero. Before that, an element gets its limits, its target, its geometry and its
 * acceleration profile, in this order; the blends take their geometry with the init call. Only
 * counter differences are compared, so allocations made during preparation do not matter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "foundation/RobotState.h"
#include "programs/CircleParameters.h"
#include "motion/PathBasicCurve.h"
#include "motion/PathElementCircular.h"
#include "motion/PathElementJointSet.h"
#include "motion/PathElementLine.h"
#include "motion/PathElementSpline.h"
#include "motion/PathElementSpline6.h"
#include "support/AllocationCounter.h"

// Every allocation of the test's thread is counted, so that a test can tell
// whether a stretch of code allocates; arrays too.
void* operator new[](std::size_t size) { return operator new(size); }
// The memory comes from plain operator new by way of the forwarding array form, so it has to go
// back through plain operator delete. Both forms are defined because the compiler may call the
// sized or the unsized one.
[[gnu::noinline]] void operator delete[](void* p) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

using namespace Corvane;
using DataTypes::RobotState;
using DataTypes::Vector3;

namespace {

RobotState At(Vector3 position)
{
    RobotState state;
    state.tcp.SetTranslation(position);
    return state;
}

template <typename Element> long AllocationsWhileSampling(Element const& element)
{
    RobotState state;
    long const before = Corvane::Test::Allocations();
    // Reading the duration falls inside the counted stretch, while the state above is built before
    // it.
    float const T = element.GetDuration();
    // Starts before time 0 and runs 10 past the end, so the handling outside the path is counted
    // too. The constant 0.5 keeps the step positive for a duration of 0, where the loop would
    // otherwise never end. With T = 97 the step is 1.5 and there are 73 samples.
    for (float t = -1.0f; t <= T + 10.0f; t += T / 97.0f + 0.5f) {
        element.GetPosition(t, state);
    }
    return Corvane::Test::Allocations() - before;
}

void Configure(Programs::PathElement& element)
{
    float limits[9] = {100, 100, 100, 100, 100, 100, 100, 100, 100};
    float acc[9] = {500, 500, 500, 500, 500, 500, 500, 500, 500};
    float jerk[9] = {2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000};
    element.SetMotionParameter(limits, acc, jerk, 250, 1000, 3000, 100, 1000, 3000);
}

} // namespace

TEST(Sampling, AllocatesNothingPerCycle)
{
    {
        // The counter sees allocations at all.
        long const start = Corvane::Test::Allocations();
        // Without this probe a counter stuck at zero would let the zero checks below pass. The
        // assertion ends the test in that case.
        auto const probe = std::make_unique<int>(1);
        ASSERT_GT(Corvane::Test::Allocations() - start, 0);
    }
    Programs::PathBasicCurve curve;
    curve.m_Distance = 100.0f;
    curve.m_MaxVel = 50.0f;
    curve.PrepareAcceleration();
    long const before = Corvane::Test::Allocations();
    float sum = 0.0f;
    for (float t = -10.0f; t < 3000.0f; t += 7.0f) {
        sum += curve.GetValue(t);
    }
    EXPECT_EQ(Corvane::Test::Allocations() - before, 0);
    // Using the sum shows that the curve gave real values in the 430 samples.
    EXPECT_GT(sum, 0.0f);

    RobotState from = At({0, 0, 0});
    RobotState target = At({100, 50, 0});
    target.A = 20.0f;
    // Carries the angle A into the matrix, so that the line has to move, turn and drive an
    // external axis at once.
    target.UpdateMatrixFromABC();
    target.jointSetPoints[6] = 10.0f;

    Programs::PathElementLine line(0, 1);
    Configure(line);
    line.Init(target, 100.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    RobotState start = from;
    RobotState end;
    line.PrepareGeometry(start, 0.0f, 0.0f, end);
    line.PrepareAcceleration();
    EXPECT_EQ(AllocationsWhileSampling(line), 0);

    auto circle = std::make_shared<Programs::CircleParameters const>(Vector3{0, 0, 0}, Vector3{50, 50, 0},
                                                                      Vector3{100, 0, 0});
    // The arc starts at the circle's first point and ends at its third: centre (50, 0, 0), radius
    // 50.
    Programs::PathElementCircular arc(0, 1, circle);
    Configure(arc);
    arc.Init(At({100, 0, 0}), 100.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    start = from;
    arc.PrepareGeometry(start, 0.0f, 0.0f, end);
    arc.PrepareAcceleration();
    EXPECT_EQ(AllocationsWhileSampling(arc), 0);

    Programs::PathElementJointSet joint(0, 1);
    Configure(joint);
    RobotState joints;
    joints.jointSetPoints[0] = 45.0f;
    joint.Init(joints, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    start = RobotState{};
    joint.PrepareGeometry(start, 0.0f, 0.0f, end);
    joint.PrepareAcceleration();
    EXPECT_EQ(AllocationsWhileSampling(joint), 0);

    Programs::PathElementSpline cartesian(0, 1);
    cartesian.InitSpline(At({25, 0, 0}), At({50, 0, 0}), At({50, 25, 0}), 100.0f, 100.0f, 100.0f, 0, 0, 0);
    cartesian.PrepareAcceleration();
    EXPECT_EQ(AllocationsWhileSampling(cartesian), 0);

    // Into an arc, the tool turning on both sides.
    Programs::PathElementSpline arcBlend(0, 1);
    Programs::PathElementSpline::BlendEnd in;
    in.state = At({0, 0, 0});
    in.direction = {1, 0, 0};
    in.turnRate = {0, 0, 0.01};
    in.reach = 10.0;
    Programs::PathElementSpline::BlendEnd out;
    out.state = At({20, 10, 0});
    out.state.tcp.RotateAxisAngle(Vector3{0, 0, 1}, 10.0f);
    out.direction = {0, 1, 0};
    // A curvature of 0.05 belongs to a radius of 20; its vector along -x is perpendicular to the
    // outgoing direction along y.
    out.curvature = {-0.05, 0, 0};
    out.turnRate = {0.005, 0, 0};
    out.reach = 10.0;
    arcBlend.InitBlend(in, out, 100.0f, 100.0f, 100.0f, 1.0f);
    arcBlend.PrepareAcceleration();
    EXPECT_EQ(AllocationsWhileSampling(arcBlend), 0);

    Programs::PathElementSpline6 jointBlend(0, 1);
    Configure(jointBlend);
    RobotState a;
    RobotState b;
    RobotState c;
    b.jointSetPoints[0] = 10.0f;
    c.jointSetPoints[0] = 10.0f;
    c.jointSetPoints[1] = 10.0f;
    jointBlend.InitSpline(a, b, c, 1.0f, 1.0f, 1.0f, 0, 0, 0);
    jointBlend.PrepareAcceleration();
    EXPECT_EQ(AllocationsWhileSampling(jointBlend), 0);
}
