#pragma once

#include <string>

#include "foundation/Vector3.h"

namespace Corvane::Camera {

// One setting a camera kind may have.
enum class CameraField {
    Active,  // the camera runs
    Address, // IP address of the vision system
    Port,    // its TCP port
    ScaleX,  // mm per image pixel
    ScaleY,
    Origin, // the camera's placement (three values each)
    Look,
    Up,
    ZDistance,      // distance of the picture plane, mm
    ImageEnabled,   // pictures are published
    CoordinateType, // 1: results in robot coordinates, 0: in camera coordinates
    Device,         // number of the capture device "/dev/video<n>"
};

// The settings of a camera as values; each kind uses the fields its entry in
// CameraKinds names and leaves the others as they are.
struct CameraSettings {
    bool active = false;
    bool imageEnabled = false;
    std::string address;
    int port = 0;
    double scaleX = 1;
    double scaleY = 1;
    DataTypes::Vector3 origin{0, 0, 0};
    DataTypes::Vector3 look{0, 0, 0};
    DataTypes::Vector3 up{0, 0, 0};
    double zDistance = 0;
    int coordinateType = 0;
    int device = 0;
};

} // namespace Corvane::Camera
