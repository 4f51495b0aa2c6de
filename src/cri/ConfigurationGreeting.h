#pragma once

namespace Corvane::Cri {

class RequestContext;

// The lines a new connection receives once, before anything else is
// published to it: the software version, the robot's configuration (name,
// type, tool), the velocity setting, the serious failure while the
// controller is in that state, the enabled apps and the connection's role.
class ConfigurationGreeting {
public:
    // Queues the greeting on the connection. An app that cannot be
    // published throws; the lines after it are not sent.
    static void Publish(RequestContext& connection);
};

} // namespace Corvane::Cri
