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

// Arm of three rotary joints whose axes are all parallel to the base Y axis
// ("Cartesian3AxisPlane", "QRB3AxisPlane"). It works in the base X/Z plane:
// it places its wrist anywhere there within reach and tilts the tool within
// the plane, but cannot leave it.
//
// Forward kinematics, in ordinary matrix algebra (left factor outermost):
//   arm    Trans(0, 0, lz0 + lz1) RotY(J1) Trans(0, 0, lz2) RotY(J2) Trans(0, 0, lz3)
//          (its position is the wrist point)
//   wrist  RotY(J3) Trans(0, 0, lz4)
//   TCP  = arm wrist tcp
// All joints 0 stretch the arm up the Z axis; a positive angle turns the
// following links from +Z towards +X.
//
// The elbow flag comes from the last joint-space position (SetJoints); the
// side of the base axis a Cartesian target lies on decides whether the arm
// reaches it straight or mirrored, with the elbow kept above or below the
// line to the wrist as it was. A target's approach direction is projected
// into the X/Z plane; the requested pose is what the model stores.
class RobotKinematic3AxisPlane : public RobotKinematicPlaneArm {
public:
    // Lengths in mm.
    struct Geometry {
        float lz0;
        float lz1;
        float lz2;
        float lz3;
        float lz4;
        float center;          // half width of the square around the base axis the wrist may not enter
        float ellbow;          // the wrist stays this much short of full extension
        float wristToleranceY; // largest |y| of a wrist point that is solved
    };

    RobotKinematic3AxisPlane();

    std::unique_ptr<RobotKinematic> clone() const override;

    void Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
              int velocitySetting) override;
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Refusals: the workspace box, centre singularity (21), out of reach (22,
    // also for a wrist off the X/Z plane or nearer the shoulder than the
    // links fold), NaN and the joint limits. Nothing is stored then.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    // Reads the type's lines; the first problem is a serious failure and ends
    // the reading.
    void ReadIniFile(std::string const& robotIniPath);

    // Arm part of model joints; also stores wristPoint.
    void ForwardKinJ1toJ3(JointArray const& model, DataTypes::Matrix44& out);
    // Wrist part of model joints.
    void ForwardKinJ4toJ6(JointArray const& model, DataTypes::Matrix44& out) const;
    // Arm part, wrist part and the tool's tcp; no linear axes, no checks.
    void ForwardKin(JointArray const& model, DataTypes::Matrix44& out);
    // J1, J2 of a flange pose; stores wristPoint; logs once and throws on the
    // centre singularity and out of reach.
    void ComputeA1toA3(DataTypes::Matrix44 const& flange, JointArray& model);
    // J1..J3 of a TCP pose, each the 360-degree equivalent nearest to the last
    // accepted joint; writes nothing else, no joint checks.
    void InverseKin(DataTypes::Matrix44 const& pose, JointArray& model);
    // The orientation of a flange pose made one the arm can take: the
    // approach direction projected into the X/Z plane, the Y axis along +Y.
    void LimitOrientation(DataTypes::Matrix44* flange) const;

    Geometry GetGeometry() const;

    // Pure formulas.

    // Frame at the wrist point of J1, J2.
    static DataTypes::Matrix44 ArmTransform(Geometry const& geometry, float j1, float j2);
    // Flange of model joints.
    static DataTypes::Matrix44 FlangeTransform(Geometry const& geometry, JointArray const& model);
    // J1, J2 (degrees) for a wrist point. KIN_OUT_OF_REACH for |y| beyond the
    // tolerance, beyond the reach or nearer than the links fold;
    // KIN_CENTER_SINGULARITY inside the centre square.
    static KinematicState SolveArm(Geometry const& geometry, DataTypes::Vector3 const& wrist, bool elbowUp,
                                   std::array<double, 2>& out);
    // J1..J3 (degrees, not yet turned to the last joints) of a flange pose
    // and its wrist point.
    static KinematicState Solve(Geometry const& geometry, DataTypes::Matrix44 const& flange, bool elbowUp,
                                std::array<double, 3>& out, DataTypes::Vector3& wrist);
    static DataTypes::Matrix44 LimitedOrientation(DataTypes::Matrix44 const& flange);
    // The configuration whose solution holds these model joints.
    static PlaneArmSolver::Configuration ConfigurationOf(Geometry const& geometry, JointArray const& model);

    float wristToleranceY = 0.01F;
};

} // namespace Corvane::Kinematic
