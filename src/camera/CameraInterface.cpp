#include "camera/CameraInterface.h"

namespace Corvane::Camera {

CameraInterface::~CameraInterface() = default;

void CameraInterface::TriggerImageRecognition() {}

} // namespace Corvane::Camera
