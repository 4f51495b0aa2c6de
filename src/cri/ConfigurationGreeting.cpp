/*
 * Builds the greeting and queues it line by line on the connection, in a fixed order that ends
 * with the role. CriClient::PublishData calls it once per connection, ahead of the first status.
 * The failure line and the apps are conditional, the other lines are not.
 */
#include "cri/ConfigurationGreeting.h"

#include <optional>
#include <string>

#include "apps/AppManager.h"
#include "cri/AppMessages.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

// Escaping comes before the quotes are added, so the enclosing quotes are never touched. An empty
// text gives a bare pair of quotes.
std::string GreetingQuoted(std::string const& text)
{
    std::string quoted = "\"";
    quoted.append(StringUtils::EscapeBackslash(text)).append("\"");
    return quoted;
}

} // namespace

void ConfigurationGreeting::Publish(RequestContext& connection)
{
    // Identity and velocity setting from one view.
    RobotView::Snapshot const view = connection.Robot().View();
    RobotIdentity const& identity = view->identity;
    connection.SendToClient("MESSAGE Corvane Version " + Version::GetSoftwareVersion());
    connection.SendToClient("MESSAGE Configuration: " + GreetingQuoted(identity.name) + " Type: " +
                            GreetingQuoted(identity.type) + " Gripper: " + GreetingQuoted(identity.gripper));
    connection.SendToClient("MESSAGE VelocitySetting: \"" +
                            std::to_string(view->velocitySetting) + "\"");
    // The snapshot lives for the whole if statement, so the failure text it holds stays valid
    // while the line is built.
    if (LiveView::Snapshot const live = connection.Robot().Live(); live->seriousFailure) {
        connection.SendToClient("MESSAGE Serious Failure " + *live->seriousFailure);
    }
    if (Apps::AppManager* const apps = AppRegistryOf(connection.Shell())) {
        AppMessages::PublishApps(connection, *apps);
    }
    connection.PublishActiveState();
}

} // namespace Corvane::Cri
