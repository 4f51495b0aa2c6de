#pragma once

#include <string>

#include "camera/CameraManager.h"

namespace Corvane::Cri {

// The CRI lines of the cameras' reports.
class CameraInfoLines {
public:
    // "CAMINFO CameraResult <type> <name> <status> <x> <y> <z> <a> <b> <c> <model>".
    static std::string Result(Camera::CameraManager::ResultReport const& report);
    // "CAMINFO CameraImage <name> <encoded picture>", "NOIMAGE" for none.
    static std::string Image(Camera::CameraManager::ImageReport const& report);
};

} // namespace Corvane::Cri
