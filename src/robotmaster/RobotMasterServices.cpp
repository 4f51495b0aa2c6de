#include "robotmaster/RobotMasterServices.h"

#include <thread>

#include "foundation/SystemSupport.h"
#include "hardware/CANInterfaceSocketCAN.h"

namespace Corvane {

ProtocolKind ProtocolKindFromName(std::string const& type)
{
    if (type == "DEDEVAD2") {
        return ProtocolKind::ModuleV2;
    }
    if (type == "QRBCANV3") {
        return ProtocolKind::ModuleV3;
    }
    if (type == "CANopen_CSP") {
        return ProtocolKind::CANopenCSP;
    }
    if (type == "CANopen_IPO" || type == "CANopen") {
        return ProtocolKind::CANopenIPO;
    }
    if (type == "CANopen_Position") {
        return ProtocolKind::CANopenPosition;
    }
    return ProtocolKind::Unknown;
}

RobotMasterServices& RobotMasterServices::WithDefaults()
{
    if (!clock) {
        clock = &std::chrono::steady_clock::now;
    }
    if (!sleep) {
        sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    }
    if (!createBus) {
        createBus = [] { return std::make_shared<Hardware::CANInterfaceSocketCAN>(2048); };
    }
    if (!createProtocol) {
        // The module protocols, the simulation and the CANopen protocol are
        // added here as they become available; until then Init reports
        // their types as unknown.
        createProtocol = [](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
            return std::unique_ptr<Hardware::HardwareProtocol>();
        };
    }
    if (!createTimer) {
        createTimer = [](std::function<void()> callback) { return Timer::Create(std::move(callback)); };
    }
    if (!externalJointVelocity) {
        externalJointVelocity = [](int, float& v) {
            v = 0.0F;
            return false;
        };
    }
    if (!resetExternalJointVelocities) {
        resetExternalJointVelocities = [] {};
    }
    if (!criEvent) {
        criEvent = [](Programs::IPO const&, CRIEventType, int, int, std::string const&, std::string const&) {};
    }
    if (!updateProgramMemory) {
        updateProgramMemory = [](Programs::ProgramMemory&) {};
    }
    if (!cpuTemperature) {
        cpuTemperature = [] { return Hardware::SystemSupport::GetCPUTemperature(); };
    }
    return *this;
}

} // namespace Corvane
