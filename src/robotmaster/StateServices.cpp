/*
 * Builds the bundles of callbacks through which lower layers reach the controller's process state,
 * message route, counters and user frames. The lambdas refer to those objects directly and not to
 * the StateServices that made them, so a bundle may outlive its maker but not the objects behind
 * it.
 */
#include "robotmaster/StateServices.h"

#include <string>
#include <string_view>
#include <utility>

#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/SystemCounters.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane {

StateServices::StateServices(std::filesystem::path root, ProcessState& process, OperatorMessageRoute const& messages,
                             SystemCounters& counters, UserFrameStore& userFrames)
    : m_Root(std::move(root)), m_Process(process), m_Messages(messages), m_Counters(counters),
      m_UserFrames(userFrames)
{
}

Kinematics::KinematicServices StateServices::Kinematic() const
{
    Kinematics::KinematicServices services;
    services.directories = {m_Root};
    services.failures.seriousFailure = [&process = m_Process](std::string const& reason) {
        process.EnterSeriousFailure(reason);
    };
    return services;
}

std::shared_ptr<Programs::UserFrameLookup const> StateServices::UserFrames() const
{
    // Each call makes a new lookup object, but each lookup asks the one store when it is called
    // instead of holding a copy of the frames.
    return std::make_shared<Programs::UserFrameLookup const>(
        Programs::UserFrameLookup{[&frames = m_UserFrames](std::string const& name) { return frames.GetUserFrame(name); },
                                  [&frames = m_UserFrames] { return frames.Changes(); }});
}

Programs::PartsCounters StateServices::PartsCounters() const
{
    Programs::PartsCounters counters;
    counters.get = [&counts = m_Counters](bool good) { return counts.PartsCount(good); };
    counters.set = [&counts = m_Counters](bool good, int value) { counts.SetPartsCount(good, value); };
    return counters;
}

Motion::IpoServices StateServices::Ipo(std::shared_ptr<Programs::ElementRegistry const> elements,
                                       std::function<Motion::RobotIdentity()> identity,
                                       std::function<Motion::PathSettings()> pathSettings) const
{
    Motion::IpoServices services;
    services.directories = {m_Root};
    // Through this local reference the lambdas capture the route itself; using the member in them
    // would capture this and tie them to its lifetime.
    OperatorMessageRoute const& messages = m_Messages;
    services.messages.toClients = [&messages](std::string_view text) { messages.ToClients(text); };
    services.messages.toDisplayAndClients = [&messages](std::string_view text) { messages.ToDisplayAndClients(text); };
    services.messages.displayFilename = [&messages](std::string const& name) { messages.DisplayFilename(name); };
    services.robotIdentity = std::move(identity);
    // An empty function is handed on as it is; no default is put in here.
    services.pathSettings = std::move(pathSettings);
    // Each call adds one start, so the interpreter has to call it once per program start.
    services.programStarted = [&counters = m_Counters] {
        counters.IncreaseSystemVariables(SystemCounters::ProgramStarts, 1);
    };
    services.userFrames = UserFrames();
    services.elements = std::move(elements);
    return services;
}

} // namespace Corvane
