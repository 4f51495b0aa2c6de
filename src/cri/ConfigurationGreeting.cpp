#include "cri/ConfigurationGreeting.h"

#include <string>

#include "apps/AppManager.h"
#include "cri/AppMessages.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "robotmaster/OperationMode.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::Cri {

namespace {

std::string Quoted(std::string const& text)
{
    std::string quoted = "\"";
    quoted.append(StringUtils::EscapeBackslash(text)).append("\"");
    return quoted;
}

} // namespace

void ConfigurationGreeting::Publish(RequestContext& connection)
{
    StateSingleton& state = StateSingleton::m_Instance;
    connection.SendToClient("MESSAGE Corvane Version " + Version::GetSoftwareVersion());
    connection.SendToClient("MESSAGE Configuration: " + Quoted(state.m_RobotName) +
                            " Type: " + Quoted(StateSingleton::GetRobotTypeNonTemporary()) +
                            " Gripper: " + Quoted(StateSingleton::GetRobotGripperNonTemporary()));
    connection.SendToClient("MESSAGE VelocitySetting: \"" +
                            std::to_string(connection.Robot().VelocitySetting()) + "\"");
    if (state.m_OperationMode.load() == static_cast<int>(OperationMode::SeriousFailure)) {
        connection.SendToClient("MESSAGE Serious Failure " + StateSingleton::GetSeriousFailReason());
    }
    if (Apps::AppManager* const apps = AppRegistryOf(connection.Shell())) {
        AppMessages::PublishApps(connection, *apps);
    }
    connection.PublishActiveState();
}

} // namespace Corvane::Cri
