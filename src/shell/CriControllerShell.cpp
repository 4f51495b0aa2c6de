/*
 * Carries out the CRI server's requests on the project manager, the project target, the Modbus
 * server and the operator message route. Project settings are read from a copy of the project's
 * values and changed through the project manager's setters, while the stop-on-error setting lives
 * in the target. A missing Modbus server is reported to the caller; a missing message route or
 * failure handler makes the call do nothing. Shutdown goes through the shutdown functions, whereas
 * Exit ends the process on the spot.
 */
#include "shell/CriControllerShell.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "shell/ProjectManager.h"
#include "shell/RobotMasterProjectTarget.h"
#include "shell/Shutdown.h"
#include "shell/Signals.h"
#include "foundation/Log.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "modbus/ModbusServer.h"

namespace Corvane::Shell {

CriControllerShell::CriControllerShell(Parts parts)
    : m_Project(parts.project), m_Target(parts.target), m_Cloud(std::move(parts.cloud)), m_Modbus(parts.modbus),
      m_Apps(parts.apps), m_Cameras(parts.cameras), m_Messages(parts.messages),
      m_EnterSeriousFailure(std::move(parts.enterSeriousFailure)), m_Browser(parts.browser)
{
}

// An empty optional means success, a text is the reason for the failure. Having nothing pending
// counts as success too, so a caller cannot tell it from a written file.
std::optional<std::string> CriControllerShell::SaveProject()
{
    if (!m_Project.IsReadComplete()) {
        return "project file not read completely at start-up, not saved";
    }
    switch (m_Project.UpdateConfiguration(m_Target, true)) {
    case ProjectManager::SaveResult::Saved:
    case ProjectManager::SaveResult::NothingPending:
        return std::nullopt;
    // UpdateConfiguration can report the unread file itself, besides the check above; both ways
    // give the same text.
    case ProjectManager::SaveResult::NotRead:
        return "project file not read completely at start-up, not saved";
    case ProjectManager::SaveResult::Failed:
        return "project file not saved: " + m_Project.LastSaveError();
    case ProjectManager::SaveResult::NotDue:
    case ProjectManager::SaveResult::Busy:
        break;
    }
    // A forced save is neither early nor left to another caller.
    return "project file not saved";
}

bool CriControllerShell::TakeProjectSavedNotice() { return m_Project.IsProjectFileUpdateNotificationScheduled(); }

void CriControllerShell::QueueProjectSave() { m_Project.QueueUpdateProjectFile(); }

void CriControllerShell::Shutdown(ShutdownCode code)
{
    switch (code) {
    case ShutdownCode::Software:
        // Only the software shutdown is handed flagStop; the system shutdown and the restart are
        // called without it.
        Shutdown::ShutdownSoftware(true, &flagStop);
        break;
    case ShutdownCode::System:
        Shutdown::ShutdownSystem(true);
        break;
    case ShutdownCode::Restart:
        Shutdown::RestartSystem(true);
        break;
    }
}

void CriControllerShell::Exit(int status)
{
    // std::_Exit runs no destructors and no atexit handlers and need not flush open streams. What
    // the log and std::cout still hold has to be written out before it.
    Log::Flush();
    std::cout.flush();
    std::_Exit(status);
}

void CriControllerShell::PostOperatorMessage(std::string const& text, bool display)
{
    if (m_Messages == nullptr) {
        return;
    }
    if (display) {
        m_Messages->ToDisplayAndClients(text);
    } else {
        m_Messages->ToClients(text);
    }
}

void CriControllerShell::EnterSeriousFailure(std::string const& reason)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (m_EnterSeriousFailure) {
        m_EnterSeriousFailure(reason);
    }
}

std::optional<std::string> CriControllerShell::ProjectFile() const { return m_Project.GetRelativePath(); }

std::optional<Cri::ControllerShell::ProjectInfo> CriControllerShell::GetProjectInfo() const
{
    ProjectValues const values = m_Project.GetValues();
    return ProjectInfo{values.infoName, values.infoAuthor};
}

bool CriControllerShell::SetProjectInfo(std::optional<std::string> const& robotName,
                                        std::optional<std::string> const& configAuthor)
{
    // An absent value leaves its field as it is, so the robot name can be changed without touching
    // the author. With both absent nothing changes and the result is still true.
    if (robotName) {
        m_Project.SetRobotName(*robotName);
    }
    if (configAuthor) {
        m_Project.SetConfigAuthor(*configAuthor);
    }
    return true;
}

std::vector<std::string> CriControllerShell::Names(NameKind kind) const
{
    // Kept in a local so that begin() and end() below refer to the same container.
    ProjectValues const values = m_Project.GetValues();
    switch (kind) {
    case NameKind::Inputs:
        return {values.inputNames.begin(), values.inputNames.end()};
    case NameKind::Outputs:
        return {values.outputNames.begin(), values.outputNames.end()};
    case NameKind::GlobalSignals:
        // Leaves the switch for the return below it, which gives the function a result on every
        // path.
        break;
    }
    return {values.globalSignalNames.begin(), values.globalSignalNames.end()};
}

void CriControllerShell::SetNames(NameKind kind, std::vector<std::string> const& names)
{
    switch (kind) {
    case NameKind::Inputs:
        m_Project.SetInputNames(names);
        return;
    case NameKind::Outputs:
        m_Project.SetOutputNames(names);
        return;
    case NameKind::GlobalSignals:
        m_Project.SetGSigNames(names);
        return;
    }
}

void CriControllerShell::SetGroundPlate(double x1, double x2, double y1, double y2)
{
    m_Project.SetGroundPlate(x1, x2, y1, y2);
}

bool CriControllerShell::ShowGripperButtons() const { return m_Project.GetValues().showGripperButtons; }

void CriControllerShell::SetShowGripperButtons(bool show) { m_Project.SetShowGripperButtons(show); }

std::optional<Cri::ControllerShell::ModbusSettings> CriControllerShell::GetModbus() const
{
    if (m_Modbus == nullptr) {
        return std::nullopt;
    }
    // The enabled flag is the project's stored setting, not the server's running state; the port
    // and the connection limit come from the server.
    return ModbusSettings{m_Project.GetValues().modbusServerEnabled, m_Modbus->GetPort(), m_Modbus->GetMaxConnections()};
}

bool CriControllerShell::SetModbus(ModbusSettings const& settings)
{
    if (m_Modbus == nullptr) {
        return false;
    }
    // The port and the limit are set before the restart, so that they are in place when the server
    // starts again. With enabled false they are still set, and the server is stopped.
    m_Modbus->SetPort(settings.port);
    m_Modbus->SetMaxConnections(settings.maxConnections);
    if (settings.enabled) {
        m_Modbus->Restart();
    } else {
        m_Modbus->Stop();
    }
    m_Project.SetModbusServerEnabled(settings.enabled);
    return true;
}

bool CriControllerShell::ProgramStopOnError() const { return m_Target.GetProgramState().stopOnError; }

void CriControllerShell::SetProgramStopOnError(bool stop)
{
    // This setting goes to the target and not through a setter of the project manager, so the save
    // of the project file is queued explicitly afterwards.
    m_Target.SetMainStopOnError(stop);
    m_Project.QueueUpdateProjectFile();
}

} // namespace Corvane::Shell
