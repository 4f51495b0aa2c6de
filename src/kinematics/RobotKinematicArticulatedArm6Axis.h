#pragma once

#include <array>
#include <limits>
#include <memory>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/Angles.h"
#include "kinematics/KinematicState.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// Six-joint articulated arm with a spherical Z-Y-Z wrist ("ArticulatedArm6Axis",
// "StandardSixAxisPlus").
//
// Forward kinematics, in ordinary matrix algebra (left factor outermost):
//   arm   A(q) = RotZ(q1) Trans(lx1, 0, lz0 + lz1) RotY(q2) Trans(0, 0, lx2)
//                RotY(q3) Trans(-lz3, 0, lx3 + lx4)
//   wrist W(q) = RotZ(q4) RotY(q5) RotZ(q6) Trans(0, 0, lx6)
//   TCP        = A W tcp, lowered by zOffset, plus the linear-axis displacement.
//
// One pose has up to eight solutions. The configuration flags (front,
// elbowFlag, wristFlip) pick one of them; they are taken from the joints the
// arm stands at (after SetJoints, a reset or an earlier set-point) so that
// Cartesian motion keeps the arm's configuration. Of the 360-degree equivalents of each solved joint the one
// nearest to the last accepted joint value is returned, so a Cartesian
// set-point at the arm's own pose gives its joints back.
//
// All joint values of the formulas are model joint values in degrees.
class RobotKinematicArticulatedArm6Axis : public RobotKinematic {
public:
    // Link lengths in mm.
    struct Geometry {
        float lz0;
        float lx1;
        float lz1;
        float lx2;
        float lx3;
        float lz3;
        float lx4;
        float lx6;
    };

    // Which of the solutions of a pose the inverse kinematics returns.
    struct Configuration {
        bool front;
        bool elbowFlag;
        bool wristFlip;
    };

    RobotKinematicArticulatedArm6Axis();

    std::unique_ptr<RobotKinematic> clone() const override;

    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // The configuration is taken from the joints the arm stands at. Refusals:
    // a non-finite pose (50), the workspace box, centre singularity (21), out
    // of reach (22, also a centre the elbow cannot fold to), wrist singularity
    // (23), NaN and the joint limits. Nothing is stored then.
    void SetPosition(DataTypes::Matrix44 const& pose, JointArray& userJoints) override;
    // SetPosition with the arm's rotation built from the solved angles and
    // the wrist's sines and cosines taken from its rotation matrix, not from
    // trigonometric functions of its angles; refusals and logging as there.
    void SetPositionOnPath(DataTypes::Matrix44 const& pose, JointArray& userJoints) override;
    // SetPositionOnPath in the configuration (front, elbowFlag, wristFlip)
    // the last solution or SetJoints left. A solution keeps the
    // configuration it was solved in: the two differ only where a joint
    // stands exactly on the border between two configurations.
    void SetPositionAlongPath(DataTypes::Matrix44 const& pose, JointArray& userJoints) override;

    // Reads the type's lines of the robot configuration file; the first
    // problem is a serious failure and ends the reading. Values the model
    // cannot work with are refused as INVALID_VALUE_REASON and not taken: a
    // non-finite number, an upper arm or forearm (lx3 + lx4) not longer than
    // 0, a JointDirection other than +1 or -1, a wrist threshold not above 0.
    void ReadIniFile(std::string const& robotIniPath);

    // Arm part of the model joints; also stores wristPoint.
    void ForwardKinJ1toJ3(JointArray const& model, DataTypes::Matrix44& out);
    // Wrist part of the model joints.
    void ForwardKinJ4toJ6(JointArray const& model, DataTypes::Matrix44& out) const;
    // Arm part, wrist part and the tool's tcp; no zOffset, no linear axes, no checks.
    void ForwardKin(JointArray const& model, DataTypes::Matrix44& out);
    // A1..A3 of a flange pose in the present configuration; logs once and
    // throws on the centre singularity and out of reach.
    void ComputeA1toA3(DataTypes::Matrix44 const& flange, JointArray& out);
    // A4..A6 of a flange pose given the arm part of the solved A1..A3; logs
    // once and throws on the wrist singularity.
    void ComputeA4toA6(DataTypes::Matrix44 const& flange, DataTypes::Matrix44 const& arm, JointArray& out);
    // Joints 0..5 of a TCP pose given in the kinematic base (no zOffset, no
    // linear axes), each the 360-degree equivalent nearest to the last
    // accepted joint; no joint checks.
    void InverseKin(DataTypes::Matrix44 const& pose, JointArray& out);

    // Differential wrist coupling (identity otherwise): motor 5 = A5 - A6,
    // motor 6 = A5 + A6, and its exact inverse.
    void AdaptJointsToMotors(JointArray& values) const;
    void AdaptMotorsToJoints(JointArray& values) const;

    Geometry GetGeometry() const;

    // Pure formulas.

    // Arm part A(q1, q2, q3).
    static DataTypes::Matrix44 ArmTransform(Geometry const& geometry, float a1, float a2, float a3);
    // Wrist part W(q4, q5, q6).
    static DataTypes::Matrix44 WristTransform(Geometry const& geometry, float a4, float a5, float a6);
    // Angle of the elbow offset seen from the elbow axis, atan(lz3 / (lx3 + lx4)), radians.
    static double ForearmAngle(Geometry const& geometry);
    // Configuration whose solution holds these model joints: front when the
    // wrist centre lies in front of the base axis along the arm's own
    // direction; the elbow branch from A3 relative to the forearm angle; the
    // wrist flip from A5 wrapped to (-180, 180].
    static Configuration ConfigurationOf(Geometry const& geometry, JointArray const& model);
    // A1..A3 (degrees) for a wrist centre in the kinematic base. Returns
    // KIN_CENTER_SINGULARITY when the centre lies within the square of half
    // width singularityCenter around the base axis, KIN_OUT_OF_REACH when it
    // is farther than lx2 + lx3 + lx4 - singularityEllbow from the shoulder,
    // or nearer than the elbow folds (no triangle of upper arm and forearm),
    // else KIN_OK.
    static KinematicState SolveArm(Geometry const& geometry, DataTypes::Vector3 const& wristCentre, bool front,
                                   bool elbowFlag, float singularityCenter, float singularityEllbow,
                                   std::array<float, 3>& out);
    // A4..A6 (degrees) of the wrist rotation R = A^-1 F; the sign of A5 is
    // negative or zero with wristFlip, positive or zero without. Returns
    // KIN_WRIST_SINGULARITY when sin |A5| is below tan(singularityWrist).
    // Where A5 is so near 0 (or 180) that A4 is undefined, A4 keeps
    // referenceA4 (model degrees) and A6 takes the whole turn about the axis.
    static KinematicState SolveWrist(DataTypes::Matrix44 const& flange, DataTypes::Matrix44 const& arm,
                                     bool wristFlip, float singularityWrist, std::array<float, 3>& out,
                                     float referenceA4 = 0.0F);
    // SolveWrist with tan(singularityWrist) given.
    static KinematicState SolveWristTan(DataTypes::Matrix44 const& flange, DataTypes::Matrix44 const& arm,
                                     bool wristFlip, double tanWrist, std::array<float, 3>& out, float referenceA4);
    // The angle plus a multiple of 360 that lies within 180 of reference.
    static float NearestTurn(float angle, float reference)
    {
        // Without the division where the angle already lies within half a
        // turn of the reference (the usual case): the same value.
        double const d = static_cast<double>(angle) - reference;
        if (d > -180.0 && d <= 180.0) {
            return static_cast<float>(reference + d);
        }
        return static_cast<float>(Angles::NearestTurn(angle, reference));
    }
    // Which rotation of the solved arm joints the wrist is solved in: the
    // one the forward transform stores (rounded to float, as SetPosition has
    // always taken it) or the exact one (the path routes).
    enum class ArmRotation { AsStored, Exact };
    // The path route of the inverse in the configuration set in front,
    // elbowFlag and wristFlip.
    void SolveOnPath(DataTypes::Matrix44 const& pose, JointArray& userJoints,
                     ArmRotation rotation = ArmRotation::Exact);

    float lz0 = 122.15F;
    float lx1 = 0.0F;
    float lz1 = 76.3F;
    float lx2 = 350.0F;
    float lx3 = 400.0F;
    float lz3 = 45.0F;
    float lx4 = 0.0F;
    float lx6 = 80.0F;
    bool ikErrorLogged = false;
    bool front = true;
    bool elbowFlag = true;
    bool wristFlip = false;
    bool wristAngular = false;
    bool wristDifferential = false;
    DataTypes::Vector3 wristPoint;
    float singularityCenter = 100.0F;
    float singularityEllbow = 20.0F;
    float singularityWrist = 5.0F;
    float forearmAngle = 0.0F;

private:
    // A1..A3 of the path route with the sines and cosines of the arm's
    // rotation RotZ(A1) RotY(A2 + A3), composed from the triangle's sides.
    struct ArmOnPath {
        std::array<float, 3> joints;
        double c1;
        double s1;
        double ct;
        double st;
        // The wrist centre of the stored joints in the arm's plane, as
        // ArmTransform places it (WristInArmPlane).
        double reach;
        double height;
    };
    // SolveArm for the path route: the same refusals; A1 as SolveArm, A2
    // from one atan2 of the sum of its two angles, A3 as SolveArm.
    static KinematicState SolveArmOnPath(Geometry const& geometry, double forearmAngle, double cosForearm,
                                         double sinForearm, DataTypes::Vector3 const& wristCentre, bool front,
                                         bool elbowFlag, float singularityCenter, float singularityEllbow,
                                         ArmOnPath& out);
    // ConfigurationOf with the geometry's ForearmAngle given.
    static Configuration ConfigurationOf(Geometry const& geometry, double forearmAngle, JointArray const& model);
    // ConfigurationOf with the wrist centre's reach (of WristInArmPlane) given.
    static Configuration ConfigurationOf(double reach, double forearmAngle, JointArray const& model);
    // ArmTransform that also gives the wrist centre's reach along the arm.
    static DataTypes::Matrix44 ArmTransform(Geometry const& geometry, float a1, float a2, float a3, double& reach);
    // What the reach of A2 and A3 depends on.
    std::array<float, 7> ReachKey(float a2, float a3) const;
    // Sets front, elbowFlag and wristFlip to the configuration of the joints
    // the arm stands at.
    void TakeConfigurationOfJoints();
    // ComputeA1toA3 by SolveArmOnPath.
    void ComputeA1toA3OnPath(DataTypes::Matrix44 const& flange, ArmOnPath& out);
    // Logs once and throws the refusal of an arm solve (not KIN_OK).
    void RefuseArm(KinematicState state, DataTypes::Vector3 const& wristCentre);
    // The forearm angle (and its cosine and sine) of the present link lengths.
    void UpdateForearmAngle();

    // SolveArm with the geometry's ForearmAngle given.
    static KinematicState SolveArm(Geometry const& geometry, double forearmAngle,
                                   DataTypes::Vector3 const& wristCentre, bool front, bool elbowFlag,
                                   float singularityCenter, float singularityEllbow, std::array<float, 3>& out);

    // ForearmAngle of the link lengths lz3, lx3, lx4 it was taken from.
    std::array<float, 3> m_ForearmAngleOf{std::numeric_limits<float>::quiet_NaN(), 0.0F, 0.0F};
    double m_ForearmAngle = 0.0;
    double m_CosForearm = 1.0;
    double m_SinForearm = 0.0;
    // The reach of the last ForwardKinJ1toJ3 and what it is of.
    std::array<float, 7> m_ReachOf{std::numeric_limits<float>::quiet_NaN()};
    double m_Reach = 0.0;
    // tan(singularityWrist) for the path route, and the threshold it is of.
    float m_TanWristOf = std::numeric_limits<float>::quiet_NaN();
    double m_TanWrist = 0.0;

    // Everything ForwardKin's result depends on: A1 to A6, the link lengths
    // and the tool's tcp, compared bit for bit.
    using ForwardKey = std::array<float, 6 + 8 + 16>;
    ForwardKey ForwardKeyOf(JointArray const& model) const;
    // The last ForwardKin: what it was of, its result and what its arm part
    // left (the reach and the wrist centre). A robot at rest is set to the
    // joints it stands at cycle after cycle, and takes them from here.
    struct ForwardMemo {
        bool known = false;
        ForwardKey key{};
        DataTypes::Matrix44 pose;
        double reach = 0.0;
        DataTypes::Vector3 wristPoint;
    };
    ForwardMemo m_Forward;
};

} // namespace Corvane::Kinematic
