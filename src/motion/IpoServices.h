#pragma once

#include <functional>
#include <memory>

#include "kinematics/DataDirectories.h"
#include "motion/OperatorMessages.h"
#include "motion/PathSettings.h"
#include "motion/RobotIdentity.h"
#include "programs/ElementRegistry.h"
#include "programs/UserFrameLookup.h"

namespace Corvane::Motion {

// What an interpreter (Programs::IPO) and its path generator need of the
// process. The robot master fills one (MakeIpoServices) and hands it to each
// interpreter with IPO::SetServices at start-up. Every part has a default:
// programs in ./Data/Programs, messages logged, an empty identity, default
// path settings, program starts not counted, the default user-frame look-up,
// the standard program elements.
//
// robotIdentity and pathSettings are asked each time they are needed (a
// client may reconfigure the robot); pathSettings is asked from the control
// cycle, so it must only copy two values.
struct IpoServices {
    Kinematics::DataDirectories directories;
    OperatorMessages messages;
    std::function<RobotIdentity()> robotIdentity;
    std::function<PathSettings()> pathSettings;
    // Counts one start of the main program (the persistent counters).
    std::function<void()> programStarted;
    // Handed to every command the interpreter loads.
    std::shared_ptr<Programs::UserFrameLookup const> userFrames;
    // The program elements the loader knows besides its blocks; the robot
    // master starts from StandardElements() and lets each area add its own.
    std::shared_ptr<Programs::ElementRegistry const> elements;

    RobotIdentity Identity() const { return robotIdentity ? robotIdentity() : RobotIdentity{}; }
    PathSettings Path() const { return pathSettings ? pathSettings() : PathSettings{}; }
    // elements, or the standard elements when none were handed in.
    std::shared_ptr<Programs::ElementRegistry const> Elements() const;
    void ProgramStarted() const
    {
        if (programStarted) {
            programStarted();
        }
    }
};

} // namespace Corvane::Motion
