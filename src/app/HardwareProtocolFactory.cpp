/*
 * Turns a protocol kind into a newly built hardware protocol that the caller owns. Create takes
 * the hardware services from the shared state on each call, puts the stored shutdown callback into
 * them and passes them to the chosen protocol. Kinds that differ only in version or profile share
 * one class and differ in a constructor argument.
 */
#include "app/HardwareProtocolFactory.h"

#include <utility>

#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"
#include "robotmaster/HardwareStateServices.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane::App {

HardwareProtocolFactory::HardwareProtocolFactory(std::function<void(bool)> shutdownSystem)
    : m_ShutdownSystem(std::move(shutdownSystem))
{
}

std::unique_ptr<Hardware::HardwareProtocol>
HardwareProtocolFactory::Create(ProtocolKind kind, std::shared_ptr<Hardware::CANInterface> bus) const
{
    Hardware::HardwareServices services = HardwareStateServices();
    // Set before the switch, because each protocol built below receives this services object.
    services.shutdownSystem = m_ShutdownSystem;
    using Profile = Hardware::HardwareProtocolCANopen::CANopenProfile;
    switch (kind) {
    case ProtocolKind::Simulation:
        // The simulation is built with a null bus, so a bus passed in with this kind goes unused.
        return std::make_unique<Hardware::HardwareProtocolSimulation>(nullptr, services);
    case ProtocolKind::ModuleV2:
        return std::make_unique<Hardware::HardwareProtocolDEDEVAD2>(std::move(bus), 2, services);
    case ProtocolKind::ModuleV3:
        return std::make_unique<Hardware::HardwareProtocolDEDEVAD2>(std::move(bus), 3, services);
    case ProtocolKind::CANopenCSP:
        return std::make_unique<Hardware::HardwareProtocolCANopen>(std::move(bus), Profile::CSP, services,
                                                                   StateSingleton::m_Instance.m_RootPath);
    case ProtocolKind::CANopenIPO:
        return std::make_unique<Hardware::HardwareProtocolCANopen>(std::move(bus), Profile::IPO, services,
                                                                   StateSingleton::m_Instance.m_RootPath);
    case ProtocolKind::CANopenPosition:
        return std::make_unique<Hardware::HardwareProtocolCANopen>(std::move(bus), Profile::Position, services,
                                                                   StateSingleton::m_Instance.m_RootPath);
    // Without a default label, a compiler that checks enum switches can point out a new kind that
    // has no case. Unknown ends in the null result.
    case ProtocolKind::Unknown:
        break;
    }
    return nullptr;
}

} // namespace Corvane::App
