#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Camera {
class CameraManager;
}

namespace Corvane::Programs {

// Program element "Camera": copies a camera's latest recognition result into
// a position variable (pose) and a number variable (model class).
class CommandCamera : public Command {
public:
    explicit CommandCamera(Camera::CameraManager& cameras);

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_PosVariable;   // lower case
    std::string m_ClassVariable; // lower case
    std::string m_CameraName;    // as written

private:
    Camera::CameraManager* m_Cameras;
};

} // namespace Corvane::Programs
