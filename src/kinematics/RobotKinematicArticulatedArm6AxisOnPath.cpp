// The six-axis arm's inverse kinematics for the samples of a path: the same
// solution as SetPosition, with about half the trigonometric functions.
#include <algorithm>
#include <cmath>

#include "kinematics/Angles.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

namespace Corvane::Kinematic {

namespace {

// Below this length of the wrist's tilt vector SolveWrist keeps A4 where it
// stands; that rare case takes the general route.
constexpr double ON_PATH_DEGENERATE_WRIST = 1e-6;

} // namespace

// g++ 12 at -O3: its basic-block vectorizer lost the rounding to float of the
// stored arm rotation in SolveOnPath, so the wrist was solved in the exact
// rotation (joints a few float steps from the forward transform's, and an arm
// jogged to rest crept on by the last bit). It stays off for that function;
// RobotKinematicArticulatedArm6AxisOptimizedTest fails without that (still
// on g++ 12.2, in about one pose of four). Keeping it off costs nothing: the
// vectorised build is no faster.
#if defined(__GNUC__) && !defined(__clang__)
#define CORVANE_KEEP_FLOAT_ROUNDING __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define CORVANE_KEEP_FLOAT_ROUNDING
#endif

void RobotKinematicArticulatedArm6Axis::SetPositionOnPath(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    // The general check (which logs and throws) only for a pose that fails it.
    CheckFinite(pose);
    CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    TakeConfigurationOfJoints();
    SolveOnPath(pose, userJoints);
}

void RobotKinematicArticulatedArm6Axis::SetPositionAlongPath(DataTypes::Matrix44 const& pose, JointArray& userJoints)
{
    CheckFinite(pose);
    CheckVirtualBox(pose.GetTranslation(), position.GetTranslation());
    SolveOnPath(pose, userJoints);
}

CORVANE_KEEP_FLOAT_ROUNDING void RobotKinematicArticulatedArm6Axis::SolveOnPath(DataTypes::Matrix44 const& pose,
                                                                                JointArray& userJoints,
                                                                                ArmRotation rotation)
{
    DataTypes::Matrix44 target = pose;
    SubtractLinearAxisPositionOffset(userJoints, target);
    // Adding a zero offset changes nothing but a negative zero.
    if (zOffset != 0.0F || std::signbit(target.Data()[11])) {
        DataTypes::Vector3 t = target.GetTranslation();
        t.z += zOffset;
        target.SetTranslation(t);
    }
    DataTypes::Matrix44 const flange = tool.tcpInverse * target;

    JointArray solved = joints;
    ArmOnPath arm;
    ComputeA1toA3OnPath(flange, arm);
    std::copy_n(arm.joints.begin(), 3, solved.begin());

    // The arm's rotation RotZ(A1) RotY(A2 + A3) as ArmTransform builds it,
    // its axes as columns.
    double const c1 = arm.c1;
    double const s1 = arm.s1;
    double const ct = arm.ct;
    double const st = arm.st;
    // As stored: rounded to float as ArmTransform stores them, so the wrist
    // takes up the rounding of the arm's rotation as the forward transform has it.
    bool const asStored = rotation == ArmRotation::AsStored;
    auto const f32 = [asStored](double v) { return asStored ? static_cast<double>(static_cast<float>(v)) : v; };
    double const axes[3][3] = {
        {f32(c1 * ct), f32(s1 * ct), f32(-st)}, {f32(-s1), f32(c1), 0.0}, {f32(c1 * st), f32(s1 * st), f32(ct)}};
    float const* f = flange.Data();
    // Where the forward transform of the stored arm joints puts the wrist
    // centre; its reach also gives the configuration of these joints.
    wristPoint = {static_cast<float>(c1 * arm.reach), static_cast<float>(s1 * arm.reach),
                  static_cast<float>(arm.height)};
    m_Reach = arm.reach;

    // Rotation left to the wrist: R = A^-1 F, row i the arm's axis i.
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = axes[i][0] * f[j] + axes[i][1] * f[4 + j] + axes[i][2] * f[8 + j];
        }
    }
    double const s = std::sqrt(r[0][2] * r[0][2] + r[1][2] * r[1][2]);
    if (!(m_TanWristOf == singularityWrist)) {
        m_TanWrist = std::tan(singularityWrist * Angles::DEG_TO_RAD);
        m_TanWristOf = singularityWrist;
    }
    if (s < m_TanWrist || s < ON_PATH_DEGENERATE_WRIST) {
        // The refusal (logged once) or the stretched wrist: the general route.
        DataTypes::Matrix44 const arm(
            {static_cast<float>(axes[0][0]), static_cast<float>(axes[0][1]), static_cast<float>(axes[0][2])},
            {static_cast<float>(axes[1][0]), static_cast<float>(axes[1][1]), static_cast<float>(axes[1][2])},
            {static_cast<float>(axes[2][0]), static_cast<float>(axes[2][1]), static_cast<float>(axes[2][2])},
            wristPoint);
        ComputeA4toA6(flange, arm, solved);
    } else {
        // R = RotZ(A4) RotY(A5) RotZ(A6); the sines and cosines of A4 and A5
        // are those of the third column: c4 s5 = r02, s4 s5 = r12, c5 = r22
        // (times the column's length `tilt`), with s = |s5| tilt. A6 is what is
        // left after A4 and A5, atan2(m10, c5 m00 - s5 r20) with
        // m00 = c4 r00 + s4 r10 and m10 = c4 r10 - s4 r00. An arc tangent takes
        // its sides at any positive scale: each here is taken at one (A4's and
        // m's at s, A6's at s tilt), so that no division stands between the
        // rotation and the three arc tangents, and A6 waits for one root.
        double const sign = wristFlip ? -1.0 : 1.0;
        double const x4 = sign * r[0][2];
        double const y4 = sign * r[1][2];
        double const s2 = r[0][2] * r[0][2] + r[1][2] * r[1][2];
        double const tilt = std::sqrt(s2 + r[2][2] * r[2][2]);
        double const m00 = x4 * r[0][0] + y4 * r[1][0];
        double const m10 = -y4 * r[0][0] + x4 * r[1][0];
        solved[3] = Angles::Atan2Degrees(y4, x4);
        solved[4] = Angles::Atan2Degrees(sign * s, r[2][2]);
        solved[5] = Angles::Atan2Degrees(tilt * m10, r[2][2] * m00 - sign * s2 * r[2][0]);
    }

    JointArray model = joints;
    // The joints turn no more than half a turn from where they stand.
    for (std::size_t j = 0; j < 6; ++j) {
        model[j] = NearestTurn(solved[j], joints[j]);
    }
    for (std::size_t j = 6; j < 9; ++j) {
        model[j] = userJoints[j];
    }
    // A full turn of A2 or A3 leaves the wrist centre where it is: the reach
    // is that of the joints to be stored, and the next solve takes their
    // configuration from it.
    m_ReachOf = ReachKey(model[1], model[2]);
    CheckJoints(model);

    position = pose;
    StoreJoints(model);
    ikErrorLogged = false;
}

} // namespace Corvane::Kinematic
