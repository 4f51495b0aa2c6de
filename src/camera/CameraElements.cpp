/*
 * Ties two element names to factories that make a new command on each call; the factories hold a
 * reference to cameras, which must therefore outlive the last call to them.
 */
#include "camera/CameraElements.h"

#include "camera/CommandCamera.h"
#include "camera/CommandCameraTrigger.h"

namespace Corvane::Camera {

void RegisterCameraElements(Programs::ElementRegistry& registry, CameraManager& cameras)
{
    registry.Add("Camera", [&cameras](Programs::ElementContext const&) -> std::shared_ptr<Programs::Command> {
        return std::make_shared<Programs::CommandCamera>(cameras);
    });
    registry.Add("CameraTrigger", [&cameras](Programs::ElementContext const&) -> std::shared_ptr<Programs::Command> {
        return std::make_shared<Programs::CommandCameraTrigger>(cameras);
    });
}

} // namespace Corvane::Camera
