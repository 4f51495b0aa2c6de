#pragma once

#include <array>
#include <memory>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/KinematicState.h"
#include "kinematics/RobotKinematicRailDelta.h"

namespace Corvane::Kinematic {

// Two-rail planar delta robot ("Delta2Linear"): two carriages on straight
// rails in the X/Z plane, a left (joint 0) and a right one (joint 1), each
// tied by a rod of length L (lengthJoint) to one effector joint; the TCP
// lies tcpLeft further in +X and tcpHeight lower than that joint. The robot
// moves in X and Z only, with a fixed downward flange.
//
// Joint i (mm) is the signed distance of carriage i from its rail's start
// along the rail towards the end. Forward: the lower common point of the two
// rod circles about the carriages. Inverse: per rail the carriage lies on
// the rail line at L from the effector joint (two roots); of the
// combinations the one the forward kinematics gives back (the lower point)
// and, among those, the one nearest to the last accepted joints.
class RobotKinematicDelta2Linear : public RobotKinematicRailDelta {
public:
    // Lengths in mm: rail points in x and downward from mountZ in z.
    struct Geometry {
        float mountZ;
        float railLUX;
        float railLUZ;
        float railLDX;
        float railLDZ;
        float railRUX;
        float railRUZ;
        float railRDX;
        float railRDZ;
        float lengthJoint;
        float tcpLeft;
        float tcpHeight;
    };

    // The two rails (0 left, 1 right), derived from the geometry.
    struct Rails {
        std::array<DataTypes::Vector3, 2> start;
        std::array<DataTypes::Vector3, 2> end;
        std::array<DataTypes::Vector3, 2> direction; // unit, start to end
    };

    RobotKinematicDelta2Linear();

    std::unique_ptr<RobotKinematic> clone() const override;

    // Refusals: NaN and joint limits, the workspace box (these two only with
    // checkLimits) and rods that cannot meet (out of reach, 22), whatever
    // checkLimits says.
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Refusals: a target off the X/Z plane (y not 0; logged as "Kinematics
    // Error Delta2: Y motion is not allowed" and refused as out of reach,
    // 22), the workspace box, out of reach, NaN and joint limits. Stores the
    // pose the solution reaches.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    void ReadIniFile(std::string const& robotIniPath) override;
    // Rails from the geometry. A rail whose start and end coincide throws
    // std::invalid_argument; the left rail is prepared when the right fails.
    void PrepareKinematic() override;
    // TCP pose of model joints (no checks); throws OutOfReachException when
    // the rods cannot meet.
    void ForwardKin(JointArray const& modelJoints, DataTypes::Matrix44* pose) const;
    // Model joints 0 and 1 of a TCP pose; throws OutOfReachException. No checks.
    void InverseKin(DataTypes::Matrix44 const& target, JointArray& modelJoints) const;

    Geometry GetGeometry() const;

    // --- Pure formulas ---

    // The rails of a geometry; returns the index of the first rail of length
    // 0 (the ones before it prepared), or -1.
    static int PrepareRails(Geometry const& geometry, Rails& out);
    // Effector joint of model joints 0 and 1; KIN_OUT_OF_REACH when the rod
    // circles do not meet.
    static KinematicState SolveForward(Geometry const& geometry, Rails const& rails, JointArray const& modelJoints,
                                       DataTypes::Vector3& effectorJoint);
    // Joints 0 and 1 for an effector joint, nearest to reference among the
    // solutions the forward kinematics gives back; KIN_OUT_OF_REACH when a
    // rod cannot reach its rail line or no combination is such a solution.
    static KinematicState SolveInverse(Geometry const& geometry, Rails const& rails,
                                       DataTypes::Vector3 const& effectorJoint, JointArray const& reference,
                                       std::array<float, 2>& out);
    // Flange pose (downward) of an effector joint.
    static DataTypes::Matrix44 FlangeOf(Geometry const& geometry, DataTypes::Vector3 const& effectorJoint);

    float mountZ = 760.0F;
    float railLUX = 100.0F;
    float railLUZ = 200.0F;
    float railLDX = 250.0F;
    float railLDZ = 50.0F;
    float railRUX = 100.0F;
    float railRUZ = 200.0F;
    float railRDX = 250.0F;
    float railRDZ = 50.0F;
    float lengthJoint = 400.0F;
    float tcpLeft = 10.0F;
    float tcpHeight = 20.0F;
    // Read and kept; no computation uses them.
    float tcpRight = 10.0F;
    float distStab = 30.0F;
    float connDepth = 10.0F;
    std::array<DataTypes::Vector3, 2> linAxisStart{};
    std::array<DataTypes::Vector3, 2> linAxisEnd{};
    std::array<DataTypes::Vector3, 2> linAxisDirection{};
    // Carriage points of the last accepted position.
    std::array<DataTypes::Vector3, 2> m_CarriagePosition{};

private:
    Rails GetRails() const;
    void StoreCarriages(JointArray const& modelJoints);
};

} // namespace Corvane::Kinematic
