#pragma once

#include <array>
#include <string>

#include "foundation/Matrix44.h"
#include "kinematics/KinematicState.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// What the three SCARA types share: a planar two-link arm about vertical axes
// with an elbow choice, solved in closed form.
//
// - SCARA-LRRR: A1 lifts the arm (mm), A2 and A3 are the arm joints, the
//   optional A4 turns a downward flange about the vertical.
// - SCARA-RRLR: the same joints; the flange points horizontally outward along
//   the last link, and the links have no height steps.
// - SCARA-RRR: A1 and A2 are the arm joints at a fixed height, A3 turns the
//   horizontally pointing flange.
//
// The elbow flag (elbow joint negative) is taken from the position the robot
// stands at, so Cartesian motion keeps the arm's configuration. The solved
// rotary joints other than the elbow are the 360-degree equivalents nearest to
// the last accepted joints, so a Cartesian step never turns a joint by a full
// turn. Joint values in the formulas are model values: mm for the lift,
// degrees for rotary joints.
//
// A concrete type only names its variant; reading the robot configuration
// file, the Init log block and both transforms are done here.
class RobotKinematicScara : public RobotKinematic {
public:
    enum class Variant { LRRR, RRLR, RRR };

    // Link lengths in mm, the fourth-axis switch of the LRRR and RRLR types.
    struct Geometry {
        float hbase;
        float distx1;
        float radius1;
        float radius2;
        float radius3;
        float distz1; // LRRR: height steps at the A3 joint, at A4 or the flange, at the flange
        float distz2;
        float distz3;
        float h1; // RRR: height steps at A2, A3 and the flange
        float h2;
        float h3;
        bool fourthAxis;
    };

    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Refusals: the workspace box, out of reach (22), NaN and the joint
    // limits; nothing is stored then. Stores the pose the solution reaches.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    // Reads the type's lines of the robot configuration file; the first
    // problem (a missing line, an invalid value) is a serious failure and ends
    // the reading. An invalid value is not taken over.
    void ReadIniFile(std::string const& robotIniPath);

    // TCP pose of model joints; no linear axes, no checks.
    void ForwardKin(JointArray const& model, DataTypes::Matrix44& pose) const;

    Geometry GetGeometry() const;
    Variant GetVariant() const { return m_Variant; }

    // --- Pure formulas ---

    // Flange pose of model joints.
    static DataTypes::Matrix44 FlangePose(Variant variant, Geometry const& geometry, JointArray const& model);
    // Model joints 0..3 of a flange pose (entries a type does not have are 0);
    // the last rotary joint in (-180, 180]. KIN_OUT_OF_REACH when the point
    // is farther than radius1 + radius2 - 5 from the first rotary axis,
    // closer than the arm folds, or (RRR) 1 mm or more off the working
    // height; out is untouched then.
    static KinematicState Solve(Variant variant, Geometry const& geometry, DataTypes::Matrix44 const& flange,
                                bool elbowFlag, JointArray& out);
    // Two-link arm about the vertical axis at (distx1, 0): joint angles in
    // degrees that put the end of the second link at (px, py). With elbowFlag
    // the second joint is at or below 0.
    static KinematicState SolveArm(Geometry const& geometry, double px, double py, bool elbowFlag, double& first,
                                   double& second);
    // The angle plus a multiple of 360 that lies within 180 of reference (the
    // angle wrapped to (-180, 180] for a reference that is not finite).
    static float NearestTurn(double angle, float reference);

    float hbase = 200.0F;
    float distx1 = 70.0F;
    float radius1 = 120.0F;
    float radius2 = 100.0F;
    float radius3 = 30.0F;
    float distz1 = 0.0F;
    float distz2 = 0.0F;
    float distz3 = 0.0F;
    float h1 = 0.0F;
    float h2 = 0.0F;
    float h3 = 0.0F;
    bool elbowFlag = true;
    bool fourthAxis = false;
    bool ikErrorLogged = false;

protected:
    // Type name, joint count and the presets of the variant.
    RobotKinematicScara(std::string const& type, Variant variant);

    // Model joints of a flange pose, rotary joints nearest to the last
    // accepted ones; logs once and throws when out of reach.
    void SolveFlange(DataTypes::Matrix44 const& flange, JointArray& out);

private:
    // "RobotKinematicSCARALRRR" and so on: starts the reader's messages.
    std::string const& Prefix() const { return kinematicType; }
    // Joints whose limits, offsets and directions the file gives.
    std::size_t FileJoints() const;
    // Index of the elbow joint.
    std::size_t ElbowJoint() const;
    bool ReadKinematicLine(tinyxml2::XMLElement const* line);

    Variant m_Variant;
};

} // namespace Corvane::Kinematic
