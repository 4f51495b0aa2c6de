#pragma once

#include <string>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// What the two separate-joint types share: joints that move independently
// and have no Cartesian meaning together. Joint values are converted and
// checked, a tool pose is never computed (position stays the identity) and a
// Cartesian set-point has no effect. The joint count comes from the bus
// configuration of the robot configuration file.
class RobotKinematicSeparateJoints : public RobotKinematic {
public:
    // Joint counts the nine-entry joint arrays can hold.
    static constexpr unsigned MAX_JOINTS = 9;

    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;
    // Converts and (with checkLimits) checks the joints, then takes them over.
    void SetJoints(JointArray const& userJoints, bool checkLimits) override;
    // Does nothing: these machines move by joint motion only.
    void SetPosition(DataTypes::Matrix44 const& target, JointArray& userJoints) override;

    // Reads NrOfJoints of BusConfiguration/Joints, SoftwareMinMax and the
    // velocity lines; the first problem (a missing line, a joint count above
    // MAX_JOINTS, a limit that is not finite) is a serious failure and ends the
    // reading; a refused value is not taken over.
    void ReadIniFile(std::string const& robotIniPath);

protected:
    // rotational selects the messages and the Init log of the rotational type.
    RobotKinematicSeparateJoints(std::string const& type, bool rotational);

private:
    bool m_Rotational;
};

} // namespace Corvane::Kinematic
