#pragma once

#include <memory>

#include "programs/ElementRegistry.h"

namespace Corvane::Apps {
class AppManager;
}
namespace Corvane::Camera {
class CameraManager;
}

namespace Corvane::Shell {

// The program elements of the controller: the standard ones, "App" calling
// the app registry and "Camera"/"CameraTrigger" using the camera registry.
// Read-only once made; both registries must outlive every interpreter that
// loads with it.
std::shared_ptr<Programs::ElementRegistry const> ComposeProgramElements(Apps::AppManager& apps,
                                                                        Camera::CameraManager& cameras);

} // namespace Corvane::Shell
