#pragma once

#include <functional>
#include <string>

#include "foundation/Vector3.h"
#include "kinematics/ArmIniReader.h"
#include "kinematics/PlaneArmSolver.h"
#include "kinematics/RobotKinematic.h"

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Kinematic {

// What the plane arms (three-, four- and five-axis) share: the links lz0 (base
// height) .. lz4 (wrist to flange) whose middle pair lz2, lz3 the two-link
// solution bends, the singularity margins, the configuration flags and the
// wrist point of the last kinematics, and reading and logging these from the
// robot configuration file. The arm types hold their own formulas.
class RobotKinematicPlaneArm : public RobotKinematic {
public:
    PlaneArmSolver::Configuration GetConfiguration() const { return {elbowUp, wristFront}; }

    float lz0 = 0.0F;
    float lz1 = 0.0F;
    float lz2 = 0.0F;
    float lz3 = 0.0F;
    float lz4 = 0.0F;
    float center = 0.0F; // half width of the square around the base axis the wrist may not enter
    float ellbow = 0.0F; // the wrist stays this much short of full extension
    DataTypes::Vector3 wristPoint;
    bool elbowUp = true;
    bool wristFront = true;
    bool errorLogged = false;

protected:
    RobotKinematicPlaneArm() = default;
    RobotKinematicPlaneArm(RobotKinematicPlaneArm const&) = default;
    RobotKinematicPlaneArm& operator=(RobotKinematicPlaneArm const&) = default;

    // The presets Init starts the three- and four-axis arms from: joints 1..3
    // (0, -20, 110), their limits (the others cleared), velocity and
    // acceleration limits, the links and margins, both flags set, the TCP
    // 300 mm above the base.
    void SetArmPresets();
    // Reads the robot configuration file (ArmIniReader::ReadPlaneArm) and
    // reports the first failure. Line Kinematic gives lz0 .. lz4, then
    // readMore (may be empty) reads the type's own values from it; the first
    // refusal of the two counts.
    void ReadPlaneArmFile(std::string const& robotIniPath, ArmIniReader::PlaneArmNames const& names,
                          std::function<std::string(tinyxml2::XMLElement const&)> const& readMore = {});
    // "   Joint length: lz0 .., lz1 .., lz2 .., lz3 .., lz4 .."
    void LogLinks() const;
    // "   Singularities: Center .., Ellbow .."
    void LogSingularities() const;
    // Takes over the flags of a configuration.
    void SetConfiguration(PlaneArmSolver::Configuration const& configuration);
};

} // namespace Corvane::Kinematic
