#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicState.h"
#include "kinematics/PlaneArmSolver.h"
#include "kinematics/RobotKinematicPlaneArm.h"

namespace Corvane::Kinematic {

// Arm of five rotary joints ("ArticulatedArm5Axis", "QRBPendrel5"): J1 turns
// the arm about the base Z axis, J2 to J4 (shoulder, elbow, wrist pitch) have
// parallel axes perpendicular to the arm's vertical plane, J5 rolls the tool
// about its approach axis. The approach direction always lies in the arm's
// plane; a target whose approach leaves it is adapted, either by projecting
// the approach into the plane (standard) or by turning the whole target
// orientation about the base Z axis until it lies in the plane (type2, a
// one-dimensional search).
//
// Forward kinematics, in ordinary matrix algebra (left factor outermost):
//   arm    Trans(0, 0, lz0) RotZ(J1) Trans(0, 0, lz1) RotY(J2) Trans(0, 0, lz2)
//          RotY(J3) Trans(0, 0, lz3)   (its position is the wrist point)
//   wrist  Trans(0, -ly0, 0) RotY(J4) RotZ(J5') Trans(0, 0, lz4 + lz5)
//   TCP  = arm wrist tcp,  J5' = J5 - 180 with tcpXDirToFront, else J5.
// The sideways offset ly0 puts the wrist pitch axis beside the arm's plane;
// the inverse takes it into account (J1 and the wrist point), so a pose the
// arm can take is reached exactly.
//
// The configuration flags come from the last joint-space position, judged in
// the arm's own plane. The requested pose is what the model stores.
class RobotKinematicArticulatedArm5Axis : public RobotKinematicPlaneArm {
public:
    enum WristRedundancyHandling : std::int32_t {
        WRIST_STANDARD = 0,
        WRIST_TYPE2 = 1,
    };

    // type2State: what the last type2 target was.
    enum Type2State : std::int32_t {
        TYPE2_NOT_KNOWN = 0,
        TYPE2_UPRIGHT = 1, // its approach direction was vertical
        TYPE2_FREE = 2,
    };

    enum class Type2Event {
        JOINT_MOTION,   // SetJoints
        UPRIGHT_TARGET, // a type2 target with a vertical approach direction
        TILTED_TARGET,  // a type2 target with a tilted approach direction
    };

    // A row of the type2 state machine; refused: the target is refused and
    // the state kept.
    struct Type2Transition {
        std::int32_t from; // ANY_TYPE2_STATE for every state
        Type2Event event;
        std::int32_t to;
        bool refused;
    };
    static constexpr std::int32_t ANY_TYPE2_STATE = -1;

    // Lengths in mm.
    struct Geometry {
        float lz0;
        float lz1;
        float lz2;
        float lz3;
        float lz4;
        float lz5;
        float ly0;
        float center; // half width of the square around the base axis the wrist may not enter
        float ellbow; // the wrist stays this much short of full extension
        bool xDirToFront;
    };

    // Outcome of the type2 search: the turn about the base Z axis (radians),
    // the error left there (degrees) and the number of angles tried.
    struct TurnSearch {
        double angle;
        double errorDeg;
        int evaluations;
    };

    RobotKinematicArticulatedArm5Axis();

    std::unique_ptr<RobotKinematic> clone() const override;

    void Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
              int velocitySetting) override;
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Refusals: the workspace box, centre singularity (21), out of reach (22,
    // also nearer the shoulder than the links fold), NaN and the joint
    // limits; with type2 a tilted target after an upright one throws
    // std::runtime_error. Nothing is stored then, type2State included.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    void ReadIniFile(std::string const& robotIniPath);

    // Arm part of model joints; also stores wristPoint.
    void ForwardKinJ1toJ3(JointArray const& model, DataTypes::Matrix44& out);
    // Wrist part of model joints.
    void ForwardKinJ4toJ6(JointArray const& model, DataTypes::Matrix44& out) const;
    // Arm part, wrist part and the tool's tcp; no linear axes, no checks.
    void ForwardKin(JointArray const& model, DataTypes::Matrix44& out);
    // J1..J3 of a flange pose in the present configuration; logs once and
    // throws on the centre singularity and out of reach.
    void ComputeA1toA3(DataTypes::Matrix44 const& flange, JointArray& model);
    // J1..J5 of a TCP pose after the orientation limiting of the configured
    // handling, each the 360-degree equivalent nearest to the last accepted
    // joint; no joint checks. Type2 moves type2State.
    void InverseKin(DataTypes::Matrix44 const& pose, JointArray& model);
    // Flange pose of a TCP pose with the approach direction projected into
    // the arm's plane and the roll kept as far as it can be.
    DataTypes::Matrix44 LimitOrientationStandard(DataTypes::Matrix44 const& pose) const;
    // Flange pose of a TCP pose turned about the base Z axis until the
    // approach direction lies in the arm's plane; moves type2State and throws
    // std::runtime_error for a tilted target after an upright one.
    DataTypes::Matrix44 LimitOrientationType2(DataTypes::Matrix44 const& pose);
    // pose with its orientation turned about the base Z axis by angle
    // (radians).
    DataTypes::Matrix44 RotateFlangeZ(double angle, DataTypes::Matrix44 const& pose) const;
    // The search error (radians) of turning pose by angle.
    double GetErrorForAngle(double angle, DataTypes::Matrix44 const& pose) const;

    Geometry GetGeometry() const;

    // Pure formulas.

    // Frame at the wrist point (end of the arm links) of J1..J3.
    static DataTypes::Matrix44 ArmTransform(Geometry const& geometry, float j1, float j2, float j3);
    // Flange of model joints.
    static DataTypes::Matrix44 FlangeTransform(Geometry const& geometry, JointArray const& model);
    // J1..J3 (degrees) for the point on the wrist pitch axis behind the
    // flange. KIN_CENTER_SINGULARITY inside the centre square or nearer the
    // base axis than |ly0|; KIN_OUT_OF_REACH beyond the reach or nearer than
    // the links fold.
    static KinematicState SolveArm(Geometry const& geometry, DataTypes::Vector3 const& pitchPoint,
                                   PlaneArmSolver::Configuration const& configuration, std::array<double, 3>& out);
    // J1..J5 (degrees, not yet turned to the last joints) of a flange pose
    // whose approach lies in the arm's plane, and the pitch point.
    static KinematicState Solve(Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                PlaneArmSolver::Configuration const& configuration, std::array<double, 5>& out,
                                DataTypes::Vector3& pitchPoint);
    // The plane of the arm that holds the flange: of the two vertical planes
    // through the flange position at ly0 beside the base axis (facing towards
    // or away from it), the one whose pitch point, once the approach is
    // projected into it, lies on the configuration's side, and of those the
    // one nearer the approach. Nothing when the flange is nearer the base axis
    // than |ly0|. With the flange near the base axis, where the planes
    // through it are ill-conditioned, the planes through the pitch point
    // behind it take their place, and with that near the axis as well the
    // plane of the base angle baseAngle (J1, degrees) the arm stands at.
    static std::optional<PlaneArmSolver::ArmPlane>
    FlangePlane(Geometry const& geometry, DataTypes::Matrix44 const& flange, bool wristFront, float baseAngle = 0.0F);
    static DataTypes::Matrix44 LimitedStandard(Geometry const& geometry, DataTypes::Matrix44 const& tcpInverse,
                                               DataTypes::Matrix44 const& pose, bool wristFront,
                                               float baseAngle = 0.0F);
    // Orientation of pose (normalised) turned about the base Z axis by angle
    // (radians), position kept.
    static DataTypes::Matrix44 TurnedAboutBaseZ(DataTypes::Matrix44 const& pose, double angle);
    // Angle (radians, 0..pi/2) between the horizontal part of the flange's
    // approach direction and the arm's front, after turning pose by angle;
    // 0 when the approach lies in the arm's plane (pointing out or in).
    static double TurnError(Geometry const& geometry, DataTypes::Matrix44 const& tcpInverse, bool wristFront,
                            double angle, DataTypes::Matrix44 const& pose, float baseAngle = 0.0F);
    // The type2 search: from 0 in steps of 10 degrees, halved and reversed
    // whenever the error stops falling; at most 101 angles, ending early once
    // the error is 0.005 degrees or less.
    static TurnSearch SearchTurn(Geometry const& geometry, DataTypes::Matrix44 const& tcpInverse, bool wristFront,
                                 DataTypes::Matrix44 const& pose, float baseAngle = 0.0F);
    static Type2Transition NextType2State(std::int32_t state, Type2Event event);
    // The configuration whose solution holds these model joints.
    static PlaneArmSolver::Configuration ConfigurationOf(Geometry const& geometry, JointArray const& model);

    WristRedundancyHandling wristRedundancyHandling = WRIST_STANDARD;
    std::int32_t type2State = TYPE2_NOT_KNOWN;
    float lz5 = 80.0F;
    float ly0 = 0.0F;
};

} // namespace Corvane::Kinematic
