/*
 * Applies project settings to the running controller and collects them again for a save. Robot
 * settings go to m_Robot, some as direct calls and some as commands whose refusal is logged, and
 * are read back from its view and getters. Modbus and cloud settings are also kept in members, but
 * once a server or client is attached the getters ask that object instead. Attaching one only
 * stores the pointer, so it has to happen before the settings are applied for them to reach it.
 */
#include "shell/RobotMasterProjectTarget.h"

#include <tinyxml2.h>

#include <algorithm>
#include <utility>

#include "camera/CameraManager.h"
#include "cloud/MqttClient.h"
#include "foundation/Log.h"
#include "modbus/ModbusServer.h"
#include "robotmaster/RobotMasterControl.h"

namespace Corvane::Shell {

namespace {

// NoChange leaves the switch by break and shares the final return, so a value outside the
// enumerators also ends as NoChange.
DOutTargetState ToRobot(OutputTargetState state)
{
    switch (state) {
    case OutputTargetState::True:
        return DOutTargetState::True;
    case OutputTargetState::False:
        return DOutTargetState::False;
    case OutputTargetState::NoChange:
        break;
    }
    return DOutTargetState::NoChange;
}

// Channels run from 0 to 63: 63 passes, while -1 and 64 make the output setters return without
// sending or logging anything.
bool ValidChannel(int channel) { return channel >= 0 && channel < 64; }

// Hands a set-up command to the robot; a refusal is said in the log.
void ApplySetup(RobotMasterControl& robot, RobotCommand const& command)
{
    CommandResult const result = robot.Submit(command);
    // The log is the only place a refusal shows: the setters that come through here return void,
    // so their caller is not told.
    if (!result.Succeeded()) {
        Log::addError("Project: " + CommandText(command) + " refused: " + result.reason());
    }
}

} // namespace

RobotMasterProjectTarget::RobotMasterProjectTarget(RobotMasterControl& robot, std::function<std::vector<EnabledApp>()> apps,
                                                   Camera::CameraManager& cameras)
    : m_Robot(robot), m_Apps(std::move(apps)), m_Cameras(cameras)
{
}

RobotMasterProjectTarget::~RobotMasterProjectTarget() = default;

void RobotMasterProjectTarget::SetProjectSettings(ProjectSettings const& settings)
{
    m_Robot.SetProjectSettings(settings);
}

ProjectSettings RobotMasterProjectTarget::GetProjectSettings() const { return m_Robot.GetProjectSettings(); }

void RobotMasterProjectTarget::InitRobot(std::string const& name, std::string const& type, std::string const& robotFile)
{
    m_Robot.Init(name, type, robotFile);
}

// Only a bare pointer is handed on, so the count of nine joints is guaranteed by the array type in
// this signature and not by the call.
void RobotMasterProjectTarget::SetHomePos(std::array<double, 9> const& joints) { m_Robot.SetHomePos(joints.data()); }

void RobotMasterProjectTarget::SetVirtualBox(VirtualBox const& box)
{
    // A robot without a model has no box to take it.
    if (m_Robot.View()->kinematicModel) {
        // Packs the six separate limits into a minimum and a maximum corner; GetRobotProject
        // unpacks them the same way, so the two must change together.
        ApplySetup(m_Robot, Commands::SetVirtualBox{{box.active, DataTypes::Vector3{box.xMin, box.yMin, box.zMin},
                                                     DataTypes::Vector3{box.xMax, box.yMax, box.zMax}}});
    }
}

void RobotMasterProjectTarget::SetExternalAxis(Hardware::ExternalAxis const& axis)
{
    ApplySetup(m_Robot, Commands::SetExternalAxis{axis});
}

void RobotMasterProjectTarget::InitDIOModule(int canId) { m_Robot.InitDIOModule(canId); }

void RobotMasterProjectTarget::SetOutputResetState(int channel, OutputTargetState state)
{
    if (ValidChannel(channel)) {
        // The second argument is the reset target and the third the error target; std::nullopt
        // marks the one this command does not name. Channel 5 with True becomes Channel(5, True,
        // nullopt) here and Channel(5, nullopt, True) in SetOutputErrorState.
        ApplySetup(m_Robot, Commands::SetDOutTargets::Channel(channel, ToRobot(state), std::nullopt));
    }
}

void RobotMasterProjectTarget::SetOutputErrorState(int channel, OutputTargetState state)
{
    if (ValidChannel(channel)) {
        ApplySetup(m_Robot, Commands::SetDOutTargets::Channel(channel, std::nullopt, ToRobot(state)));
    }
}

void RobotMasterProjectTarget::SetMainStopOnError(bool stop)
{
    m_Robot.Submit(Commands::SetMainStopOnError{stop});
}

ProgramState RobotMasterProjectTarget::GetProgramState() const
{
    ProgramState state;
    // The loaded files as they are now, and the settings the project set.
    state.mainFile = m_Robot.ProgramFiles(RobotStatus::Which::Main)->Name(0);
    state.logicFile = m_Robot.ProgramFiles(RobotStatus::Which::Logic)->Name(0);
    // The settings as they are now (see RobotMasterControl).
    state.replayMode = static_cast<int>(m_Robot.MainReplayMode());
    state.stopOnError = m_Robot.MainStopsOnError();
    state.override = m_Robot.Override();
    return state;
}

void RobotMasterProjectTarget::SetResetBeforeRefAll(bool reset)
{
    ApplySetup(m_Robot, Commands::SetResetBeforeRefAll{reset});
}

void RobotMasterProjectTarget::SetReferencingProgram(std::string const& program, bool runAfterRefAll)
{
    ApplySetup(m_Robot, Commands::SetReferencingProgram{program, runAfterRefAll});
}

void RobotMasterProjectTarget::AddPLCTrigger(PLCTrigger::PLCInterfaceTrigger const& trigger)
{
    ApplySetup(m_Robot, Commands::AddPLCTrigger{trigger});
}

std::vector<PLCTrigger::PLCInterfaceTrigger> RobotMasterProjectTarget::GetPLCTriggers() const
{
    // Returned by value, so the caller's list is a copy that outlives the temporary snapshot.
    return m_Robot.View()->plcTriggers;
}

RobotProject RobotMasterProjectTarget::GetRobotProject() const
{
    RobotProject project;
    // One snapshot serves the configuration, box, module ids and reset flag, so these agree with
    // each other; calling View() again for each could mix two states. The program part comes from
    // GetProgramState, which asks the robot separately.
    RobotView::Snapshot const view = m_Robot.View();
    project.configuration = view;
    project.programs = GetProgramState();
    // The qualified name is needed: plain VirtualBox in this namespace is the project's type with
    // six scalar limits, while the robot's has two corner vectors.
    Corvane::VirtualBox const& box = view->virtualBox;
    project.box.active = box.active;
    project.box.xMin = static_cast<float>(box.min.x);
    project.box.yMin = static_cast<float>(box.min.y);
    project.box.zMin = static_cast<float>(box.min.z);
    project.box.xMax = static_cast<float>(box.max.x);
    project.box.yMax = static_cast<float>(box.max.y);
    project.box.zMax = static_cast<float>(box.max.z);
    project.dioModuleIds = view->digitalIOModuleIds;
    project.resetBeforeRefAll = view->resetBeforeRefAll;
    return project;
}

void RobotMasterProjectTarget::ReadCameras(tinyxml2::XMLElement const& cameras) { m_Cameras.Read(cameras); }

tinyxml2::XMLElement* RobotMasterProjectTarget::WriteCameras(tinyxml2::XMLDocument& document) const
{
    // tinyxml2 elements belong to the document that created them, so the caller must not delete
    // the result or use it after that document is gone.
    return m_Cameras.Write(document);
}

void RobotMasterProjectTarget::SetModbusPort(int port)
{
    // Stored even with a server attached, so GetModbusPort still has a value if the server is
    // later detached with a null pointer.
    m_ModbusPort = port;
    if (m_ModbusServer != nullptr) {
        m_ModbusServer->SetPort(port);
    }
}

void RobotMasterProjectTarget::SetModbusMaxConnections(int connections)
{
    m_ModbusMaxConnections = connections;
    if (m_ModbusServer != nullptr) {
        // Clamped before the cast because a negative int would wrap to a huge unsigned limit: -1
        // reaches the server as 0. The member above keeps the -1 as given.
        m_ModbusServer->SetMaxConnections(static_cast<unsigned>(std::max(connections, 0)));
    }
}

int RobotMasterProjectTarget::GetModbusPort() const
{
    // The attached server's own port wins over the kept one, so a save records what the server
    // reports.
    return m_ModbusServer != nullptr ? m_ModbusServer->GetPort() : m_ModbusPort;
}

int RobotMasterProjectTarget::GetModbusMaxConnections() const
{
    return m_ModbusServer != nullptr ? static_cast<int>(m_ModbusServer->GetMaxConnections()) : m_ModbusMaxConnections;
}

// Settings from an earlier ConfigureCloud are not passed to the new client here, and from now on
// GetCloud reads the client and not m_Cloud.
void RobotMasterProjectTarget::SetCloud(std::shared_ptr<Cloud::MqttClient> cloud) { m_CloudClient = std::move(cloud); }

void RobotMasterProjectTarget::ConfigureCloud(CloudSettings const& settings)
{
    // Kept before the client check, so that without a client GetCloud can return exactly these
    // settings.
    m_Cloud = settings;
    if (!m_CloudClient) {
        return;
    }
    Cloud::MqttClient& client = *m_CloudClient;
    // Broker, identifier and credentials first: enabling connects at once.
    // A refused broker or CA file is logged; the client keeps its own.
    if (!settings.broker.empty()) {
        client.SetBroker(settings.broker);
    }
    if (!settings.caFile.empty()) {
        client.SetCaFile(settings.caFile);
    }
    // Unlike the broker and CA file, these four are passed on even when empty, so an empty entry
    // replaces what the client had.
    client.SetClientId(settings.clientId);
    client.SetEncryptedCredentials(settings.credentials);
    client.SetRobotName(settings.robotName);
    client.SetRobotOwner(settings.robotOwner);
    bool enable = settings.enabled;
    // Has to follow SetEncryptedCredentials, since it tests what the client now holds. Without
    // credentials the check is skipped and the project's enabled flag is used as it is.
    if (enable && client.AreCredentialsSet()) {
        // Credentials of another device or a damaged text: kept as stored,
        // but the client stays off instead of retrying with them forever.
        std::string user;
        std::string password;
        // Only success or failure counts here; the two strings are not used afterwards.
        if (!client.GetCredentials(user, password)) {
            Log::addError("Project: Cloud credentials could not be read! Cloud connection is disabled!");
            enable = false;
        }
    }
    client.SetEnabled(enable);
    client.SetCameraEnvironment(settings.cameraEnvironment);
    client.SetCameraWorkarea(settings.cameraWorkarea);
}

std::optional<CloudSettings> RobotMasterProjectTarget::GetCloud() const
{
    if (!m_CloudClient) {
        // Empty until ConfigureCloud has run once, which lets the caller tell a project without
        // cloud settings from one with default values.
        return m_Cloud;
    }
    Cloud::MqttClient const& client = *m_CloudClient;
    // Built afresh from the client, so changes made on it since the project was applied are
    // included. With a client the result always has a value, even if ConfigureCloud was never
    // called.
    CloudSettings settings;
    settings.enabled = client.IsEnabled();
    settings.credentials = client.GetEncryptedCredentials();
    settings.clientId = client.GetClientId();
    settings.robotName = client.GetRobotName();
    settings.robotOwner = client.GetRobotOwner();
    settings.cameraEnvironment = client.GetCameraEnvironment();
    settings.cameraWorkarea = client.GetCameraWorkarea();
    settings.broker = client.GetBroker();
    settings.caFile = client.GetCaFile();
    return settings;
}

std::vector<EnabledApp> RobotMasterProjectTarget::GetEnabledApps() const
{
    // The callback runs on each request, so the list is as current as its source; without a
    // callback the result is an empty list.
    return m_Apps ? m_Apps() : std::vector<EnabledApp>{};
}

} // namespace Corvane::Shell
