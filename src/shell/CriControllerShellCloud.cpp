/*
 * Reads and changes the settings of a cloud client that may be absent. Each method tests m_Cloud
 * first and answers without a client with an empty optional, false or NoCloud. Changes to the
 * connection or the broker are made while the client is disabled, and it is enabled afterwards
 * only if the request or its former state calls for it.
 */
#include "shell/CriControllerShellCloud.h"

#include "cloud/MqttClient.h"

namespace Corvane::Shell {

using Shell = Cri::ControllerShell;

CriControllerShellCloud::CriControllerShellCloud(std::shared_ptr<Cloud::MqttClient> cloud) : m_Cloud(std::move(cloud))
{
}

std::optional<Shell::CloudInfo> CriControllerShellCloud::GetInfo() const
{
    if (!m_Cloud) {
        return std::nullopt;
    }
    Cloud::MqttClient const& cloud = *m_Cloud;
    // The values fill the fields of CloudInfo by position, so their order here must follow the
    // order of its members.
    return Shell::CloudInfo{cloud.IsEnabled(),         cloud.AreCredentialsSet(),    cloud.IsConnected(),
                            cloud.GetClientId(),       cloud.GetRobotName(),         cloud.GetRobotOwner(),
                            cloud.GetCameraEnvironment(), cloud.GetCameraWorkarea()};
}

std::optional<Shell::CloudBroker> CriControllerShellCloud::GetBroker() const
{
    if (!m_Cloud) {
        return std::nullopt;
    }
    return Shell::CloudBroker{m_Cloud->GetBroker(), m_Cloud->GetCaFile()};
}

bool CriControllerShellCloud::SetEnabled(bool enabled)
{
    if (!m_Cloud) {
        return false;
    }
    m_Cloud->SetEnabled(enabled);
    return true;
}

bool CriControllerShellCloud::SetConnection(bool enabled, std::string const& clientId, std::string const& user,
                                            std::string const& password)
{
    if (!m_Cloud) {
        return false;
    }
    // Disabled first, so that the client ID and the credentials do not change under an enabled
    // client.
    m_Cloud->SetEnabled(false);
    m_Cloud->SetClientId(clientId);
    // Both parts are needed. With a user but an empty password the stored credentials are cleared
    // and the client stays disabled, even when enabled is true; the result is true all the same.
    if (!user.empty() && !password.empty()) {
        m_Cloud->SetCredentials(user, password);
        m_Cloud->SetEnabled(enabled);
    } else {
        m_Cloud->ClearCredentials();
    }
    return true;
}

bool CriControllerShellCloud::SetInfo(std::string const& robotName, std::string const& robotOwner,
                                      std::string const& cameraEnvironment, std::string const& cameraWorkarea)
{
    if (!m_Cloud) {
        return false;
    }
    m_Cloud->SetRobotName(robotName);
    m_Cloud->SetRobotOwner(robotOwner);
    m_Cloud->SetCameraEnvironment(cameraEnvironment);
    m_Cloud->SetCameraWorkarea(cameraWorkarea);
    return true;
}

Shell::CloudBrokerResult CriControllerShellCloud::SetBroker(std::string const& brokerText, std::string const& caText)
{
    if (!m_Cloud) {
        return Shell::CloudBrokerResult::NoCloud;
    }
    std::string const broker = brokerText.empty() ? Cloud::MqttClientServices::DEFAULT_SERVER_URI : brokerText;
    std::string const caFile = caText.empty() ? Cloud::MqttClient::DEFAULT_CA_FILE : caText;
    // Both texts are checked before the client is touched, so a refusal leaves the old broker, the
    // CA file and the connection as they were. Defaults put in for empty texts pass through the
    // same checks.
    if (!Cloud::MqttClient::IsValidBroker(broker)) {
        return Shell::CloudBrokerResult::InvalidBroker;
    }
    if (!Cloud::MqttClient::IsValidCaFile(caFile)) {
        return Shell::CloudBrokerResult::InvalidCaFile;
    }
    // An enabled client connects again, to the new broker.
    bool const enabled = m_Cloud->IsEnabled();
    if (enabled) {
        m_Cloud->SetEnabled(false);
    }
    m_Cloud->SetBroker(broker);
    m_Cloud->SetCaFile(caFile);
    // A client that was disabled before only stores the new settings and stays disabled.
    if (enabled) {
        m_Cloud->SetEnabled(true);
    }
    return Shell::CloudBrokerResult::Set;
}

} // namespace Corvane::Shell
