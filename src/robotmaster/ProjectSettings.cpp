#include "robotmaster/ProjectSettings.h"

#include "foundation/StringUtils.h"

namespace Corvane {

namespace {

// A name that begins with "MyRobots" loses its first two path components.
std::string WithoutMyRobotsFolders(std::string const& name)
{
    if (name.rfind("MyRobots", 0) == 0) {
        return StringUtils::TrimTopFolder(StringUtils::TrimTopFolder(name));
    }
    return name;
}

} // namespace

std::string ProjectSettings::ShownType() const { return WithoutMyRobotsFolders(robotType); }

std::string ProjectSettings::ShownGripper() const { return WithoutMyRobotsFolders(robotGripper); }

} // namespace Corvane
