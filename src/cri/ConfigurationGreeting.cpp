#include "cri/ConfigurationGreeting.h"

#include <string>

#include "apps/AppManager.h"
#include "cri/AppMessages.h"
#include "cri/CRIServer.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::Cri {

namespace {

constexpr int SERIOUS_FAILURE_MODE = 1;

std::string Quoted(std::string const& text)
{
    std::string quoted = "\"";
    quoted.append(StringUtils::EscapeBackslash(text)).append("\"");
    return quoted;
}

} // namespace

void ConfigurationGreeting::Publish(CRIServer& connection)
{
    StateSingleton& state = StateSingleton::m_Instance;
    connection.SendToClient("MESSAGE Corvane Version " + Version::GetSoftwareVersion());
    connection.SendToClient("MESSAGE Configuration: " + Quoted(state.m_RobotName) +
                            " Type: " + Quoted(StateSingleton::GetRobotTypeNonTemporary()) +
                            " Gripper: " + Quoted(StateSingleton::GetRobotGripperNonTemporary()));
    connection.SendToClient("MESSAGE VelocitySetting: \"" +
                            std::to_string(connection.Robot().m_VelocitySetting.load()) + "\"");
    if (state.m_OperationMode.load() == SERIOUS_FAILURE_MODE) {
        connection.SendToClient("MESSAGE Serious Failure " + StateSingleton::GetSeriousFailReason());
    }
    if (Apps::AppManager* const apps = AppRegistryOf(connection.Shell())) {
        AppMessages::PublishApps(connection, *apps);
    }
    connection.PublishActiveState();
}

} // namespace Corvane::Cri
