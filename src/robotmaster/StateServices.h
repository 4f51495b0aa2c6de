#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "kinematics/KinematicServices.h"
#include "motion/IpoServices.h"
#include "programs/ElementRegistry.h"
#include "programs/PartsCounters.h"
#include "programs/UserFrameLookup.h"

namespace Corvane {

class OperatorMessageRoute;
class ProcessState;
class SystemCounters;
class UserFrameStore;

// The one place where the services of the lower layers are wired to a
// controller's process state, operator message route and counters (handed
// in, and outliving every service made here) and the user frames
// (the controller's UserFrameStore, handed in the same way). The robot master hands what these return to the
// kinematic factory (KinematicFactory::Create), the program memory
// (ProgramMemory::SetPartsCounters) and each interpreter (IPO::SetServices).
class StateServices {
public:
    StateServices(std::filesystem::path root, ProcessState& process, OperatorMessageRoute const& messages,
                  SystemCounters& counters, UserFrameStore& userFrames);

    // Files below root. A serious failure stores its reason (which tells the
    // CRI clients) and sets the operation state to SeriousFailure.
    Kinematics::KinematicServices Kinematic() const;
    // The frame store's GetUserFrame and Changes.
    std::shared_ptr<Programs::UserFrameLookup const> UserFrames() const;
    // The counters' good and bad parts.
    Programs::PartsCounters PartsCounters() const;
    // Root as Kinematic(); operator messages through the route; the robot's
    // identity as handed in; the path settings as handed in (the robot
    // master's; empty: the defaults); a program start counts ProgramStarts;
    // user frames as UserFrames(); the program elements as handed in (null:
    // the standard elements).
    Motion::IpoServices Ipo(std::shared_ptr<Programs::ElementRegistry const> elements,
                            std::function<Motion::RobotIdentity()> identity,
                            std::function<Motion::PathSettings()> pathSettings = {}) const;

private:
    std::filesystem::path m_Root;
    ProcessState& m_Process;
    OperatorMessageRoute const& m_Messages;
    SystemCounters& m_Counters;
    UserFrameStore& m_UserFrames;
};

} // namespace Corvane
