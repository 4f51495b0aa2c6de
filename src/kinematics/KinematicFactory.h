#pragma once

#include <memory>
#include <string>

#include "kinematics/RobotKinematic.h"

namespace Corvane::Kinematic {

// Chooses the kinematic class for the Type attribute of the robot
// configuration's Kinematic line (compared case-sensitively).
class KinematicFactory {
public:
    // True for "Parallel2Axis": no new object, the current kinematic is
    // initialised again.
    static bool ReusesCurrentKinematic(std::string const& type);

    // A new, not yet initialised kinematic of the type, holding services.
    // nullptr for "Parallel2Axis" (see ReusesCurrentKinematic) and for a type
    // without a class; the latter is logged and reported to services as the
    // serious failure "10 robot type unknown".
    static std::unique_ptr<RobotKinematic> Create(std::string const& type,
                                                  Kinematics::KinematicServices const& services);
};

} // namespace Corvane::Kinematic
