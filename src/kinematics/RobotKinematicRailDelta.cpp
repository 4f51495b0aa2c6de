#include "kinematics/RobotKinematicRailDelta.h"

#include <stdexcept>

#include "foundation/Log.h"

namespace Corvane::Kinematic {

RobotKinematicRailDelta::RobotKinematicRailDelta(char const* type, int joints, char const* logName) : m_LogName(logName)
{
    kinematicType = type;
    jointCount = joints;
    zOffset = 0.0F;
    softwareMinMax[0] = {-5.0F, 500.0F};
    softwareMinMax[1] = {-5.0F, 500.0F};
    softwareMinMax[2] = {-5.0F, 300.0F};
    softwareMinMax[3] = {-179.5F, 179.5F};
    for (std::size_t j = 6; j < 9; ++j) {
        softwareMinMax[j] = {-179.5F, 179.5F};
    }
    maxJointVelocities.fill(100.0F);
    maxJointAccelerations.fill(100.0F);
    maxJointAccelerationIncs.fill(100.0F);
    accLin = 1000.0;
    accLinInc = 2000.0;
}

void RobotKinematicRailDelta::Init(std::string const& name, std::string const& type, std::string const& robotIniPath,
                                   int setting)
{
    RobotKinematic::Init(name, type, robotIniPath, setting);
    Log::addInfo(" ");
    LogKinematicHeader(m_LogName);
    position(0, 0) = -1.0F;
    position(1, 1) = 1.0F;
    position(2, 2) = -1.0F;
    position.SetTranslation(0.0F, 0.0F, 300.0F);

    // Until converted below, softwareMinMax holds the limits as configured (user values).
    ReadIniFile(robotIniPath);

    LogTypeLines();
    LogJointsAndTakeLimits(jointCount, JointLineFormat::SpacedWithAcceleration);
    // Rails of length 0 (a start equal to its end) are a broken file: reported
    // like every other value the model cannot work with.
    try {
        PrepareKinematic();
    } catch (std::invalid_argument const& e) {
        FailInvalidValue(kinematicType + ": ", e.what());
    }
    Log::addInfo(" ");
}

void RobotKinematicRailDelta::LogTypeLines() const {}

} // namespace Corvane::Kinematic
