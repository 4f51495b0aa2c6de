#pragma once

#include <array>
#include <memory>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicState.h"
#include "kinematics/PlaneArmSolver.h"
#include "kinematics/RobotKinematicPlaneArm.h"

namespace Corvane::Kinematic {

// Arm of four rotary joints ("ArticulatedArm4Axis", "QRBPendrel4"): J1 turns
// the arm about the base Z axis, J2 to J4 (shoulder, elbow, wrist pitch) have
// parallel axes perpendicular to the arm's vertical plane. The tool reaches
// any point within reach and any tilt of its approach direction within that
// plane, but no roll.
//
// Forward kinematics, in ordinary matrix algebra (left factor outermost):
//   arm    Trans(0, 0, lz0) RotZ(J1) Trans(0, 0, lz1) RotY(J2) Trans(0, 0, lz2)
//          RotY(J3) Trans(0, 0, lz3)   (its position is the wrist point)
//   wrist  RotY(J4) Trans(0, 0, lz4)
//   TCP  = arm wrist tcp
//
// The two configuration flags come from the last joint-space position
// (SetJoints), judged in the arm's own plane: with wristFront false the arm
// faces away from the target and reaches back over the base. A target's
// approach direction is projected into the vertical plane through the base
// axis and the target, with the roll the arm has there; the model stores that
// adapted pose.
class RobotKinematicArticulatedArm4Axis : public RobotKinematicPlaneArm {
public:
    // Lengths in mm.
    struct Geometry {
        float lz0;
        float lz1;
        float lz2;
        float lz3;
        float lz4;
        float center; // half width of the square around the base axis the wrist may not enter
        float ellbow; // the wrist stays this much short of full extension
    };

    RobotKinematicArticulatedArm4Axis();

    std::unique_ptr<RobotKinematic> clone() const override;

    void Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
              int velocitySetting) override;
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Refusals: the workspace box, centre singularity (21), out of reach (22,
    // also nearer the shoulder than the links fold), NaN and the joint
    // limits. Nothing is stored then.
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
    // J1..J4 of a TCP pose, each the 360-degree equivalent nearest to the last
    // accepted joint; no joint checks.
    void InverseKin(DataTypes::Matrix44 const& pose, JointArray& model);
    // Makes the orientation of a flange pose one the arm can take in its
    // present configuration.
    void LimitOrientation(DataTypes::Matrix44* flange) const;

    Geometry GetGeometry() const;

    // Pure formulas.

    // Frame at the wrist point of J1..J3.
    static DataTypes::Matrix44 ArmTransform(Geometry const& geometry, float j1, float j2, float j3);
    // Flange of model joints.
    static DataTypes::Matrix44 FlangeTransform(Geometry const& geometry, JointArray const& model);
    // J1..J3 (degrees) for a wrist point. KIN_CENTER_SINGULARITY inside the
    // centre square; KIN_OUT_OF_REACH beyond the reach or nearer than the
    // links fold.
    static KinematicState SolveArm(Geometry const& geometry, DataTypes::Vector3 const& wrist,
                                   PlaneArmSolver::Configuration const& configuration, std::array<double, 3>& out);
    // J1..J4 (degrees, not yet turned to the last joints) of a flange pose
    // and its wrist point.
    static KinematicState Solve(Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                PlaneArmSolver::Configuration const& configuration, std::array<double, 4>& out,
                                DataTypes::Vector3& wrist);
    // The approach direction projected into the vertical plane through the
    // base axis and the flange (near the axis: through the wrist point, or
    // the plane of the base angle J1, degrees); the Y axis the normal of that
    // plane as the arm faces it in the configuration (towards the wrist
    // point, or away from it with wristFront false).
    static DataTypes::Matrix44 LimitedOrientation(Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                                  bool wristFront, float baseAngle);
    // The configuration whose solution holds these model joints.
    static PlaneArmSolver::Configuration ConfigurationOf(Geometry const& geometry, JointArray const& model);
};

} // namespace Corvane::Kinematic
