#pragma once

#include <string>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// What the rail deltas ("DeltaLinear", "Delta2Linear") share: their presets
// and their Init, which reads the type's lines, logs the configuration block
// and prepares the rails. The types hold their geometry and formulas.
class RobotKinematicRailDelta : public RobotKinematic {
public:
    // The header line "<log name> <robot> / <type>  - Kinematic Data: ", a
    // downward TCP 300 mm above the base, ReadIniFile, the type's own lines
    // (LogTypeLines), the joint lines with the limits taken over, then
    // PrepareKinematic; rails it cannot use are reported as invalid values.
    void Init(std::string const& robotName, std::string const& robotType, std::string const& robotIniPath,
              int velocitySetting) override;

    // Reads the type's lines of the robot configuration file; the first
    // problem (a missing line, an invalid value) is a serious failure and ends
    // the reading; a refused value is not taken over.
    virtual void ReadIniFile(std::string const& robotIniPath) = 0;
    // Rails from the geometry; a rail of length 0 throws std::invalid_argument.
    virtual void PrepareKinematic() = 0;

protected:
    // Type name and joint count; the limit, velocity and acceleration presets.
    RobotKinematicRailDelta(char const* type, int joints, char const* logName);
    RobotKinematicRailDelta(RobotKinematicRailDelta const&) = default;
    RobotKinematicRailDelta& operator=(RobotKinematicRailDelta const&) = default;

    // Lines of the configuration block before the joint lines; none here.
    virtual void LogTypeLines() const;

private:
    char const* m_LogName;
};

} // namespace Corvane::Kinematic
