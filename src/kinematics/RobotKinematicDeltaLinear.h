#pragma once

#include <array>
#include <memory>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicState.h"
#include "kinematics/RobotKinematicRailDelta.h"

namespace Corvane::Kinematic {

// Linear delta robot ("DeltaLinear"): three carriages on straight rails 120
// degrees apart about the Z axis, each tied to the effector by a rod of
// length L (lengthJoint); an optional fourth joint turns the tool about the
// flange's Z axis, which points down.
//
// Rail 0 runs in the X/Z plane from (radius1, 0, mountZ - distZ1) to
// (radius2, 0, mountZ - distZ1 - distZ2); rail i is rail 0 turned about Z by
// 120 i degrees. Joint i (mm) is the distance of carriage i from its rail's
// start towards the end; the effector joint of rail i lies at
// (tcpRadius, 0, tcpHeight), turned like the rail, from the flange point.
//
// Forward: the flange point is the lower common point of the three spheres
// of radius L about the carriages moved back by the effector offsets.
// Inverse: per rail the carriage lies on the rail line at L from the
// effector joint (two roots); of the combinations the one whose flange point
// the forward kinematics gives back (the lower point) and, among those, the
// one nearest to the last accepted joints.
class RobotKinematicDeltaLinear : public RobotKinematicRailDelta {
public:
    // Lengths in mm.
    struct Geometry {
        float mountZ;
        float distZ1;
        float distZ2;
        float radius1;
        float radius2;
        float lengthJoint;
        float tcpRadius;
        float tcpHeight;
        bool fourthAxis;
    };

    // The rails, derived from the geometry.
    struct Rails {
        std::array<DataTypes::Vector3, 3> start;
        std::array<DataTypes::Vector3, 3> end;
        std::array<DataTypes::Vector3, 3> direction;      // unit, start to end
        std::array<DataTypes::Vector3, 3> tcpJointOffset; // effector joint = flange point + this
    };

    RobotKinematicDeltaLinear();

    std::unique_ptr<RobotKinematic> clone() const override;

    // Refusals: NaN and joint limits, the workspace box (these two only with
    // checkLimits) and rods that cannot meet (TrilaterationException, 28),
    // whatever checkLimits says.
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Refusals: the workspace box, out of reach (22), NaN and joint limits.
    // Stores the pose the solution reaches.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    void ReadIniFile(std::string const& robotIniPath) override;
    // Rails from the geometry. A rail whose start and end coincide throws
    // std::invalid_argument; the rails before it are prepared.
    void PrepareKinematic() override;
    // TCP pose of model joints (no linear axes, no checks); throws
    // TrilaterationException when the rods cannot meet.
    void ForwardKin(JointArray const& modelJoints, DataTypes::Matrix44* pose) const;
    // Lower common point of three spheres; throws TrilaterationException when
    // there is none.
    DataTypes::Vector3 Trilateration(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2,
                                     DataTypes::Vector3 const& p3, float r1, float r2, float r3) const;
    // Model joints 0..2 (and 3 with the fourth axis) of a TCP pose in the
    // kinematic base; throws OutOfReachException. No checks.
    void InverseKin(DataTypes::Matrix44 const& target, JointArray& modelJoints) const;

    Geometry GetGeometry() const;

    // --- Pure formulas ---

    // The rails of a geometry; returns the index of the first rail of length
    // 0 (the ones before it prepared), or -1.
    static int PrepareRails(Geometry const& geometry, Rails& out);
    // Carriage point of rail i at joint value q.
    static DataTypes::Vector3 Carriage(Rails const& rails, std::size_t i, float q);
    // Flange pose of model joints; KIN_TRILATERATION when the rods cannot meet.
    static KinematicState SolveForward(Geometry const& geometry, Rails const& rails, JointArray const& modelJoints,
                                       DataTypes::Matrix44& flange);
    // Joints 0..2 for a flange point, nearest to reference among the
    // solutions the forward kinematics gives back; KIN_OUT_OF_REACH when a
    // rod cannot reach its rail line or no combination is such a solution.
    static KinematicState SolveInverse(Geometry const& geometry, Rails const& rails,
                                       DataTypes::Vector3 const& flangePoint, JointArray const& reference,
                                       std::array<float, 3>& out);
    // Fourth joint of a flange orientation: minus the turn of its x axis
    // about Z, in (-180, 180].
    static float FourthAxisOf(DataTypes::Matrix44 const& flange);
    // Downward flange orientation turned by the fourth joint.
    static DataTypes::Matrix44 FlangeRotation(bool fourthAxis, float a4);

    float mountZ = 700.0F;
    float distZ1 = 100.0F;
    float distZ2 = 200.0F;
    float radius1 = 250.0F;
    float radius2 = 50.0F;
    float lengthJoint = 400.0F;
    float distJoint = 30.0F;
    float tcpRadius = 30.0F;
    float tcpHeight = 20.0F;
    bool m_FourthAxis = false;
    float m_MaxLinkageAngle = 30.0F;
    std::array<DataTypes::Vector3, 3> linAxisStart{};
    std::array<DataTypes::Vector3, 3> linAxisEnd{};
    std::array<DataTypes::Vector3, 3> linAxisDirection{};
    std::array<DataTypes::Vector3, 3> m_TcpJointOffset{};
    // Carriage points of the last accepted position.
    std::array<DataTypes::Vector3, 3> m_CarriagePosition{};

protected:
    // Whether the fourth axis is there.
    void LogTypeLines() const override;

private:
    Rails GetRails() const;
};

} // namespace Corvane::Kinematic
