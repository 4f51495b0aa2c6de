#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Camera {
class CameraManager;
}

namespace Corvane::Programs {

// Program element "CameraTrigger": asks a camera for a new recognition and
// continues at once, without waiting for the result.
class CommandCameraTrigger : public Command {
public:
    explicit CommandCameraTrigger(Camera::CameraManager& cameras);

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_CameraName; // as written

private:
    Camera::CameraManager* m_Cameras;
};

} // namespace Corvane::Programs
