#pragma once

#include "programs/ElementRegistry.h"

namespace Corvane::Camera {

class CameraManager;

// Adds the program elements "Camera" and "CameraTrigger", their commands
// using the cameras of `cameras`.
void RegisterCameraElements(Programs::ElementRegistry& registry, CameraManager& cameras);

} // namespace Corvane::Camera
