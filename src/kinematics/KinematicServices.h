#pragma once

#include "kinematics/DataDirectories.h"
#include "kinematics/FailureReporter.h"

namespace Corvane::Kinematics {

// What a kinematic model and its tool need of the process: the data
// directories (tool files) and where serious failures go. The robot master
// fills one (MakeKinematicServices) and hands it to KinematicFactory::Create
// or RobotKinematic::SetServices; the defaults use the working directory and
// only log failures.
struct KinematicServices {
    DataDirectories directories;
    FailureReporter failures;
};

} // namespace Corvane::Kinematics
