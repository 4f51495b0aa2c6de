/*
 * Creates one registry with the standard elements, adds the app and camera elements to that same
 * object, and returns it as pointer to const so that callers cannot register more.
 */
#include "shell/ProgramElementsStartup.h"

#include "apps/AppElements.h"
#include "camera/CameraElements.h"
#include "motion/StandardElements.h"

namespace Corvane::Shell {

std::shared_ptr<Programs::ElementRegistry const> ComposeProgramElements(Apps::AppManager& apps,
                                                                        Camera::CameraManager& cameras)
{
    std::shared_ptr<Programs::ElementRegistry> registry = Motion::StandardElements();
    Apps::RegisterAppElements(*registry, apps);
    Camera::RegisterCameraElements(*registry, cameras);
    return registry;
}

} // namespace Corvane::Shell
