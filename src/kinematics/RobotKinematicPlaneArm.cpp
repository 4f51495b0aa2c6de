/*
 * Fills, reads and logs the values that the plane arms have in common, so that an arm type adds
 * its own formulas. The presets come first and the configuration file then overwrites them through
 * pointers to the same fields, so SetArmPresets has to run before ReadPlaneArmFile, and the
 * logging after it. Reading problems travel as text: an empty string means none, and FailReading
 * is called once the reading has ended.
 */
#include "kinematics/RobotKinematicPlaneArm.h"

#include <tinyxml2.h>

#include "foundation/Log.h"

namespace Corvane::Kinematic {

void RobotKinematicPlaneArm::SetArmPresets()
{
    position = DataTypes::Matrix44();
    position.SetTranslation(0.0F, 0.0F, 300.0F);
    joints[0] = 0.0F;
    joints[1] = -20.0F;
    joints[2] = 110.0F;
    maxJointVelocities.fill(100.0F);
    maxJointAccelerations.fill(100.0F);
    accLin = 1000.0;
    accLinInc = 2000.0;
    // Clears the entries of the joints not named below, so that no limits from an earlier set-up
    // stay behind.
    softwareMinMax = {};
    softwareMinMax[0] = {-150.0F, 150.0F};
    softwareMinMax[1] = {-40.0F, 60.0F};
    softwareMinMax[2] = {-120.0F, 140.0F};
    lz0 = 158.0F;
    lz1 = 60.0F;
    lz2 = 190.0F;
    lz3 = 220.0F;
    lz4 = 46.0F;
    center = 5.0F;
    ellbow = 30.0F;
    elbowUp = true;
    wristFront = true;
}

void RobotKinematicPlaneArm::ReadPlaneArmFile(std::string const& robotIniPath, ArmIniReader::PlaneArmNames const& names,
                                              std::function<std::string(tinyxml2::XMLElement const&)> const& readMore)
{
    using Rule = ArmIniReader::Rule;
    auto const readKinematic = [&](tinyxml2::XMLElement const& line) {
        std::string problem = ArmIniReader::Read(line,
                                                 {{"lz0", Rule::NonNegative, &lz0},
                                                  {"lz1", Rule::NonNegative, &lz1},
                                                  {"lz2", Rule::Positive, &lz2},
                                                  {"lz3", Rule::Positive, &lz3},
                                                  {"lz4", Rule::NonNegative, &lz4}});
        // An empty std::function would throw when called, hence the test. readMore runs even when
        // a link was refused, but the link's problem is the one passed on.
        std::string more = readMore ? readMore(line) : std::string();
        return problem.empty() ? more : problem;
    };
    auto const failure = ArmIniReader::ReadPlaneArm(robotIniPath, names, *this, readKinematic, center, ellbow);
    if (failure) {
        FailReading(failure->logLine, failure->reason);
    }
}

void RobotKinematicPlaneArm::LogLinks() const
{
    Log::instance().addInternal(Logging::INFO, "   Joint length: lz0 %.1lf, lz1 %.1lf, lz2 %.1lf, lz3 %.1lf, lz4 %.1lf",
                                static_cast<double>(lz0), static_cast<double>(lz1), static_cast<double>(lz2),
                                static_cast<double>(lz3), static_cast<double>(lz4));
}

void RobotKinematicPlaneArm::LogSingularities() const
{
    Log::instance().addInternal(Logging::INFO, "   Singularities: Center %.1lf, Ellbow %.1lf",
                                static_cast<double>(center), static_cast<double>(ellbow));
}

// Counterpart of GetConfiguration: the flags are assigned by name, so the field order does not
// matter here.
void RobotKinematicPlaneArm::SetConfiguration(PlaneArmSolver::Configuration const& configuration)
{
    wristFront = configuration.wristFront;
    elbowUp = configuration.elbowUp;
}

} // namespace Corvane::Kinematic
