/*
 * Tests three SCARA arms that share a base class: LRRR and RRLR with a lift and an optional fourth
 * axis, and RRR with three rotary joints. Worked examples fix the forward and inverse geometry,
 * and a seeded round trip then compares the two directions over many random positions. Further
 * tests cover the reach and height bounds, refused set-points, the elbow choice and the
 * configuration file. Expected joints are written as model values and pass through User before
 * they reach SetJoints. A recorder shared by the file collects serious failures, so tests that
 * read it clear it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicSCARALRRR.h"
#include "kinematics/RobotKinematicSCARARRLR.h"
#include "kinematics/RobotKinematicSCARARRR.h"
#include "support/TempDir.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using namespace Corvane::Test;
using DataTypes::Matrix44;
using DataTypes::Vector3;
using Scara = RobotKinematicScara;

namespace {

// Serious failures reported by the kinematics under test.
FailureRecorder const scaraFailures;

constexpr float SCARA_JOINT_TOLERANCE = 0.01F; // degrees or mm
constexpr float SCARA_LENGTH_TOLERANCE = 0.01F; // mm
constexpr float SCARA_AXIS_TOLERANCE = 2e-5F;

// A model joint set in user values (the presets' offset 90 on A3).
JointArray User(Scara const& kin, JointArray const& model)
{
    JointArray user{};
    for (std::size_t j = 0; j < 9; ++j) {
        // Reverses model = user * direction + offset. Multiplying instead of dividing is correct
        // only because a direction is 1 or -1. A model value of -40 on A3 with offset 90 becomes
        // -130.
        user[j] = (model[j] - kin.brandTrafoJointOffsets[j]) * kin.brandTrafoJointDirections[j];
    }
    return user;
}

// Flange pose of model joints, through SetJoints without checks.
Matrix44 PoseOf(Scara& kin, JointArray const& model)
{
    // This moves the arm: joints, pose and elbow flag all change. Use a second kinematic where the
    // state of the first must be kept.
    kin.SetJoints(User(kin, model), false);
    return kin.position;
}

namespace {

// The examples of the SCARA family with the presets and an identity tool.
TEST(ScaraTest, ForwardAndInverseOfThePresetGeometry)
{
    RobotKinematicSCARALRRR lrrr;
    scaraFailures.Watch(lrrr);
    // The lift of 100 on a base of 200 gives z 300. In the plane, x is 70 + 120 cos 30 + 100
    // cos(-10) = 272.404 and y is 120 sin 30 + 100 sin(-10) = 42.635.
    Matrix44 const pose = PoseOf(lrrr, {100, 30, -40});
    EXPECT_NEAR(pose(0, 3), 272.404F, 1e-3F);
    EXPECT_NEAR(pose(1, 3), 42.635F, 1e-3F);
    EXPECT_NEAR(pose(2, 3), 300.0F, 1e-3F);
    EXPECT_TRUE(SamePose(pose, Matrix44({0.98481F, -0.17365F, 0}, {-0.17365F, -0.98481F, 0}, {0, 0, -1},
                                        {272.404F, 42.635F, 300.0F}),
                         1e-3F, 1e-5F));
    JointArray q{};
    // InverseKin takes the elbow side from this flag: true asks for a negative elbow angle, false
    // for a positive one. It has to be set before each call here because SetPosition, which
    // derives it from the joints, is not used.
    lrrr.elbowFlag = true;
    lrrr.InverseKin(pose, q);
    EXPECT_NEAR(q[0], 100.0F, SCARA_JOINT_TOLERANCE);
    EXPECT_NEAR(q[1], 30.0F, SCARA_JOINT_TOLERANCE);
    EXPECT_NEAR(q[2], -40.0F, SCARA_JOINT_TOLERANCE);
    EXPECT_EQ(q[3], 0.0F);
    lrrr.elbowFlag = false;
    lrrr.InverseKin(pose, q);
    // The mirrored solution reflects the first link about the line to the wrist. That line stands
    // at 11.895 degrees, so 30 turns into 2 * 11.895 - 30 = -6.21, and the elbow changes sign.
    EXPECT_NEAR(q[1], -6.21F, SCARA_JOINT_TOLERANCE);
    EXPECT_NEAR(q[2], 40.0F, SCARA_JOINT_TOLERANCE);

    lrrr.fourthAxis = true;
    Matrix44 const turned = PoseOf(lrrr, {100, 30, -40, 25});
    // The fourth axis adds a link of 30 at heading 30 - 40 + 25 = 15 degrees: 272.404 + 30 cos 15
    // = 301.382 and 42.635 + 30 sin 15 = 50.400.
    EXPECT_NEAR(turned(0, 3), 301.382F, 1e-3F);
    EXPECT_NEAR(turned(1, 3), 50.400F, 1e-3F);
    EXPECT_NEAR(std::atan2(turned(1, 0), turned(0, 0)) * 180.0 / M_PI, 15.0, 1e-3);
    lrrr.elbowFlag = true;
    lrrr.InverseKin(turned, q);
    EXPECT_NEAR(q[3], 25.0F, SCARA_JOINT_TOLERANCE);

    RobotKinematicSCARARRR rrr;

    scaraFailures.Watch(rrr);
    // The joints add up to a heading of 0, so the last link of 30 lies along x: 272.404 + 30 =
    // 302.404. There is no lift, and z stays at 200.
    Matrix44 const horizontal = PoseOf(rrr, {30, -40, 10});
    EXPECT_TRUE(SamePose(horizontal, Matrix44({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {302.404F, 42.635F, 200.0F}), 1e-3F,
                         1e-5F));
    rrr.elbowFlag = true;
    rrr.InverseKin(horizontal, q);
    EXPECT_NEAR(q[0], 30.0F, SCARA_JOINT_TOLERANCE);
    EXPECT_NEAR(q[1], -40.0F, SCARA_JOINT_TOLERANCE);
    EXPECT_NEAR(q[2], 10.0F, SCARA_JOINT_TOLERANCE);
    rrr.elbowFlag = false;
    rrr.InverseKin(horizontal, q);
    EXPECT_NEAR(q[0], -6.21F, SCARA_JOINT_TOLERANCE);
    EXPECT_NEAR(q[1], 40.0F, SCARA_JOINT_TOLERANCE);
    // The last joint makes up for the other elbow so that the heading remains 0: -6.21 + 40 -
    // 33.79 = 0.
    EXPECT_NEAR(q[2], -33.79F, SCARA_JOINT_TOLERANCE);

    // RRLR: the flange points outward along the last link, radius3 beyond A4.
    RobotKinematicSCARARRLR rrlr;
    scaraFailures.Watch(rrlr);
    rrlr.fourthAxis = true;
    // With headings of 90, 0 and 90 degrees the links give x = 70 + 100 = 170 and y = 120 + 30 =
    // 150; the lift of 50 gives z = 250.
    Matrix44 const outward = PoseOf(rrlr, {50, 90, -90, 90});
    EXPECT_TRUE(SamePose(outward, Matrix44({0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {170.0F, 150.0F, 250.0F}), 1e-3F,
                         1e-5F));
}

// The last joint comes out as the turn nearest to where it stands, never a
// full turn away (the pose of A4 = 80 at A2 = 150 is not solved to -280).
TEST(ScaraTest, TheLastJointNeverComesOutAFullTurnAway)
{
    std::vector<std::unique_ptr<Scara>> kinematics;
    kinematics.push_back(std::make_unique<RobotKinematicSCARALRRR>());
    kinematics.push_back(std::make_unique<RobotKinematicSCARARRLR>());
    kinematics.push_back(std::make_unique<RobotKinematicSCARARRR>());
    for (auto& kin : kinematics) {
        bool const rrr = kin->GetVariant() == Scara::Variant::RRR;
        SCOPED_TRACE(kin->kinematicType);
        // The last rotary joint of LRRR and RRLR sits in slot 3 and exists only with the fourth
        // axis, so it must be on for this test.
        kin->fourthAxis = !rrr;
        std::size_t const last = rrr ? 2 : 3;
        // The heading is 150 - 40 + 80 = 190, which an angle taken from the pose shows as -170.
        // Subtracting 150 - 40 = 110 then gives -280, and only the added full turn leads to 80.
        JointArray const model = rrr ? JointArray{150, -40, 80} : JointArray{100, 150, -40, 80};
        Matrix44 const pose = PoseOf(*kin, model);
        JointArray user = User(*kin, model);
        // Standing at 0: the equivalent within half a turn.
        kin->joints[last] = 0.0F;
        kin->SetPosition(pose, user);
        EXPECT_NEAR(kin->joints[last], 80.0F, SCARA_JOINT_TOLERANCE);
        // Standing at 170 a step to 190 stays continuous instead of jumping to -170.
        JointArray further = model;
        further[last] = 190.0F;
        Matrix44 const beyond = PoseOf(*kin, further);
        // From 170, the value 190 is 20 degrees away and the equal angle -170 is 340 degrees away,
        // so the result may go past 180.
        kin->joints[last] = 170.0F;
        kin->SetPosition(beyond, user);
        EXPECT_NEAR(kin->joints[last], 190.0F, SCARA_JOINT_TOLERANCE);
    }
}

// Forward then inverse, seeded, in both elbow configurations, with offsets,
// directions, a turned tool and a linear track: the inverse gives the joints
// back (rotary joints up to full turns) from another reference position, and
// the stored pose is the target.
struct ScaraVariant {
    std::string name;
    std::function<std::unique_ptr<Scara>()> make;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it the struct would
// appear as raw bytes.
void PrintTo(ScaraVariant const& variant, std::ostream* os) { *os << variant.name; }

// Gives an arm settings that differ from the neutral ones, so a conversion, tool or track step
// that is left out in one direction breaks the round trip.
void Dress(Scara& kin)
{
    kin.brandTrafoJointOffsets = {5.0F, -30.0F, 90.0F, 45.0F, 0, 0, 0, 0, 0};
    kin.brandTrafoJointDirections = {-1.0F, 1.0F, -1.0F, -1.0F, 1, 1, 1, 1, 1};
    SetTcp(kin.tool, 10.0, 20.0, 30.0, {5.0F, -10.0F, 60.0F});
    LimitArray wide{};
    // Wide enough for every sampled joint after conversion, so a refusal in the round trip can
    // only come from the geometry.
    wide.fill({-1000.0F, 1000.0F});
    kin.SetMinMaxValues(wide);
    kin.cycleTimeMs = 4.0;
    kin.AddExternalAxis(TrackE1(-90, 25.0));
}

std::vector<ScaraVariant> const& ScaraVariants()
{
    // Built on the first call, so it is ready whenever the parameter generator asks for it.
    // Holding factories instead of arms gives each test its own instance.
    static std::vector<ScaraVariant> const variants{
        {"LRRR", [] { return std::make_unique<RobotKinematicSCARALRRR>(); }},
        {"LRRRFourthAxis",
         [] {
             auto kin = std::make_unique<RobotKinematicSCARALRRR>();
             kin->fourthAxis = true;
             kin->distz1 = 15.0F;
             kin->distz2 = -25.0F;
             kin->distz3 = 40.0F;
             return kin;
         }},
        {"RRLR", [] { return std::make_unique<RobotKinematicSCARARRLR>(); }},
        {"RRLRFourthAxis",
         [] {
             auto kin = std::make_unique<RobotKinematicSCARARRLR>();
             kin->fourthAxis = true;
             return kin;
         }},
        {"RRR",
         [] {
             auto kin = std::make_unique<RobotKinematicSCARARRR>();
             kin->h1 = 30.0F;
             kin->h2 = -10.0F;
             kin->h3 = 5.0F;
             return kin;
         }},
    };
    return variants;
}

// Runs once for each entry of ScaraVariants and builds its arm from the factory in the parameter.
class ScaraRoundTrip : public ::testing::TestWithParam<ScaraVariant> {};

TEST_P(ScaraRoundTrip, InverseGivesTheJointsOfTheForwardBack)
{
    std::unique_ptr<Scara> kin = GetParam().make();
    Dress(*kin);
    // Cloned after Dress so that it has the same offsets, tool and track. It computes the targets
    // while kin keeps standing at the reference position.
    std::unique_ptr<RobotKinematic> source = kin->clone();
    bool const rrr = kin->GetVariant() == Scara::Variant::RRR;
    std::size_t const elbow = rrr ? 1 : 2;
    // The value 99 matches no slot and means that there is no last rotary joint to sample or to
    // compare.
    std::size_t const last = rrr || kin->fourthAxis ? (rrr ? 2 : 3) : 99;
    // A fixed seed gives the same samples on each run, so the sample number in a failure message
    // can be found again.
    std::mt19937 rng(20260612);
    std::uniform_real_distribution<float> turn(-180.0F, 180.0F);
    // Keeps the elbow away from both ends of the reach. At 30 degrees the links of 120 and 100
    // span about 212.6, below the bound of 215, while a straight elbow would span 220 and be
    // refused.
    std::uniform_real_distribution<float> bend(30.0F, 165.0F);
    std::uniform_real_distribution<float> lift(-50.0F, 250.0F);
    std::uniform_real_distribution<float> track(-300.0F, 300.0F);
    auto const sample = [&](bool negativeElbow) {
        JointArray model{};
        // Slot 0 is the lift, except on RRR, where it is the first rotary joint and the elbow
        // moves up to slot 1.
        model[0] = rrr ? turn(rng) : lift(rng);
        model[rrr ? 0 : 1] = turn(rng);
        model[elbow] = negativeElbow ? -bend(rng) : bend(rng);
        if (last < 9) {
            model[last] = turn(rng);
        }
        model[6] = track(rng);
        return model;
    };

    for (int i = 0; i < 2000; ++i) {
        // Alternates the elbow side, so both solutions get 1000 samples and the flag has to change
        // between iterations.
        bool const negativeElbow = i % 2 == 0;
        // The elbow flag comes from the position the robot stands at.
        JointArray const standing = sample(negativeElbow);
        ASSERT_NO_THROW(kin->SetJoints(User(*kin, standing), true));
        ASSERT_EQ(kin->elbowFlag, negativeElbow);
        // Uses the same elbow side as the standing position. The pose alone fits both sides, and
        // SetPosition stays on the one it stands on.
        JointArray const wanted = sample(negativeElbow);
        JointArray user = User(*kin, wanted);
        source->SetJoints(user, false);
        Matrix44 const target = source->position;

        // SetPosition is handed the wanted joints, and slot 6 matters there: the pose cannot show
        // how much of the distance belongs to the track. The copy proves that the argument is not
        // overwritten.
        JointArray const request = user;
        ASSERT_EQ(KinematicErrorCode([&] { kin->SetPosition(target, user); }), 0) << "sample " << i;
        EXPECT_TRUE(user == request) << "SetPosition wrote its joints argument";
        ASSERT_EQ(kin->elbowFlag, negativeElbow) << "SetPosition changed the elbow flag";
        for (std::size_t j = 0; j < 9; ++j) {
            // The first rotary joint and the last one may differ by full turns. The elbow, lift
            // and track are compared directly, because for them another value is a wrong answer.
            bool const rotary = j == last || (rrr ? j == 0 : j == 1);
            float const error = rotary ? static_cast<float>(Wrap180(kin->joints[j] - wanted[j]))
                                       : kin->joints[j] - wanted[j];
            ASSERT_NEAR(error, 0.0F, SCARA_JOINT_TOLERANCE) << "joint " << j << " sample " << i;
            if (rotary) {
                // The chosen turn must lie within half a turn of the standing joint, which the
                // wrapped comparison above cannot show.
                ASSERT_LE(std::fabs(kin->joints[j] - standing[j]), 180.0F + SCARA_JOINT_TOLERANCE);
            }
        }
        ASSERT_TRUE(SamePose(kin->position, target, SCARA_LENGTH_TOLERANCE, SCARA_AXIS_TOLERANCE)) << "sample " << i;
    }
}

// The variant name becomes part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Scara, ScaraRoundTrip, ::testing::ValuesIn(ScaraVariants()),
                         [](::testing::TestParamInfo<ScaraVariant> const& info) { return info.param.name; });

// Empties the log before each test so that counted messages belong to that test.
class ScaraTestFixture : public ::testing::Test {
protected:
    void SetUp() override { TakeLogLines(); }

    // A downward flange pose with its point (without the fourth axis) at p.
    static Matrix44 Down(float x, float y, float z) { return Matrix44({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {x, y, z}); }
};

// The reach bound radius1 + radius2 - 5 holds exactly; a point on the first
// rotary axis cannot be folded to; SCARA-RRR works within 1 mm of its height.
TEST_F(ScaraTestFixture, ReachAndHeightBounds)
{
    struct Row {
        char const* what;
        Scara::Variant variant;
        Matrix44 flange;
        int code;
    };
    // RRR places its flange one link of 30 beyond the wrist, so the bound of 215 is met at 70 +
    // 215 + 30.
    Matrix44 const rrrOnHeight({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {70.0F + 215.0F + 30.0F, 0.0F, 200.0F});
    // Takes the matrix by value, so each row starts again from the unshifted pose.
    auto shifted = [](Matrix44 m, float dx, float dz) {
        m.SetTranslation(m(0, 3) + dx, m(1, 3), m(2, 3) + dz);
        return m;
    };
    // Links of 120 and 100 cannot fold closer than 20 to the first rotary axis, which is why a
    // point at 19 is refused. The height rows also move 1 back in x, so the height alone decides:
    // 0.99 passes and 1.01 does not.
    std::vector<Row> const rows{
        {"at the reach bound", Scara::Variant::LRRR, Down(70.0F + 215.0F, 0.0F, 300.0F), 0},
        {"0.01 beyond", Scara::Variant::LRRR, Down(70.0F + 215.01F, 0.0F, 300.0F), KIN_OUT_OF_REACH},
        {"on the axis", Scara::Variant::LRRR, Down(70.0F, 0.0F, 300.0F), KIN_OUT_OF_REACH},
        {"inside the fold", Scara::Variant::LRRR, Down(70.0F + 19.0F, 0.0F, 300.0F), KIN_OUT_OF_REACH},
        {"RRR at the bound", Scara::Variant::RRR, rrrOnHeight, 0},
        {"RRR 0.99 up", Scara::Variant::RRR, shifted(rrrOnHeight, -1.0F, 0.99F), 0},
        {"RRR 0.99 down", Scara::Variant::RRR, shifted(rrrOnHeight, -1.0F, -0.99F), 0},
        {"RRR 1.01 up", Scara::Variant::RRR, shifted(rrrOnHeight, -1.0F, 1.01F), KIN_OUT_OF_REACH},
        {"RRR beyond", Scara::Variant::RRR, shifted(rrrOnHeight, 0.01F, 0.0F), KIN_OUT_OF_REACH},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Scara> kin;
        if (row.variant == Scara::Variant::RRR) {
            kin = std::make_unique<RobotKinematicSCARARRR>();
        } else {
            kin = std::make_unique<RobotKinematicSCARALRRR>();
        }
        JointArray q{};
        // A code of 0 means that nothing was thrown.
        EXPECT_EQ(KinematicErrorCode([&] { kin->SetPosition(row.flange, q); }), row.code);
        if (row.code == 0 && row.variant == Scara::Variant::RRR) {
            // Solved as if it lay on the working height.
            EXPECT_NEAR(kin->position(2, 3), 200.0F, 1e-3F);
        }
    }
}

TEST_F(ScaraTestFixture, OutOfReachIsLoggedOnceUntilASuccess)
{
    RobotKinematicSCARALRRR kin;
    scaraFailures.Watch(kin);
    JointArray q{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(kin.SetPosition(Down(500.0F, 0.0F, 300.0F), q), OutOfReachException);
    }
    EXPECT_EQ(CountContaining(TakeLogLines(), "InvKin: OutofReach"), 1);
    // The reachable point of the worked example. Its success clears ikErrorLogged, and the next
    // refusal is logged again.
    kin.SetPosition(Down(272.404F, 42.635F, 300.0F), q);
    EXPECT_FALSE(kin.ikErrorLogged);
    EXPECT_THROW(kin.SetPosition(Down(500.0F, 0.0F, 300.0F), q), OutOfReachException);
    EXPECT_EQ(CountContaining(TakeLogLines(), "InvKin: OutofReach"), 1);
}

// A refused set-point changes nothing; without checkLimits SetJoints takes
// joints beyond the limits and outside the box.
TEST_F(ScaraTestFixture, RefusalsKeepTheStateAndUncheckedJointsPass)
{
    RobotKinematicSCARALRRR kin;
    scaraFailures.Watch(kin);
    kin.cycleTimeMs = 4.0;
    LimitArray limits{};
    // Limits are user values. With the offset of 90, A3 may move from -60 to 240 in model values,
    // so the start at -40 is allowed.
    limits.fill({-150.0F, 150.0F});
    kin.SetMinMaxValues(limits);
    kin.virtualBoxActive = true;
    kin.virtualBoxMin = {-1000.0F, -1000.0F, 0.0F};
    kin.virtualBoxMax = {1000.0F, 1000.0F, 400.0F};
    kin.SetJoints(User(kin, {100, 30, -40}), true);
    JointArray const joints = kin.joints;
    Matrix44 const pose = kin.position;

    JointArray q{};
    // Each call fails at a different check: the first on reach, the second on the box with z 500
    // above 400, the third on joint 1 with 170 above 150. None of them may leave a partly updated
    // state.
    EXPECT_THROW(kin.SetPosition(Down(500.0F, 0.0F, 300.0F), q), OutOfReachException);
    EXPECT_THROW(kin.SetPosition(Down(272.4F, 42.6F, 500.0F), q), VirtualBoxExceptionZPos);
    EXPECT_THROW(kin.SetJoints(User(kin, {100, 170, -40}), true), JointMaxException);
    EXPECT_TRUE(kin.joints == joints);
    // Tolerances of 0 demand the identical pose, not one computed again.
    EXPECT_TRUE(SamePose(kin.position, pose, 0.0F, 0.0F));
    EXPECT_TRUE(kin.elbowFlag);

    // The lift of 250 puts z at 200 + 250 = 450, above the box, and 170 exceeds the limit. The
    // positive elbow also shows that the flag is updated without checks.
    kin.SetJoints(User(kin, {250, 170, 40}), false);
    EXPECT_FLOAT_EQ(kin.joints[1], 170.0F);
    EXPECT_NEAR(kin.position(2, 3), 450.0F, 1e-3F);
    EXPECT_FALSE(kin.elbowFlag);
}

// After a reset to a position with the other elbow, a set-point at the
// arm's own pose keeps its joints.
TEST_F(ScaraTestFixture, TheElbowFollowsAResetPosition)
{
    RobotKinematicSCARALRRR kin;
    scaraFailures.Watch(kin);
    kin.cycleTimeMs = 4.0;
    kin.SetJoints(User(kin, {100, 30, -40}), true);
    ASSERT_TRUE(kin.elbowFlag);
    // A separate arm computes the pose, because PoseOf on kin would set its joints and elbow flag
    // and hide what the reset does.
    RobotKinematicSCARALRRR source;
    scaraFailures.Watch(source);
    Matrix44 const pose = PoseOf(source, {120, -20, 60});
    JointArray const other = User(kin, {120, -20, 60});
    // The reset replaces the joints while the flag still dates from the elbow at -40. SetPosition
    // has to read the side from the new joints, or it would solve for -60 instead of 60.
    kin.ResetLastJoints(other);
    JointArray request = other;
    kin.SetPosition(pose, request);
    EXPECT_NEAR(kin.joints[1], -20.0F, SCARA_JOINT_TOLERANCE);
    EXPECT_NEAR(kin.joints[2], 60.0F, SCARA_JOINT_TOLERANCE);
}

// --- Robot configuration file ---

class ScaraInitTest : public ::testing::Test {
protected:
    // Also called between the rows of a test, since the recorder is shared and would still hold
    // the previous reason.
    void SetUp() override
    {
        scaraFailures.Clear();
        TakeLogLines();
    }

    std::string Write(std::string const& body) const { return WriteRobotConfiguration(m_Dir.path() / "Scara.xml", body); }

    static std::string Lines(std::string const& kinematic, std::string const& limits, std::string const& manufacturer)
    {
        // The speed and acceleration lines are always present, so a reported failure comes from
        // one of the three lines passed in.
        return kinematic + "\n" + limits + "\n" + R"(<JointVelocities A1="30" A2="40"/><JointAccelerations A1="300"/>)" +
               "\n" + manufacturer + "\n";
    }

    TempDir m_Dir;
};

TEST_F(ScaraInitTest, ReadsItsLinesAndLogsTheBlock)
{
    RobotKinematicSCARALRRR kin;
    scaraFailures.Watch(kin);
    kin.Init("Scara", "Robots/Scara",
             Write(Lines(R"(<Kinematic Type="SCARA-LRRR" hbase="150" distx1="60" radius1="200" radius2="180" )"
                         R"(radius3="40" distz1="10" distz2="-5" distz3="3" FourthAxis="true"/>)",
                         R"(<SoftwareMinMax A1Min="0" A1Max="300" A2Min="-120" A2Max="120" A4Min="-170" A4Max="170"/>)",
                         R"(<ManufacturerJointConfig zOffset="2" A3Offset="45" A2Dir="-1"/>)")),
             0);
    EXPECT_FALSE(scaraFailures.Failed());
    // The fourth axis in the file raises the joint count from 3 to 4.
    EXPECT_EQ(kin.jointCount, 4);
    EXPECT_TRUE(kin.fourthAxis);
    EXPECT_FLOAT_EQ(kin.radius1, 200.0F);
    EXPECT_FLOAT_EQ(kin.distz3, 3.0F);
    EXPECT_FLOAT_EQ(kin.brandTrafoJointOffsets[2], 45.0F);
    EXPECT_FLOAT_EQ(kin.brandTrafoJointDirections[1], -1.0F);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[1], 40.0F);
    EXPECT_FLOAT_EQ(kin.maxJointVelocities[2], 20.0F); // preset
    LimitArray user{};
    kin.GetMinMaxValues(user);
    // The direction of -1 on A2 swaps the ends inside the kinematic; reading them back as user
    // values swaps them again.
    EXPECT_FLOAT_EQ(user[1][0], -120.0F);
    EXPECT_FLOAT_EQ(user[2][1], 150.0F); // preset
    std::vector<std::string> const info = TextsOf(TakeLogLines(), Logging::INFO);
    // Seven lines are one heading, the joint count, four joints and the lengths. The check must be
    // fatal because the lines below index into the vector.
    ASSERT_GE(info.size(), 7u);
    EXPECT_EQ(info[0], "ScaraLRRR Scara / Robots/Scara  - Kinematic Data: ");
    EXPECT_EQ(info[1], "Nr of joints: 4");
    EXPECT_EQ(info[2], "   Joint 1: Min 0.0 Max 300.0 MaxVel 30.0 JointOffset 0.0 JointDirection 1.0");
    EXPECT_EQ(info[6], "Kinematic length: hbase 150.0, distx1 60.0, radius1 200.0, radius2 180.0, radius3 40.0");
    EXPECT_EQ(info.back(), info[6]) << "no blank line after the block";

    RobotKinematicSCARARRR rrr;

    scaraFailures.Watch(rrr);
    rrr.Init("R", "T", Write(Lines(R"(<Kinematic h1="12" FourthAxis="true"/>)", "<SoftwareMinMax/>",
                                   "<ManufacturerJointConfig/>")),
             0);
    // RRR has no fourth axis, so the attribute in the file does not change its count.
    EXPECT_EQ(rrr.jointCount, 3);
    EXPECT_FLOAT_EQ(rrr.h1, 12.0F);
    EXPECT_EQ(TextsOf(TakeLogLines(), Logging::INFO)[0], "ScaraRRR R / T  - Kinematic Data: ");

    RobotKinematicSCARARRLR rrlr;

    scaraFailures.Watch(rrlr);
    rrlr.Init("R", "T", Write(Lines(R"(<Kinematic FourthAxis="false"/>)", "<SoftwareMinMax/>",
                                    "<ManufacturerJointConfig/>")),
              0);
    EXPECT_EQ(rrlr.jointCount, 3);
    // RRLR writes no heading line, so its block starts with the joint count.
    EXPECT_EQ(TextsOf(TakeLogLines(), Logging::INFO)[0], "Nr of joints: 3");
}

// Missing lines and unusable values are serious failures; a refused value is
// not taken over, and reading stops.
TEST_F(ScaraInitTest, BrokenFilesAreSeriousFailures)
{
    std::string const kinematic = R"(<Kinematic radius1="150"/>)";
    std::string const limits = R"(<SoftwareMinMax A1Min="-10"/>)";
    std::string const manufacturer = R"(<ManufacturerJointConfig A1Dir="-1"/>)";
    struct Row {
        std::string body;
        std::string reason;
        std::string fatal;
    };
    // Each row breaks one line and leaves the others usable. Missing lines have their own reason
    // numbers, whereas unusable values share one reason and are told apart by the log text, which
    // quotes the value, attribute and line.
    std::vector<Row> const rows{
        {Lines("", limits, manufacturer), "54 Robot Ini not complete",
         "RobotKinematicSCARARRLR: line Kinematic not found in robot ini file!"},
        {Lines(kinematic, "", manufacturer), "55 Robot Ini not complete",
         "RobotKinematicSCARARRLR: line SoftwareMinMax not found in robot ini file!"},
        {Lines(kinematic, limits, ""), "58 Robot Ini not complete",
         "RobotKinematicSCARARRLR: line ManufacturerJointConfig not found in robot ini file!"},
        {Lines(R"(<Kinematic radius1="150" radius2="-100"/>)", limits, manufacturer), RobotKinematic::INVALID_VALUE_REASON,
         R"(RobotKinematicSCARARRLR: value "-100" of radius2 in line Kinematic is not valid)"},
        {Lines(R"(<Kinematic radius1="150" hbase="nan"/>)", limits, manufacturer), RobotKinematic::INVALID_VALUE_REASON,
         R"(RobotKinematicSCARARRLR: value "nan" of hbase in line Kinematic is not valid)"},
        {Lines(kinematic, R"(<SoftwareMinMax A1Min="-10" A2Max="inf"/>)", manufacturer), RobotKinematic::INVALID_VALUE_REASON,
         R"(RobotKinematicSCARARRLR: value "inf" of A2Max in line SoftwareMinMax is not valid)"},
        {Lines(kinematic, limits, R"(<ManufacturerJointConfig A1Dir="-1" A3Dir="2"/>)"), RobotKinematic::INVALID_VALUE_REASON,
         R"(RobotKinematicSCARARRLR: value "2" of A3Dir in line ManufacturerJointConfig is not valid)"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.fatal);
        SetUp();
        RobotKinematicSCARARRLR kin;
        scaraFailures.Watch(kin);
        kin.Init("R", "T", Write(row.body), 0);
        EXPECT_TRUE(scaraFailures.Failed());
        EXPECT_EQ(scaraFailures.Last(), row.reason);
        std::vector<std::string> const fatal = TextsOf(TakeLogLines(), Logging::FATAL);
        ASSERT_FALSE(fatal.empty());
        // The first fatal message is the one that names the cause.
        EXPECT_EQ(fatal.front(), row.fatal);
        // Nothing invalid was taken over; the presets stand where reading stopped.
        EXPECT_FLOAT_EQ(kin.radius2, 100.0F);
        EXPECT_FLOAT_EQ(kin.hbase, 200.0F);
        EXPECT_EQ(kin.brandTrafoJointDirections[2], 1.0F);
        EXPECT_FLOAT_EQ(kin.brandTrafoJointOffsets[2], 90.0F);
        LimitArray user{};
        kin.GetMinMaxValues(user);
        EXPECT_FLOAT_EQ(user[1][1], 150.0F);
    }

    SetUp();
    RobotKinematicSCARALRRR kin;
    scaraFailures.Watch(kin);
    // A file that does not exist has its own reason, separate from an incomplete one.
    kin.Init("R", "T", (m_Dir.path() / "missing.xml").string(), 0);
    EXPECT_EQ(scaraFailures.Last(), "51 Robot Ini not found");
}

} // namespace

} // namespace
