/*
 * Wraps the bus factory in the services so that each bus it creates passes its bridge frames to
 * the CRI server.
 */
#include "shell/CriCanBridge.h"

#include <memory>
#include <utility>

#include "cri/CriServer.h"
#include "hardware/CANInterface.h"
#include "robotmaster/RobotMasterServices.h"

namespace Corvane::Shell {

void RouteCanBridgeFrames(RobotMasterServices& services, Cri::CriServer& cri)
{
    auto create = std::move(services.createBus);
    if (!create) {
        RobotMasterServices defaults;
        create = std::move(defaults.WithDefaults().createBus);
    }
    // The CRI server is captured by reference, here and in the callback, so it must outlive the
    // factory and its buses.
    services.createBus = [create = std::move(create), &cri] {
        std::shared_ptr<Hardware::CANInterface> bus = create();
        if (bus) {
            bus->m_BridgeCallback = [&cri](Hardware::CanMessage const& message) {
                return cri.OnCANMessageReceived(message);
            };
        }
        return bus;
    };
}

} // namespace Corvane::Shell
