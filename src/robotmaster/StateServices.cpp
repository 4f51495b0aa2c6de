#include "robotmaster/StateServices.h"

#include <string>

#include "robotmaster/StateSingleton.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane {

namespace {

Kinematics::DataDirectories Directories() { return {StateSingleton::m_Instance.m_RootPath}; }

} // namespace

Kinematics::KinematicServices StateServices::Kinematic()
{
    Kinematics::KinematicServices services;
    services.directories = Directories();
    services.failures.seriousFailure = [](std::string const& reason) {
        StateSingleton::SetSeriousFailReason(reason);
        StateSingleton::m_Instance.m_OperationMode.store(1);
    };
    return services;
}

std::shared_ptr<Programs::UserFrameLookup const> StateServices::UserFrames()
{
    return std::make_shared<Programs::UserFrameLookup const>(Programs::UserFrameLookup{
        [](std::string const& name) { return UserFramesSingleton::Instance().GetUserFrame(name); },
        [] { return UserFramesSingleton::Instance().Changes(); }});
}

Programs::PartsCounters StateServices::PartsCounters()
{
    Programs::PartsCounters counters;
    counters.get = [](bool good) {
        return good ? StateSingleton::m_Instance.m_PartsGood.load() : StateSingleton::m_Instance.m_PartsBad.load();
    };
    counters.set = [](bool good, int value) {
        (good ? StateSingleton::m_Instance.m_PartsGood : StateSingleton::m_Instance.m_PartsBad).store(value);
    };
    return counters;
}

Motion::IpoServices StateServices::Ipo(std::shared_ptr<Programs::ElementRegistry const> elements,
                                       std::function<Motion::PathSettings()> pathSettings)
{
    Motion::IpoServices services;
    services.directories = Directories();
    services.messages.toClients = &StateSingleton::ServerSetMessage;
    services.messages.toDisplayAndClients = &StateSingleton::DisplayAndServerSetMessage;
    services.messages.displayFilename = &StateSingleton::DisplaySetFilename;
    services.robotIdentity = [] {
        return Motion::RobotIdentity{StateSingleton::m_Instance.m_RobotName, StateSingleton::GetRobotTypeNonTemporary(),
                                     StateSingleton::GetRobotGripperNonTemporary()};
    };
    services.pathSettings = std::move(pathSettings);
    services.programStarted = [] {
        StateSingleton::m_Instance.IncreaseSystemVariables(StateSingleton::ProgramStarts, 1);
    };
    services.userFrames = UserFrames();
    services.elements = std::move(elements);
    return services;
}

} // namespace Corvane
