#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/Matrix44.h"
#include "kinematics/Angles.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicTestSupport.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

using namespace Corvane;
using namespace Corvane::Kinematic;
using Corvane::Test::CountContaining;
using Corvane::Test::KinematicErrorCode;
using Corvane::Test::SetTcp;
using Corvane::Test::TakeLogLines;
using Corvane::Test::TrackE1;
using Corvane::Test::Wrap180;
using DataTypes::Matrix44;
using DataTypes::Vector3;
using Arm6 = RobotKinematicArticulatedArm6Axis;

namespace {

constexpr double ARM6_DEG = 3.141592653589793 / 180.0;
constexpr float ARM6_JOINT_TOLERANCE = 0.01F;   // degrees
constexpr float ARM6_LENGTH_TOLERANCE = 0.01F;  // mm
constexpr float ARM6_AXIS_TOLERANCE = 2e-5F;    // rotation matrix elements

::testing::AssertionResult SameArm6Pose(Matrix44 const& actual, Matrix44 const& expected)
{
    return Corvane::Test::SamePose(actual, expected, ARM6_LENGTH_TOLERANCE, ARM6_AXIS_TOLERANCE);
}

::testing::AssertionResult SameArm6Joints(JointArray const& actual, JointArray const& expected)
{
    for (std::size_t j = 0; j < 9; ++j) {
        if (!(std::fabs(actual[j] - expected[j]) <= ARM6_JOINT_TOLERANCE)) {
            ::testing::AssertionResult failure = ::testing::AssertionFailure();
            failure << "joint " << j << ": " << actual[j] << " != " << expected[j] << " (";
            for (std::size_t k = 0; k < 9; ++k) {
                failure << actual[k] << (k < 8 ? " " : ") vs (");
            }
            for (std::size_t k = 0; k < 9; ++k) {
                failure << expected[k] << (k < 8 ? " " : ")");
            }
            return failure;
        }
    }
    return ::testing::AssertionSuccess();
}

Arm6::Configuration Flags(Arm6 const& arm) { return {arm.front, arm.elbowFlag, arm.wristFlip}; }

bool operator==(Arm6::Configuration const& a, Arm6::Configuration const& b)
{
    return a.front == b.front && a.elbowFlag == b.elbowFlag && a.wristFlip == b.wristFlip;
}

int Index(Arm6::Configuration const& c) { return (c.front ? 4 : 0) + (c.elbowFlag ? 2 : 0) + (c.wristFlip ? 1 : 0); }

// User limits of the presets.
Kinematic::LimitArray PresetUserLimits()
{
    Kinematic::LimitArray limits{};
    limits[0] = {-120.0F, 120.0F};
    limits[1] = {-180.0F, 100.0F};
    for (std::size_t j = 2; j < 6; ++j) {
        limits[j] = {-180.0F, 180.0F};
    }
    return limits;
}

// An arm as the robot master holds it after Init, set up in code.
struct Variant6 {
    std::string name;
    std::function<void(Arm6&)> setUp;
    // Range of E1 for the samples (a linear track when wider than zero).
    float trackRange = 0.0F;
};

void PrintTo(Variant6 const& variant, std::ostream* os) { *os << variant.name; }

Arm6 MakeArm6(Variant6 const& variant)
{
    Arm6 arm;
    arm.cycleTimeMs = 4.0;
    variant.setUp(arm);
    arm.SetMinMaxValues(PresetUserLimits());
    arm.joints.fill(0.0F);
    return arm;
}

std::vector<Variant6> const& Arm6Variants()
{
    static std::vector<Variant6> const variants{
        {"Presets", [](Arm6&) {}},
        {"OffsetsAndNegativeDirections",
         [](Arm6& arm) {
             // Model ranges reach beyond +-180: A1 -30..210, A2 -270..10, A3 -90..270, A4 0..360.
             arm.brandTrafoJointOffsets = {90.0F, -90.0F, 90.0F, 180.0F, 0.0F, -90.0F, 0.0F, 0.0F, 0.0F};
             arm.brandTrafoJointDirections = {-1.0F, 1.0F, -1.0F, -1.0F, -1.0F, 1.0F, 1.0F, 1.0F, 1.0F};
         }},
        {"ShoulderOffsetZOffsetToolAndTrack",
         [](Arm6& arm) {
             // The wrist can pass between the base axis and the shoulder axis.
             arm.lx1 = 250.0F;
             arm.lz3 = 30.0F;
             arm.lx4 = 60.0F;
             arm.lx6 = 95.0F;
             arm.singularityCenter = 80.0F;
             arm.zOffset = 42.5F;
             arm.brandTrafoJointOffsets = {15.0F, 0.0F, 90.0F, 0.0F, 0.0F, 30.0F, 0.0F, 0.0F, 0.0F};
             arm.brandTrafoJointDirections = {1.0F, -1.0F, 1.0F, 1.0F, 1.0F, -1.0F, 1.0F, 1.0F, 1.0F};
             SetTcp(arm.tool, 10.0, 20.0, 30.0, {10.0F, -20.0F, 150.0F});
             arm.AddExternalAxis(TrackE1(90, 55.0));
         },
         500.0F},
    };
    return variants;
}

// What the inverse must answer for the pose of model joints the arm was just set
// to, judged from the geometry of the arm itself; nothing while the pose lies
// too close to a boundary for the answer to be sure.
enum class Expect { ROUND_TRIP, CENTER, REACH, WRIST, UNSURE };

Expect Judge(Arm6 const& arm)
{
    Vector3 const w = arm.wristPoint;
    double const c = arm.singularityCenter;
    auto const near = [](double a, double b, double margin) { return std::fabs(a - b) < margin; };
    if (near(std::fabs(w.x), c, 0.5) || near(std::fabs(w.y), c, 0.5)) {
        return Expect::UNSURE;
    }
    if (std::fabs(w.x) < c && std::fabs(w.y) < c) {
        return Expect::CENTER;
    }
    double const a1 = arm.joints[0] * ARM6_DEG;
    double const sx = arm.lx1 * std::cos(a1) - w.x;
    double const sy = arm.lx1 * std::sin(a1) - w.y;
    double const sz = arm.lz0 + arm.lz1 - w.z;
    double const d = std::sqrt(sx * sx + sy * sy + sz * sz);
    double const reach = arm.lx2 + arm.lx3 + arm.lx4 - arm.singularityEllbow;
    if (near(d, reach, 0.5)) {
        return Expect::UNSURE;
    }
    if (d > reach) {
        return Expect::REACH;
    }
    double const sin5 = std::fabs(std::sin(arm.joints[4] * ARM6_DEG));
    double const wristLimit = std::tan(arm.singularityWrist * ARM6_DEG);
    if (near(sin5, wristLimit, 2e-3)) {
        return Expect::UNSURE;
    }
    if (sin5 < wristLimit) {
        return Expect::WRIST;
    }
    // Folded elbow: the solution is exact but badly conditioned.
    double const fold = Wrap180(arm.joints[2] - Arm6::ForearmAngle(arm.GetGeometry()) / ARM6_DEG);
    if (std::fabs(fold) > 178.0) {
        return Expect::UNSURE;
    }
    return Expect::ROUND_TRIP;
}

JointArray RandomUserJoints(std::mt19937& rng, float trackRange)
{
    auto const limits = PresetUserLimits();
    JointArray user{};
    for (std::size_t j = 0; j < 6; ++j) {
        user[j] = std::uniform_real_distribution<float>(limits[j][0], limits[j][1])(rng);
    }
    if (trackRange > 0.0F) {
        user[6] = std::uniform_real_distribution<float>(-trackRange, trackRange)(rng);
    }
    return user;
}

class Arm6RoundTrip : public ::testing::TestWithParam<Variant6> {
protected:
    void SetUp() override { TakeLogLines(); }
};

namespace {

// Forward then inverse: every joint set within the limits comes back, in all
// four arm configurations and both wrist flips, or is refused with the code of
// the singularity it lies in. Joint-space positions alone set the flags.
TEST_P(Arm6RoundTrip, ForwardThenInverseGivesTheJointsBack)
{
    Arm6 arm = MakeArm6(GetParam());
    std::mt19937 rng(20240611);
    std::array<int, 8> perConfiguration{};
    std::map<Expect, int> refused;
    int betweenAxisAndShoulder = 0;

    for (int i = 0; i < 20000; ++i) {
        JointArray const user = RandomUserJoints(rng, GetParam().trackRange);
        ASSERT_NO_THROW(arm.SetJoints(user, true));
        Matrix44 const pose = arm.position;
        Arm6::Configuration const flags = Flags(arm);
        Expect const expect = Judge(arm);
        if (expect == Expect::UNSURE) {
            continue;
        }
        JointArray const joints = arm.joints;
        JointArray request = user;
        int const code = KinematicErrorCode([&] { arm.SetPosition(pose, request); });
        EXPECT_TRUE(request == user) << "SetPosition wrote its joints argument";
        ASSERT_TRUE(Flags(arm) == flags) << "SetPosition changed the configuration flags";
        switch (expect) {
        case Expect::CENTER:
            ASSERT_EQ(code, KIN_CENTER_SINGULARITY);
            break;
        case Expect::REACH:
            ASSERT_EQ(code, KIN_OUT_OF_REACH);
            break;
        case Expect::WRIST:
            ASSERT_EQ(code, KIN_WRIST_SINGULARITY);
            break;
        default: {
            ASSERT_EQ(code, 0) << "sample " << i;
            JointArray back{};
            arm.GetJoints(back);
            ASSERT_TRUE(SameArm6Joints(back, user)) << "sample " << i << " front " << flags.front << " elbow "
                                                << flags.elbowFlag << " flip " << flags.wristFlip;
            ASSERT_TRUE(SameArm6Pose(arm.position, pose));
            ++perConfiguration[static_cast<std::size_t>(Index(flags))];
            Vector3 along = arm.wristPoint;
            along.RotateZDeg(-arm.joints[0]);
            betweenAxisAndShoulder += along.x > 0.0F && along.x < arm.lx1 ? 1 : 0;
            continue;
        }
        }
        ++refused[expect];
        // A refused position leaves everything as it was.
        ASSERT_TRUE(arm.joints == joints);
        ASSERT_TRUE(SameArm6Pose(arm.position, pose));
    }

    for (std::size_t c = 0; c < perConfiguration.size(); ++c) {
        EXPECT_GE(perConfiguration[c], 100) << "configuration " << c << " hardly sampled";
    }
    EXPECT_GT(refused[Expect::CENTER], 0);
    EXPECT_GT(refused[Expect::REACH], 0);
    EXPECT_GT(refused[Expect::WRIST], 0);
    if (GetParam().name == "ShoulderOffsetZOffsetToolAndTrack") {
        EXPECT_GE(betweenAxisAndShoulder, 100);
    }
}

// Inverse then forward: a pose solved in each of the eight configurations
// gives the pose back, and the solution is the one the flags name. Poses the
// other configuration cannot reach are refused, never solved wrongly.
TEST_P(Arm6RoundTrip, InverseThenForwardGivesThePoseBackInEveryConfiguration)
{
    Arm6 source = MakeArm6(GetParam());
    std::mt19937 rng(77);
    std::vector<std::pair<Matrix44, JointArray>> poses;
    std::array<JointArray, 8> setters{};
    std::array<bool, 8> haveSetter{};
    while (poses.size() < 300 || !std::all_of(haveSetter.begin(), haveSetter.end(), [](bool b) { return b; })) {
        JointArray const user = RandomUserJoints(rng, GetParam().trackRange);
        source.SetJoints(user, false);
        if (Judge(source) != Expect::ROUND_TRIP) {
            continue;
        }
        auto const c = static_cast<std::size_t>(Index(Flags(source)));
        if (!haveSetter[c]) {
            haveSetter[c] = true;
            setters[c] = user;
        }
        if (poses.size() < 300) {
            poses.emplace_back(source.position, user);
        }
    }

    for (std::size_t c = 0; c < 8; ++c) {
        Arm6 arm = MakeArm6(GetParam());
        arm.skipLimitChecks = true;
        arm.SetJoints(setters[c], false);
        Arm6::Configuration const flags = Flags(arm);
        ASSERT_EQ(static_cast<std::size_t>(Index(flags)), c);
        Arm6 check = arm;
        int solved = 0;
        for (auto const& [pose, user] : poses) {
            JointArray request = user;
            int const code = KinematicErrorCode([&] { arm.SetPosition(pose, request); });
            ASSERT_TRUE(Flags(arm) == flags);
            if (code != 0) {
                ASSERT_TRUE(code == KIN_OUT_OF_REACH || code == KIN_WRIST_SINGULARITY || code == KIN_JOINT_NAN)
                    << "code " << code;
                continue;
            }
            ++solved;
            ASSERT_TRUE(Arm6::ConfigurationOf(arm.GetGeometry(), arm.joints) == flags) << "configuration " << c;
            JointArray solution{};
            arm.GetJoints(solution);
            check.SetJoints(solution, false);
            ASSERT_TRUE(SameArm6Pose(check.position, pose)) << "configuration " << c;
        }
        EXPECT_GE(solved, 60) << "configuration " << c;
    }
}

// The robot master's reset takes over the actual joints without SetJoints: a
// set-point at the arm's own pose must then be solved in the configuration
// the arm stands in, whichever it stood in before. Each of the eight
// configurations is reset into from each of the seven others.
TEST_P(Arm6RoundTrip, AResetIntoAnotherConfigurationSolvesTheArmsOwnPose)
{
    Arm6 probe = MakeArm6(GetParam());
    std::mt19937 rng(4711);
    std::array<std::vector<JointArray>, 8> samples;
    auto const complete = [&] {
        return std::all_of(samples.begin(), samples.end(), [](auto const& s) { return s.size() >= 4; });
    };
    while (!complete()) {
        JointArray const user = RandomUserJoints(rng, GetParam().trackRange);
        probe.SetJoints(user, false);
        auto& bucket = samples[static_cast<std::size_t>(Index(Flags(probe)))];
        if (Judge(probe) == Expect::ROUND_TRIP && bucket.size() < 4) {
            bucket.push_back(user);
        }
    }
    for (std::size_t to = 0; to < 8; ++to) {
        for (std::size_t from = 0; from < 8; ++from) {
            if (from == to) {
                continue;
            }
            for (JointArray const& user : samples[to]) {
                probe.SetJoints(user, false);
                Matrix44 const pose = probe.position;
                Arm6 arm = MakeArm6(GetParam());
                arm.SetJoints(samples[from].front(), false);
                arm.ResetLastJoints(user);
                JointArray request = user;
                ASSERT_EQ(KinematicErrorCode([&] { arm.SetPosition(pose, request); }), 0)
                    << "configuration " << from << " reset into " << to;
                JointArray back{};
                arm.GetJoints(back);
                ASSERT_TRUE(SameArm6Joints(back, user)) << "configuration " << from << " reset into " << to;
            }
        }
    }
}

// The path route of the inverse answers as SetPosition does: from where the
// arm stands, for small steps (a path's next sample) and for jumps anywhere
// (refusals of every kind, other turns, other configurations), the same
// error code, joints, pose, configuration and logged state, and a refusal
// leaves the arm as it was. Near-stretched wrists under a tiny threshold
// take its general route and answer alike too.
TEST_P(Arm6RoundTrip, ThePathRouteAnswersAsSetPosition)
{
    Arm6 standing = MakeArm6(GetParam());
    std::mt19937 rng(1213);
    std::map<int, int> codes;
    auto const compare = [&](Arm6 const& start, Matrix44 const& pose, JointArray const& request, char const* what) {
        Arm6 general = start;
        Arm6 path = start;
        JointArray generalRequest = request;
        JointArray pathRequest = request;
        int const code = KinematicErrorCode([&] { general.SetPosition(pose, generalRequest); });
        ASSERT_EQ(KinematicErrorCode([&] { path.SetPositionOnPath(pose, pathRequest); }), code) << what;
        ++codes[code];
        ASSERT_TRUE(pathRequest == request) << what;
        ASSERT_TRUE(Flags(path) == Flags(general)) << what;
        ASSERT_EQ(path.ikErrorLogged, general.ikErrorLogged) << what;
        for (std::size_t j = 0; j < 9; ++j) {
            ASSERT_NEAR(path.joints[j], general.joints[j], 2e-3) << what << " joint " << j;
        }
        ASSERT_TRUE(SameArm6Pose(path.position, general.position)) << what;
        if (code == 0) {
            ASSERT_NEAR((path.wristPoint - general.wristPoint).Length(), 0.0, ARM6_LENGTH_TOLERANCE) << what;
            // From that solution back to where the arm stood: the walk's route,
            // which keeps the configuration the solution left, answers alike.
            Arm6 onPath = path;
            Arm6 along = path;
            JointArray onPathRequest = request;
            JointArray alongRequest = request;
            int const back = KinematicErrorCode([&] { onPath.SetPositionOnPath(start.position, onPathRequest); });
            ASSERT_EQ(KinematicErrorCode([&] { along.SetPositionAlongPath(start.position, alongRequest); }), back)
                << what;
            ASSERT_TRUE(Flags(along) == Flags(onPath)) << what;
            ASSERT_TRUE(along.joints == onPath.joints) << what;
            ASSERT_TRUE(SameArm6Pose(along.position, onPath.position)) << what;
        }
    };
    for (int i = 0; i < 4000; ++i) {
        JointArray const from = RandomUserJoints(rng, GetParam().trackRange);
        standing.SetJoints(from, false);
        JointArray to = from;
        bool const jump = i % 2 == 0;
        for (std::size_t j = 0; j < 6; ++j) {
            to[j] += std::uniform_real_distribution<float>(-3.0F, 3.0F)(rng);
        }
        if (jump) {
            to = RandomUserJoints(rng, GetParam().trackRange);
        }
        Arm6 probe = standing;
        probe.SetJoints(to, false);
        ASSERT_NO_FATAL_FAILURE(compare(standing, probe.position, to, jump ? "jump" : "step"));
    }
    EXPECT_GT(codes[0], 1000);
    for (int const refusal : {KIN_CENTER_SINGULARITY, KIN_OUT_OF_REACH, KIN_WRIST_SINGULARITY}) {
        EXPECT_GT(codes[refusal], 0) << "code " << refusal;
    }

    standing.singularityWrist = 1e-6F;
    for (float const a5 : {3e-5F, -3e-5F, 179.99997F}) {
        JointArray const stretched{10, -20, 30, 35, a5, 40};
        Arm6 probe = standing;
        probe.SetJoints(stretched, false);
        standing.SetJoints({10, -20, 30, 35, a5 < 90.0F ? 20.0F : 160.0F, 40}, false);
        ASSERT_NO_FATAL_FAILURE(compare(standing, probe.position, stretched, "stretched wrist"));
    }
}

// SetPosition answers as the forward transform of the solved arm joints
// would have it (InverseKin: A1..A3 solved, their arm transform, the wrist
// solved in its float rotation): the same refusals and configuration, the
// same wrist centre, and joints equal or one float step apart, from where
// the arm stands to small steps and to jumps anywhere.
TEST_P(Arm6RoundTrip, SetPositionAnswersAsTheArmTransformOfItsJoints)
{
    Arm6 standing = MakeArm6(GetParam());
    std::mt19937 rng(2612);
    int solved = 0;
    int equal = 0;
    for (int i = 0; i < 6000; ++i) {
        JointArray const from = RandomUserJoints(rng, GetParam().trackRange);
        JointArray to = from;
        for (std::size_t j = 0; j < 6; ++j) {
            to[j] += i % 2 == 0 ? std::uniform_real_distribution<float>(-3.0F, 3.0F)(rng)
                                : std::uniform_real_distribution<float>(-170.0F, 170.0F)(rng);
        }
        Arm6 probe = standing;
        probe.skipLimitChecks = true;
        probe.SetJoints(to, false);
        Matrix44 const pose = probe.position;
        standing.SetJoints(from, false);
        Arm6 fast = standing;
        Arm6 former = standing;
        JointArray request = to;
        int const code = KinematicErrorCode([&] { fast.SetPosition(pose, request); });
        JointArray model = former.joints;
        int const formerCode = KinematicErrorCode([&] {
            Matrix44 target = pose;
            former.SubtractLinearAxisPositionOffset(to, target);
            Vector3 t = target.GetTranslation();
            t.z += former.zOffset;
            target.SetTranslation(t);
            former.InverseKin(target, model);
            for (std::size_t j = 6; j < 9; ++j) {
                model[j] = to[j];
            }
            former.CheckJoints(model);
        });
        ASSERT_EQ(code, formerCode) << "sample " << i;
        ASSERT_TRUE(Flags(fast) == Flags(former)) << "sample " << i;
        if (code != 0) {
            continue;
        }
        ++solved;
        ASSERT_NEAR((fast.wristPoint - former.wristPoint).Length(), 0.0, 1e-3) << "sample " << i;
        bool same = true;
        for (std::size_t j = 0; j < 9; ++j) {
            ASSERT_LE(std::fabs(fast.joints[j] - model[j]), std::max(1.0F, std::fabs(model[j])) * FLT_EPSILON)
                << "sample " << i << " joint " << j;
            same = same && fast.joints[j] == model[j];
        }
        equal += same ? 1 : 0;
    }
    EXPECT_GT(solved, 1500);
    // Most answers are the former ones to the last bit.
    EXPECT_GT(equal, solved / 2);
}

INSTANTIATE_TEST_SUITE_P(Arm6, Arm6RoundTrip, ::testing::ValuesIn(Arm6Variants()),
                         [](::testing::TestParamInfo<Variant6> const& info) { return info.param.name; });

class Arm6Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        arm.cycleTimeMs = 4.0;
        arm.SetMinMaxValues(PresetUserLimits());
        arm.joints.fill(0.0F);
        TakeLogLines();
    }

    // A pose with the tool pointing straight down and its wrist centre at w.
    Matrix44 DownwardsWithWristAt(Vector3 const& w) const
    {
        Matrix44 pose;
        pose.SetRotationDeg(Matrix44::Y, 180.0);
        pose.SetTranslation(w.x, w.y, w.z - arm.lx6);
        return pose;
    }

    Arm6 arm;
    JointArray noExternal{};
};

// Flange poses worked out by hand for the preset geometry; the preset offset
// of 90 degrees on A3 makes user A3 = 0 a horizontal forearm.
TEST_F(Arm6Test, ForwardKinematicsOfThePresetGeometry)
{
    struct Row {
        JointArray user;
        Vector3 flange;
        Vector3 zAxis;
    };
    std::vector<Row> const rows{
        {{0, 0, -90, 0, 0, 0}, {-45.0F, 0.0F, 1028.45F}, {0, 0, 1}},  // upright
        {{0, 0, 0, 0, 0, 0}, {480.0F, 0.0F, 593.45F}, {1, 0, 0}},     // forearm horizontal
        {{90, 0, 0, 0, 0, 0}, {0.0F, 480.0F, 593.45F}, {0, 1, 0}},
        {{0, 0, 0, 0, 90, 0}, {400.0F, 0.0F, 513.45F}, {0, 0, -1}},
        {{0, 90, -90, 0, 0, 0}, {830.0F, 0.0F, 243.45F}, {1, 0, 0}},      // stretched forward
    };
    for (auto const& row : rows) {
        arm.SetJoints(row.user, false);
        Vector3 const t = arm.position.GetTranslation();
        EXPECT_NEAR(t.x, row.flange.x, ARM6_LENGTH_TOLERANCE) << row.user[0] << " " << row.user[1];
        EXPECT_NEAR(t.y, row.flange.y, ARM6_LENGTH_TOLERANCE);
        EXPECT_NEAR(t.z, row.flange.z, ARM6_LENGTH_TOLERANCE);
        EXPECT_NEAR(arm.position(0, 2), row.zAxis.x, ARM6_AXIS_TOLERANCE);
        EXPECT_NEAR(arm.position(1, 2), row.zAxis.y, ARM6_AXIS_TOLERANCE);
        EXPECT_NEAR(arm.position(2, 2), row.zAxis.z, ARM6_AXIS_TOLERANCE);
    }
}

// The tool acts in the flange frame, zOffset lowers the pose, a linear track
// carries the base; SetPosition undoes the three the same way.
TEST_F(Arm6Test, ToolZOffsetAndTrackEnterBothDirectionsAlike)
{
    arm.tool.tcp.SetTranslation(0.0F, 0.0F, 100.0F);
    arm.tool.tcpInverse = arm.tool.tcp.Inverse();
    arm.zOffset = 10.0F;
    arm.AddExternalAxis(TrackE1(0, 30.0));

    JointArray const user{0, 0, 0, 0, 30, 0, 250, 0, 0};
    arm.SetJoints(user, true);
    // Flange (480, 0, 593.45) turned down by A5 = 30: tool 100 mm along (cos 30, 0, -sin 30).
    Vector3 const t = arm.position.GetTranslation();
    EXPECT_NEAR(t.x, 400.0 + 180.0 * std::cos(30.0 * ARM6_DEG), ARM6_LENGTH_TOLERANCE);
    EXPECT_NEAR(t.y, 250.0, ARM6_LENGTH_TOLERANCE);
    EXPECT_NEAR(t.z, 593.45 - 180.0 * std::sin(30.0 * ARM6_DEG) - 10.0 + 30.0, ARM6_LENGTH_TOLERANCE);

    Matrix44 const pose = arm.position;
    arm.SetJoints({10, -20, 30, 40, 50, 60, 250, 0, 0}, true);
    JointArray request = user;
    arm.SetPosition(pose, request);
    JointArray back{};
    arm.GetJoints(back);
    EXPECT_TRUE(SameArm6Joints(back, user));
    EXPECT_TRUE(SameArm6Pose(arm.position, pose)) << "the requested pose is stored";
}

// The refusals of the inverse solution, with their codes; a refused position
// keeps joints, pose and configuration.
TEST_F(Arm6Test, SingularitiesAreRefusedWithTheirCodes)
{
    struct Row {
        char const* name;
        Vector3 wrist;
        int code;
    };
    double const shoulder = 122.15 + 76.3;
    std::vector<Row> const rows{
        {"inside the centre square", {99.0F, -99.0F, 500.0F}, KIN_CENTER_SINGULARITY},
        {"just outside the centre square", {101.0F, -99.0F, 500.0F}, 0},
        {"beyond the reach", {731.0F, 0.0F, static_cast<float>(shoulder)}, KIN_OUT_OF_REACH},
        {"just within the reach", {729.0F, 0.0F, static_cast<float>(shoulder)}, 0},
    };
    for (auto const& row : rows) {
        arm.SetJoints({5, 10, 20, 30, 40, 50}, false);
        JointArray const joints = arm.joints;
        Matrix44 const position = arm.position;
        Arm6::Configuration const flags = Flags(arm);
        EXPECT_EQ(KinematicErrorCode([&] { arm.SetPosition(DownwardsWithWristAt(row.wrist), noExternal); }), row.code)
            << row.name;
        if (row.code != 0) {
            EXPECT_TRUE(arm.joints == joints) << row.name;
            EXPECT_TRUE(SameArm6Pose(arm.position, position)) << row.name;
        }
        EXPECT_TRUE(Flags(arm) == flags) << row.name;
    }

    // Wrist: sin |A5| below tan 5 degrees, that is |A5| below about 5.02 degrees.
    for (float const a5 : {5.0F, -5.0F, 5.05F, -5.05F}) {
        arm.SetJoints({10, 0, 0, 20, a5, 30}, false);
        Matrix44 const pose = arm.position;
        int const expected = std::fabs(a5) < 5.02F ? KIN_WRIST_SINGULARITY : 0;
        EXPECT_EQ(KinematicErrorCode([&] { arm.SetPosition(pose, noExternal); }), expected) << "A5 " << a5;
    }
}

// A wrist centre closer to the shoulder than the arm can fold yields no joint
// values: it is out of reach, with its log line, not a NaN error.
TEST_F(Arm6Test, AWristCentreTheArmCannotFoldToIsOutOfReach)
{
    arm.lx1 = 250.0F;
    double const shoulder = 122.15 + 76.3;
    Vector3 const wrist{260.0F, 0.0F, static_cast<float>(shoulder + 10.0)};
    JointArray const joints = arm.joints;
    EXPECT_EQ(KinematicErrorCode([&] { arm.SetPosition(DownwardsWithWristAt(wrist), noExternal); }), KIN_OUT_OF_REACH);
    EXPECT_TRUE(arm.joints == joints);
    auto const lines = TakeLogLines();
    EXPECT_EQ(CountContaining(lines, "InvKin: OutofReach"), 1);
    EXPECT_EQ(CountContaining(lines, "NAN"), 0);
}

TEST_F(Arm6Test, InverseSolutionErrorsAreLoggedOnceUntilASuccess)
{
    arm.SetJoints({0, 0, 0, 0, 30, 0}, false);
    Matrix44 const far = DownwardsWithWristAt({900.0F, 0.0F, 300.0F});
    Matrix44 const near = DownwardsWithWristAt({500.0F, 0.0F, 300.0F});
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(arm.SetPosition(far, noExternal), OutOfReachException);
    }
    EXPECT_EQ(CountContaining(TakeLogLines(), "InvKin: OutofReach"), 1);

    arm.SetPosition(near, noExternal);
    EXPECT_THROW(arm.SetPosition(far, noExternal), OutOfReachException);
    EXPECT_EQ(CountContaining(TakeLogLines(), "InvKin: OutofReach"), 1);
}

// The wrist keeps the sign A5 had at the last joint-space position.
TEST_F(Arm6Test, WristFlipKeepsTheSignOfA5)
{
    arm.SetJoints({10, -10, 20, 30, 40, 50}, false);
    Matrix44 const target = arm.position;
    struct Row {
        JointArray setter;
        JointArray solution;
    };
    std::vector<Row> const rows{
        {{10, -10, 20, -140, -30, -120}, {10, -10, 20, -150, -40, -130}},
        {{10, -10, 20, 40, 30, 60}, {10, -10, 20, 30, 40, 50}},
    };
    for (auto const& row : rows) {
        arm.SetJoints(row.setter, false);
        arm.SetPosition(target, noExternal);
        JointArray solution{};
        arm.GetJoints(solution);
        EXPECT_TRUE(SameArm6Joints(solution, row.solution));
    }
}

// With the preset offset of A3 a user A3 above about 96 degrees lies beyond
// the folded elbow; a Cartesian set-point at the arm's own pose must neither
// flip the elbow nor turn the joint by a full turn.
TEST_F(Arm6Test, ASetPointAtTheArmsOwnPoseKeepsItsJointsAtLargeA3)
{
    for (float const a3 : {130.0F, 150.0F, 175.0F}) {
        for (float const a2 : {0.0F, 30.0F}) {
            JointArray const user{20, a2, a3, -30, 60, 45};
            arm.SetJoints(user, true);
            Matrix44 const pose = arm.position;
            JointArray request = user;
            ASSERT_EQ(KinematicErrorCode([&] { arm.SetPosition(pose, request); }), 0) << a2 << " " << a3;
            JointArray back{};
            arm.GetJoints(back);
            EXPECT_TRUE(SameArm6Joints(back, user)) << a2 << " " << a3;
        }
    }
}

// The inverse solves with the link lengths the arm has now, also after it
// has solved with others: both routes answer exactly as an arm that never
// had the old lengths.
TEST_F(Arm6Test, ChangedLinkLengthsTakeEffectOnTheNextSolve)
{
    struct Change {
        char const* name;
        float Arm6::*length;
        float value;
    };
    JointArray const from{20, 10, 30, -30, 60, 45};
    JointArray const to{25, 15, 25, -25, 55, 50};
    for (Change const& change : {Change{"lz3", &Arm6::lz3, 80.0F}, Change{"lx3", &Arm6::lx3, 330.0F},
                                 Change{"lx4", &Arm6::lx4, 70.0F}}) {
        for (bool const onPath : {false, true}) {
            Arm6 used = arm;
            used.SetJoints(from, false);
            Arm6 probe = arm;
            probe.SetJoints(to, false);
            JointArray request = to;
            ASSERT_EQ(KinematicErrorCode([&] { used.SetPosition(probe.position, request); }), 0) << change.name;

            Arm6 fresh = arm;
            used.*change.length = change.value;
            fresh.*change.length = change.value;
            probe.*change.length = change.value;
            probe.SetJoints(to, false);
            used.SetJoints(from, false);
            fresh.SetJoints(from, false);
            JointArray usedRequest = to;
            JointArray freshRequest = to;
            auto const solve = [&](Arm6& a, JointArray& r) {
                onPath ? a.SetPositionOnPath(probe.position, r) : a.SetPosition(probe.position, r);
            };
            ASSERT_EQ(KinematicErrorCode([&] { solve(fresh, freshRequest); }), 0) << change.name;
            ASSERT_EQ(KinematicErrorCode([&] { solve(used, usedRequest); }), 0) << change.name;
            EXPECT_TRUE(used.joints == fresh.joints) << change.name << (onPath ? " on path" : "");
            JointArray back{};
            used.GetJoints(back);
            EXPECT_TRUE(SameArm6Joints(back, to)) << change.name << (onPath ? " on path" : "");
        }
    }
}

// A robot at rest is set to the joints it stands at every cycle. Whatever
// happened since the last time (a solve to another pose, a changed link
// length or tool), the pose, wrist centre and configuration are those a fresh
// arm computes for the joints, to the last bit.
TEST_F(Arm6Test, SettingTheJointsAgainAnswersAsAFreshArm)
{
    struct Between {
        char const* name;
        std::function<void(Arm6&)> change;
    };
    JointArray const from{20, 10, 30, -30, 60, 45};
    JointArray const to{25, 15, 25, -25, 55, 50};
    std::vector<Between> between{
        {"nothing", [](Arm6&) {}},
        {"a solve",
         [&](Arm6& a) {
             Arm6 probe = arm;
             probe.SetJoints(to, false);
             JointArray request = to;
             ASSERT_EQ(KinematicErrorCode([&] { a.SetPosition(probe.position, request); }), 0);
         }},
        {"a path solve",
         [&](Arm6& a) {
             Arm6 probe = arm;
             probe.SetJoints(to, false);
             JointArray request = to;
             ASSERT_EQ(KinematicErrorCode([&] { a.SetPositionOnPath(probe.position, request); }), 0);
         }},
        {"the tool", [](Arm6& a) { SetTcp(a.tool, 10.0, -20.0, 30.0, {5.0F, 6.0F, 70.0F}); }},
    };
    for (float Arm6::*length : {&Arm6::lz0, &Arm6::lx1, &Arm6::lz1, &Arm6::lx2, &Arm6::lx3, &Arm6::lz3, &Arm6::lx4, &Arm6::lx6}) {
        between.push_back({"a link length", [length](Arm6& a) { a.*length += 7.0F; }});
    }
    for (Between const& step : between) {
        Arm6 used = arm;
        used.SetJoints(from, false);
        step.change(used);
        Arm6 fresh = used;
        fresh.joints.fill(0.0F);
        fresh.SetJoints(to, false);
        used.SetJoints(from, false);
        fresh.SetJoints(from, false);
        EXPECT_EQ(0, std::memcmp(used.position.Data(), fresh.position.Data(), 16 * sizeof(float))) << step.name;
        EXPECT_EQ(used.wristPoint.x, fresh.wristPoint.x) << step.name;
        EXPECT_EQ(used.wristPoint.y, fresh.wristPoint.y) << step.name;
        EXPECT_EQ(used.wristPoint.z, fresh.wristPoint.z) << step.name;
        EXPECT_TRUE(Flags(used) == Flags(fresh)) << step.name;
        EXPECT_TRUE(used.joints == fresh.joints) << step.name;
    }
}

// The path route's wrist takes up the rounding of A1..A3 to float: its
// A4..A6 are those of the pose seen from the rotation RotZ(A1) RotY(A2 + A3)
// of the joints it solved, worked out in double, to the last bits; in every
// configuration.
TEST_F(Arm6Test, ThePathRoutesWristTurnsFromTheStoredArmJoints)
{
    std::mt19937 rng(4711);
    double worst = 0.0;
    int solved = 0;
    for (int i = 0; i < 20000; ++i) {
        JointArray const from = RandomUserJoints(rng, 0.0F);
        Arm6 standing = arm;
        standing.SetJoints(from, false);
        JointArray to = from;
        for (std::size_t j = 0; j < 6; ++j) {
            to[j] += std::uniform_real_distribution<float>(-2.0F, 2.0F)(rng);
        }
        Arm6 probe = standing;
        probe.SetJoints(to, false);
        Arm6 path = standing;
        JointArray request = to;
        if (KinematicErrorCode([&] { path.SetPositionAlongPath(probe.position, request); }) != 0) {
            continue;
        }
        // A joint stored a turn away from its solution is rounded anew: the
        // wrist was solved from the solution.
        if (std::any_of(path.joints.begin(), path.joints.begin() + 3, [](float v) { return std::fabs(v) > 170.0F; })) {
            continue;
        }
        ++solved;
        Matrix44 const flange = path.tool.tcpInverse * probe.position;
        double const q1 = path.joints[0] * ARM6_DEG;
        double const theta = path.joints[1] * ARM6_DEG + path.joints[2] * ARM6_DEG;
        double const c1 = std::cos(q1);
        double const s1 = std::sin(q1);
        double const ct = std::cos(theta);
        double const st = std::sin(theta);
        double const axes[3][3] = {{c1 * ct, s1 * ct, -st}, {-s1, c1, 0.0}, {c1 * st, s1 * st, ct}};
        double r[3][3];
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                r[a][b] = axes[a][0] * flange(0, b) + axes[a][1] * flange(1, b) + axes[a][2] * flange(2, b);
            }
        }
        double const sign = path.wristFlip ? -1.0 : 1.0;
        double const a4 = std::atan2(sign * r[1][2], sign * r[0][2]);
        double const a5 = sign * std::atan2(std::hypot(r[0][2], r[1][2]), r[2][2]);
        double const m00 = std::cos(a4) * r[0][0] + std::sin(a4) * r[1][0];
        double const m10 = -std::sin(a4) * r[0][0] + std::cos(a4) * r[1][0];
        double const a6 = std::atan2(m10, std::cos(a5) * m00 - std::sin(a5) * r[2][0]);
        double const wrist[3] = {a4 / ARM6_DEG, a5 / ARM6_DEG, a6 / ARM6_DEG};
        for (std::size_t j = 3; j < 6; ++j) {
            double const expected = Arm6::NearestTurn(static_cast<float>(wrist[j - 3]), standing.joints[j]);
            double const error = std::fabs(path.joints[j] - expected) / std::max(1.0, std::fabs(expected));
            worst = std::max(worst, error);
        }
    }
    EXPECT_GT(solved, 5000);
    // A few units in the last place of a float.
    EXPECT_LT(worst, 4.0 * std::numeric_limits<float>::epsilon());
}

// What the issue list measured on the arm, one row each: after each case the
// arm must still refuse a step past a limit, and what it stores stays finite.
TEST_F(Arm6Test, BrokenInputNeverDisablesTheChecks)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        char const* name;
        std::function<int(Arm6&)> action; // the error code of the broken input, 0 when it is taken
    };
    std::vector<Row> const rows{
        {"NaN through an unchecked SetJoints",
         [&](Arm6& a) { return KinematicErrorCode([&] {
                           a.SetJoints({nan, 0, 0, 0, 30, 0}, false);
                       }); }},
        {"infinity through an unchecked SetJoints",
         [&](Arm6& a) {
             float const inf = std::numeric_limits<float>::infinity();
             return KinematicErrorCode([&] { a.SetJoints({inf, 0, 0, 0, 30, 0}, false); });
         }},
        {"NaN through ResetLastJoints",
         [&](Arm6& a) {
             a.ResetLastJoints({nan, 0, 0, 0, 30, 0});
             return 0;
         }},
        {"NaN pose through SetPosition",
         [&](Arm6& a) {
             Matrix44 pose = a.position;
             pose(0, 3) = nan;
             return KinematicErrorCode([&] { a.SetPosition(pose, noExternal); });
         }},
    };
    for (auto const& row : rows) {
        Arm6 a = arm;
        a.SetJoints({100, 0, 0, 0, 30, 0}, true);
        int const code = row.action(a);
        EXPECT_TRUE(code == 0 || code == KIN_JOINT_NAN) << row.name << ": code " << code;
        for (float const joint : a.joints) {
            EXPECT_TRUE(std::isfinite(joint)) << row.name;
        }
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_TRUE(std::isfinite(a.position(r, c))) << row.name;
            }
        }
        // A1 at 150 lies past its limit of 120.
        EXPECT_EQ(KinematicErrorCode([&] { a.SetJoints({150, 0, 0, 0, 30, 0}, true); }), KIN_JOINT_MAX) << row.name;
    }
}

// With a wrist threshold near 0 a set-point whose A5 is 0 (or 180) has no
// defined A4: A4 stays where it is and A6 takes the turn, and the pose is
// reached (the robot file refuses a threshold of 0 itself).
TEST_F(Arm6Test, AStretchedWristWithATinyThresholdKeepsA4AndReachesThePose)
{
    // sin A5 of a few 1e-7: above the threshold, too small to tell A4.
    arm.singularityWrist = 1e-6F;
    for (float const a5 : {3e-5F, -3e-5F, 179.99997F}) {
        for (float const a4 : {-70.0F, 0.0F, 35.0F}) {
            arm.SetJoints({10, -20, 30, a4, a5, 40}, false);
            Matrix44 const pose = arm.position;
            arm.SetJoints({10, -20, 30, a4, a5 < 90.0F ? 20.0F : 160.0F, 40}, false);
            ASSERT_EQ(KinematicErrorCode([&] { arm.SetPosition(pose, noExternal); }), 0) << a4 << " " << a5;
            EXPECT_TRUE(SameArm6Pose(arm.position, pose)) << a4 << " " << a5;
            JointArray solution{};
            arm.GetJoints(solution);
            EXPECT_NEAR(solution[3], a4, ARM6_JOINT_TOLERANCE) << a5;
            Arm6 check = arm;
            check.SetJoints(solution, false);
            EXPECT_TRUE(SameArm6Pose(check.position, pose)) << "the solution reaches the pose: " << a4 << " " << a5;
        }
    }
}

// A joint beyond +-180 degrees of the model stays on its own turn.
TEST(Arm6NearestTurn, PicksTheEquivalentWithinHalfATurn)
{
    EXPECT_FLOAT_EQ(Arm6::NearestTurn(-160.0F, 200.0F), 200.0F);
    EXPECT_FLOAT_EQ(Arm6::NearestTurn(170.0F, -175.0F), -190.0F);
    EXPECT_FLOAT_EQ(Arm6::NearestTurn(30.0F, 0.0F), 30.0F);
    EXPECT_FLOAT_EQ(Arm6::NearestTurn(30.0F, 720.0F), 750.0F);
}

// The wrist's arc tangent in degrees is the float of std::atan2's, bit for
// bit (the sign of a zero too): over random pairs of every sign, octant and
// spread of magnitudes, pairs whose angle lies next to the middle between
// two floats (where only the exact value decides, as along a path whose
// orientation comes from float angles), and the special arguments.
TEST(Arm6Angles, Atan2DegreesIsTheFloatOfStdAtan2)
{
    auto const bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    int compared = 0;
    auto const same = [&](double y, double x) {
        ++compared;
        float const expected = static_cast<float>(std::atan2(y, x) * Angles::RAD_TO_DEG);
        float const actual = Angles::Atan2Degrees(y, x);
        if (bits(actual) == bits(expected)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << std::hexfloat << "atan2(" << y << ", " << x << "): " << actual
                                             << " != " << expected;
    };
    std::mt19937_64 rng(56);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> exponent(-40.0, 40.0);
    for (int i = 0; i < 200000; ++i) {
        double const y = unit(rng) * (i % 3 == 0 ? std::pow(10.0, exponent(rng)) : 1.0);
        double const x = unit(rng) * (i % 3 == 1 ? std::pow(10.0, exponent(rng)) : 1.0);
        ASSERT_TRUE(same(y, x));
    }
    std::uniform_real_distribution<float> degrees(-180.0F, 180.0F);
    for (int i = 0; i < 50000; ++i) {
        // Half a float step above a float angle, and one double step beside.
        float const f = degrees(rng);
        double const middle = static_cast<double>(f) + (static_cast<double>(std::nextafter(f, 1000.0F)) - f) / 2.0;
        for (double const d : {middle, std::nextafter(middle, 0.0), std::nextafter(middle, 1000.0)}) {
            double const radians = d / Angles::RAD_TO_DEG;
            double const scale = i % 2 == 0 ? 1.0 : 0.37;
            ASSERT_TRUE(same(std::sin(radians) * scale, std::cos(radians) * scale));
        }
    }
    double const inf = std::numeric_limits<double>::infinity();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const denormal = std::numeric_limits<double>::denorm_min();
    double const special[] = {0.0, -0.0, 1.0, -1.0, 1e-300, -1e-300, 1e300, -1e300, denormal, -denormal,
                              DBL_MAX, -DBL_MAX, 1e-30, 1e30, 3e-31, 4e30, inf, -inf, nan};
    for (double const y : special) {
        for (double const x : special) {
            if (std::isnan(y) || std::isnan(x)) {
                EXPECT_TRUE(std::isnan(Angles::Atan2Degrees(y, x)));
            } else {
                EXPECT_TRUE(same(y, x));
            }
        }
    }
    EXPECT_EQ(compared, 200000 + 150000 + 18 * 18);
}

// The double arc tangent the arm's solution takes its base and shoulder
// angles from: within its stated error of std::atan2 in every octant and at
// every spread of magnitudes, with the sign of a zero kept, and std::atan2's
// own answer for the special arguments.
TEST(Arm6Angles, Atan2IsStdAtan2WithinItsError)
{
    std::mt19937_64 rng(80);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> exponent(-25.0, 25.0);
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i) {
        double const y = unit(rng) * (i % 3 == 0 ? std::pow(10.0, exponent(rng)) : 1.0);
        double const x = unit(rng) * (i % 3 == 1 ? std::pow(10.0, exponent(rng)) : 1.0);
        double const expected = std::atan2(y, x);
        double const actual = Angles::Atan2(y, x);
        ASSERT_EQ(std::signbit(actual), std::signbit(expected)) << std::hexfloat << y << ", " << x;
        worst = std::max(worst, std::fabs(actual - expected) / std::fabs(expected));
    }
    EXPECT_LT(worst, 1e-14);
    double const inf = std::numeric_limits<double>::infinity();
    double const special[] = {0.0, -0.0, 1.0, -1.0, 1e-300, -1e-300, 1e300, -1e300, inf, -inf};
    for (double const y : special) {
        for (double const x : special) {
            double const expected = std::atan2(y, x);
            double const actual = Angles::Atan2(y, x);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
                << std::hexfloat << y << ", " << x << ": " << actual << " != " << expected;
        }
    }
    EXPECT_TRUE(std::isnan(Angles::Atan2(std::numeric_limits<double>::quiet_NaN(), 1.0)));
}

TEST(Arm6Wrist, DifferentialCouplingRoundTrips)
{
    Arm6 arm;
    JointArray values{1, 2, 3, 4, 25, -10, 0, 0, 0};
    JointArray const original = values;
    arm.AdaptJointsToMotors(values);
    EXPECT_TRUE(values == original) << "no coupling without a differential wrist";

    arm.wristDifferential = true;
    arm.AdaptJointsToMotors(values);
    EXPECT_FLOAT_EQ(values[4], 35.0F);
    EXPECT_FLOAT_EQ(values[5], 15.0F);
    arm.AdaptMotorsToJoints(values);
    EXPECT_TRUE(values == original);
}

} // namespace

} // namespace
