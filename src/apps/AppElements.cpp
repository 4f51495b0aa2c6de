/*
 * Registers a factory for "App" commands that captures the manager by reference, so the manager
 * must outlive it.
 */
#include "apps/AppElements.h"

#include "apps/CommandApp.h"

namespace Corvane::Apps {

void RegisterAppElements(Programs::ElementRegistry& registry, AppManager& apps)
{
    registry.Add("App", [&apps](Programs::ElementContext const&) -> std::shared_ptr<Programs::Command> {
        return std::make_shared<Programs::CommandApp>(apps);
    });
}

} // namespace Corvane::Apps
