/*
 * Stores what a camera reports as its target in two program variables. ReadXML takes the three
 * names from the program element and sets m_Valid; Interpolate reads both variables, lets the
 * camera fill in translation, angles and model class, and writes the variables back. The camera is
 * looked up by name on each run, so no pointer to it is kept in between. The CameraManager is held
 * by plain pointer and has to outlive the command.
 */
#include "camera/CommandCamera.h"

#include "camera/CameraError.h"
#include "camera/CameraManager.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

CommandCamera::CommandCamera(Camera::CameraManager& cameras)
    : Command(LOGIC)
    , m_Cameras(&cameras)
{
    m_Name = "CommandCamera";
}

void CommandCamera::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    int const nr = QueryInt(element, "Nr", 0);
    char const* camera = element->Attribute("CameraName");
    char const* position = element->Attribute("VarTargetPos");
    char const* modelClass = element->Attribute("VarModelClass");
    // All three attributes are checked before a member is assigned, so an incomplete element
    // clears m_Valid and leaves the names as they were.
    if (camera == nullptr || position == nullptr || modelClass == nullptr) {
        m_Valid = false;
        Log::addError("Could not read CommandCamera, incomplete arguments");
        return;
    }
    m_CameraName = camera;
    m_PosVariable = StringUtils::ToLower(position);
    m_ClassVariable = StringUtils::ToLower(modelClass);
    m_Valid = true;
    // Written even for a quiet load.
    Log::instance().addInternal(Logging::INFO, "   Nr. %d: Camera: %s PosVariable: %s ClassVariable: %s", nr,
                                m_CameraName, m_PosVariable, m_ClassVariable);
}

int CommandCamera::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    // Both variables are read first because whole objects are stored below: fields that are not
    // overwritten go back as they were read.
    MemoryPosition position;
    MemoryPosition modelClassVariable;
    GetVariableFromProgramMemory(m_PosVariable, &position);
    GetVariableFromProgramMemory(m_ClassVariable, &modelClassVariable);

    std::shared_ptr<Camera::CameraInterface> const camera = m_Cameras->Get(m_CameraName);
    if (!camera) {
        Camera::ThrowMissingCamera("CommandCamera", m_CameraName);
    }

    DataTypes::Vector3 translation = position.state.tcp.GetTranslation();
    DataTypes::Vector3 abc{position.state.A, position.state.B, position.state.C};
    // Stored as -1.0 when the camera leaves the class untouched.
    int modelClass = -1;
    // Whatever the camera leaves in the values is stored, result or not.
    camera->GetTargetPos(translation, abc, modelClass);

    position.state.tcp.SetTranslation(translation);
    position.state.A = abc.x;
    position.state.B = abc.y;
    position.state.C = abc.z;
    // Has to come after A, B and C are set, since the matrix is derived from them.
    position.state.UpdateMatrixFromABC();
    m_Memory->SetVariable(position, STORE_CARTESIAN);

    modelClassVariable.value = static_cast<double>(modelClass);
    m_Memory->SetVariable(modelClassVariable, STORE_NUMBER);
    return m_Successor[0];
}

std::string CommandCamera::ToString() const
{
    return "Command Camera " + m_CameraName + " PosVariable: " + m_PosVariable + " ClassVariable: " + m_ClassVariable +
           FlowLinksToString();
}

} // namespace Corvane::Programs
