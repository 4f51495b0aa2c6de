#pragma once

#include <functional>
#include <memory>

#include "kinematics/KinematicServices.h"
#include "motion/IpoServices.h"
#include "programs/ElementRegistry.h"
#include "programs/PartsCounters.h"
#include "programs/UserFrameLookup.h"

namespace Corvane {

// The one place where the services of the lower layers are wired to the
// process-wide state (StateSingleton) and the user frames
// (UserFramesSingleton). The robot master hands what these return to the
// kinematic factory (KinematicFactory::Create), the program memory
// (ProgramMemory::SetPartsCounters) and each interpreter (IPO::SetServices).
//
// The data root is copied when a service is made, so make them once
// StateSingleton::m_RootPath is set; everything else is read from the
// singletons each time it is used.
class StateServices {
public:
    // Root: StateSingleton::m_RootPath. A serious failure stores its reason
    // (SetSeriousFailReason, which tells the CRI clients) and sets the
    // operation state to 1.
    static Kinematics::KinematicServices Kinematic();
    // UserFramesSingleton::GetUserFrame.
    static std::shared_ptr<Programs::UserFrameLookup const> UserFrames();
    // StateSingleton::m_PartsGood and m_PartsBad.
    static Programs::PartsCounters PartsCounters();
    // Root as Kinematic(); operator messages through ServerSetMessage and
    // DisplayAndServerSetMessage; identity: m_RobotName,
    // GetRobotTypeNonTemporary, GetRobotGripperNonTemporary; the path
    // settings as handed in (the robot master's; empty: the defaults); a
    // program start counts ProgramStarts; user frames as UserFrames(); the
    // program elements as handed in (null: the standard elements).
    static Motion::IpoServices Ipo(std::shared_ptr<Programs::ElementRegistry const> elements,
                                   std::function<Motion::PathSettings()> pathSettings = {});
};

} // namespace Corvane
