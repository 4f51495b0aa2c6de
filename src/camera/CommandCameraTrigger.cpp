/*
 * Starts an image recognition on one named camera when the program reaches this command. ReadXML
 * stores the name and sets m_Valid; Interpolate looks the camera up in the CameraManager on each
 * run, which therefore has to outlive the command. The outcome is not fetched here.
 */
#include "camera/CommandCameraTrigger.h"

#include "camera/CameraError.h"
#include "camera/CameraManager.h"
#include "foundation/Log.h"

namespace Corvane::Programs {

CommandCameraTrigger::CommandCameraTrigger(Camera::CameraManager& cameras)
    : Command(LOGIC)
    , m_Cameras(&cameras)
{
    m_Name = "CommandCameraTrigger";
}

void CommandCameraTrigger::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    int const nr = QueryInt(element, "Nr", 0);
    char const* camera = element->Attribute("CameraName");
    // The name is assigned only after this check, so a failed read keeps the previous one.
    if (camera == nullptr) {
        m_Valid = false;
        Log::addError("Could not read CommandCamera, incomplete arguments");
        return;
    }
    m_CameraName = camera;
    m_Valid = true;
    // Written even for a quiet load.
    Log::instance().addInternal(Logging::INFO, "   Nr. %d: CameraTrigger: %s", nr, m_CameraName);
}

int CommandCameraTrigger::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    std::shared_ptr<Camera::CameraInterface> const camera = m_Cameras->Get(m_CameraName);
    if (!camera) {
        // Must not return, as camera is dereferenced right after.
        Camera::ThrowMissingCamera("CommandCameraTrigger", m_CameraName);
    }
    camera->TriggerImageRecognition();
    return m_Successor[0];
}

std::string CommandCameraTrigger::ToString() const
{
    return "Command CameraTrigger " + m_CameraName + FlowLinksToString();
}

} // namespace Corvane::Programs
