#pragma once

#include <array>
#include <memory>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicState.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// Rotary delta robot ("Delta") with built-in geometry: three motors 120
// degrees apart about the Z axis swing upper arms in planes through the Z
// axis; lower arms with ball joints at both ends carry an effector that does
// not turn, so the flange keeps the identity orientation.
//
// Arm 0 lies in the X/Z plane on the +X side; arm i sees a point p after p
// is turned about Z by +120 i degrees. In arm 0's frame the motor axis runs
// parallel to Y through (baseRadius, 0, baseHeight), the elbow of joint
// angle t is at (baseRadius + L1 cos t, 0, baseHeight + L1 sin t) and the
// effector ball joint of a flange point p at (p.x + effectorRadius, p.y,
// p.z - effectorHeight); the lower arm between them has length L2.
//
// The forward kinematics is the closed-form intersection of the three
// spheres of radius L2 about the (shifted) elbows: of its two points the
// upper one, on the side of the working space. The inverse is closed-form
// per arm, each with two elbow positions; of the choices whose forward gives
// the point back the one nearest to the last accepted joints. Every position
// is checked against the linkage limit: a lower arm may tilt out of its arm's
// plane by at most maxLinkageAngle degrees.
class RobotKinematicDelta : public RobotKinematic {
public:
    // Lengths in mm, angles in degrees.
    struct Geometry {
        float baseHeight;
        float baseRadius;
        float upperArmLength;
        float lowerArmLength;
        float effectorRadius;
        float effectorHeight;
        float maxLinkageAngle;
        float reachMargin;
    };

    RobotKinematicDelta();

    std::unique_ptr<RobotKinematic> clone() const override;

    // Presets only: the geometry is built in and no file is read.
    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;
    // Refusals: NaN and joint limits, the workspace box (these two only with
    // checkLimits), arms that do not meet (TrilaterationException, 28) and the
    // linkage limit (12), whatever checkLimits says.
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Refusals: the workspace box, out of reach (22, naming the arm), NaN,
    // joint limits and the linkage limit. The orientation is the tool's: a
    // target is reached with its TCP at the requested point.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    // Flange pose of model joints (identity orientation); throws
    // TrilaterationException when the lower arms cannot meet.
    void ForwardKin(JointArray const& modelJoints, DataTypes::Matrix44& pose) const;
    // Residual of a flange point against joint angles: the root of the summed
    // squares of L2 - |lower arm| over the three arms; 0 on the solution.
    float Fitness(JointArray const& modelJoints, DataTypes::Vector3 const& p) const;
    // Model joints 0..2 of a flange point, the solution nearest to the last
    // accepted joints; throws OutOfReachException naming the first arm that
    // cannot reach it (no arm when no elbow choice gives the point back).
    void InverseKin(DataTypes::Vector3 const& flangePoint, JointArray& modelJoints) const;
    // Throws LinkageLimitedException naming the first arm (0, 1, 2) whose
    // lower arm tilts beyond maxLinkageAngle.
    void CheckLinkages(JointArray const& modelJoints, DataTypes::Vector3 const& flangePoint) const;

    Geometry GetGeometry() const;

    // --- Pure formulas ---

    // p turned about Z by +120 * arm degrees: p as arm `arm` sees it.
    static DataTypes::Vector3 InArmFrame(DataTypes::Vector3 const& p, int arm);
    // Elbow of joint angle t in arm 0's frame.
    static DataTypes::Vector3 Elbow(Geometry const& geometry, float angle);
    // Effector ball joint of a flange point given in arm 0's frame.
    static DataTypes::Vector3 BallJoint(Geometry const& geometry, DataTypes::Vector3 const& p);
    // Flange point of model joints 0..2; KIN_TRILATERATION when the spheres
    // about the elbows have no common point.
    static KinematicState SolveForward(Geometry const& geometry, JointArray const& modelJoints,
                                       DataTypes::Vector3& flangePoint);
    // The two joint angles of one arm that fit a point in that arm's frame,
    // in (-180, 180]: the elbow turned from the direction of the ball joint
    // towards smaller angles (outward) and towards larger ones. KIN_OUT_OF_REACH
    // when the ball joint is farther than L1 + L2 - reachMargin from the motor
    // axis or no elbow position fits (too close, or too far off the arm plane).
    static KinematicState ArmSolutions(Geometry const& geometry, DataTypes::Vector3 const& pInArmFrame,
                                       std::array<float, 2>& angles);
    // Joints 0..2 of a flange point: of the elbow choices whose forward
    // kinematics gives the point back (it is the upper point), the one nearest
    // to reference (the outward ones for entries that are not finite).
    // KIN_OUT_OF_REACH with failedArm naming the first arm that cannot reach
    // the point, or with failedArm -1 when no choice gives it back.
    static KinematicState SolveInverse(Geometry const& geometry, DataTypes::Vector3 const& flangePoint,
                                       JointArray const& reference, std::array<float, 3>& out, int& failedArm);
    // Tilt of arm `arm`'s lower arm out of its plane, degrees (0..90).
    static float LinkageTilt(Geometry const& geometry, JointArray const& modelJoints, DataTypes::Vector3 const& p,
                             int arm);

    float m_BaseHeight = 20.0F;
    float m_BaseRadius = 50.0F;
    float m_UpperArmLength = 140.0F;
    float m_LowerArmLength = 180.0F;
    float m_EffectorRadius = 30.0F;
    float m_EffectorHeight = 10.0F;
    float m_MaxLinkageAngle = 30.0F;
    float m_ReachMargin = 20.0F;

private:
    // [I | flange point] with the tool.
    DataTypes::Matrix44 TcpPose(DataTypes::Vector3 const& flangePoint);
};

} // namespace Corvane::Kinematic
