#pragma once

#include <memory>
#include <string>

#include "foundation/Matrix44.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// Five-joint arm ("TandorKid") whose joint axes alternate between the local Z
// and Y axes (Z, Y, Z, Y, Z) along links that all point along the local Z
// axis. Forward kinematics only: a Cartesian target leaves it unchanged, it
// moves by joint motion alone.
//
// TCP = M1 M2 M3 M4 M5 M6 tcp (ordinary matrix algebra), with
//   M1 = [RotZ(q1) | (0, 0, lz0)], M2 = [RotY(q2) | (0, 0, lz1)],
//   M3 = [RotZ(q3) | (0, 0, lz2)], M4 = [RotY(q4) | (0, 0, lz3)],
//   M5 = [RotZ(q5) | (0, 0, lz4)], M6 = Trans(0, 0, lz5).
class RobotKinematicTandorKid : public RobotKinematic {
public:
    // Link lengths in mm.
    struct Geometry {
        float lz0;
        float lz1;
        float lz2;
        float lz3;
        float lz4;
        float lz5;
    };

    RobotKinematicTandorKid();

    std::unique_ptr<RobotKinematic> clone() const override;

    void Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
              int velocitySetting) override;
    // Joints to pose; with checkLimits the joint and box checks (no linear
    // axes). All nine model joints are stored.
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Does nothing: the joints and the pose stay as they are.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    // Reads the type's lines; every problem is a serious failure, and the
    // other lines are still read.
    void ReadIniFile(std::string const& robotIniPath);

    // TCP pose of nine model joints.
    void ForwardKin(JointArray const& model, DataTypes::Matrix44& pose) const;

    Geometry GetGeometry() const;

    // Flange pose of model joints.
    static DataTypes::Matrix44 FlangeTransform(Geometry const& geometry, JointArray const& model);

    float lz0 = 122.15F;
    float lz1 = 76.3F;
    float lz2 = 350.0F;
    float lz3 = 45.0F;
    float lz4 = 0.0F;
    float lz5 = 80.0F;
};

} // namespace Corvane::Kinematic
