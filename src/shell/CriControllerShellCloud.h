#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cri/ControllerShell.h"

namespace Corvane::Cloud {
class MqttClient;
}

namespace Corvane::Shell {

// The cloud client's settings as the CRI server shows and changes them (the
// cloud half of CriControllerShell). Without a client every read answers
// nullopt and every change reports false or NoCloud.
class CriControllerShellCloud {
public:
    explicit CriControllerShellCloud(std::shared_ptr<Cloud::MqttClient> cloud);

    std::shared_ptr<Cloud::MqttClient> const& Client() const { return m_Cloud; }

    std::optional<Cri::ControllerShell::CloudInfo> GetInfo() const;
    std::optional<Cri::ControllerShell::CloudBroker> GetBroker() const;
    bool SetEnabled(bool enabled);
    bool SetConnection(bool enabled, std::string const& clientId, std::string const& user,
                       std::string const& password);
    bool SetInfo(std::string const& robotName, std::string const& robotOwner, std::string const& cameraEnvironment,
                 std::string const& cameraWorkarea);
    Cri::ControllerShell::CloudBrokerResult SetBroker(std::string const& broker, std::string const& caFile);

private:
    std::shared_ptr<Cloud::MqttClient> m_Cloud;
};

} // namespace Corvane::Shell
