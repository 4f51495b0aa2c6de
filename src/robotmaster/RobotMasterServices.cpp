/*
 * Turns the protocol name of a robot configuration into a protocol object and fills the gaps in
 * the services a robot master is given. A name is first mapped to a kind, and the kind then
 * selects the class and its version or profile; an unknown name ends as a null protocol instead of
 * an exception. The defaults replace only empty members, so whatever the caller has set stays.
 * Their order matters in one place: the process state is built on the message route, which must
 * exist by then.
 */
#include "robotmaster/RobotMasterServices.h"

#include <thread>

#include "foundation/Log.h"
#include "foundation/SystemSupport.h"
#include "hardware/CANInterfaceSocketCAN.h"
#include "hardware/HardwareProtocolDEDEVAD2.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane {

ProtocolKind ProtocolKindFromName(std::string const& type)
{
    // The comparisons are exact, so "canopen" or a name with a trailing blank ends as Unknown.
    if (type == "DEDEVAD2") {
        return ProtocolKind::ModuleV2;
    }
    if (type == "QRBCANV3") {
        return ProtocolKind::ModuleV3;
    }
    if (type == "CANopen_CSP") {
        return ProtocolKind::CANopenCSP;
    }
    // The short name is an alias: both texts select the IPO profile.
    if (type == "CANopen_IPO" || type == "CANopen") {
        return ProtocolKind::CANopenIPO;
    }
    if (type == "CANopen_Position") {
        return ProtocolKind::CANopenPosition;
    }
    return ProtocolKind::Unknown;
}

std::unique_ptr<Hardware::HardwareProtocol> CreateProtocol(ProtocolKind kind,
                                                           std::shared_ptr<Hardware::CANInterface> bus,
                                                           Hardware::HardwareServices const& services,
                                                           std::filesystem::path const& root)
{
    using Hardware::HardwareProtocolCANopen;
    using Profile = HardwareProtocolCANopen::CANopenProfile;
    // Moves from the bus parameter through the reference capture. That is sound because a single
    // case of the switch runs, so the pointer is moved at most once.
    auto canopen = [&bus, &services, &root](Profile profile) {
        return std::make_unique<HardwareProtocolCANopen>(std::move(bus), profile, services, root);
    };
    switch (kind) {
    case ProtocolKind::Simulation:
        return std::make_unique<Hardware::HardwareProtocolSimulation>(std::move(bus), services);
    case ProtocolKind::ModuleV2:
        return std::make_unique<Hardware::HardwareProtocolDEDEVAD2>(std::move(bus), 2, services);
    case ProtocolKind::ModuleV3:
        return std::make_unique<Hardware::HardwareProtocolDEDEVAD2>(std::move(bus), 3, services);
    case ProtocolKind::CANopenCSP:
        return canopen(Hardware::AxisModuleCanOpen::CSP);
    case ProtocolKind::CANopenIPO:
        return canopen(Hardware::AxisModuleCanOpen::IPO);
    case ProtocolKind::CANopenPosition:
        return canopen(Hardware::AxisModuleCanOpen::Position);
    case ProtocolKind::Unknown:
        break;
    }
    // Reached for Unknown; callers must check for null before using the protocol.
    return nullptr;
}

// A second call changes nothing, since each member tested here is filled by then. The program
// elements and the planning pool are not touched and may still be null afterwards.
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
    if (!createTimer) {
        createTimer = [](std::function<void()> callback) { return Timer::Create(std::move(callback)); };
    }
    if (!externalJointVelocity) {
        externalJointVelocity = [](int, float& v) {
            // Writes v even though it returns false, so a caller never reads an old velocity.
            v = 0.0F;
            return false;
        };
    }
    if (!resetExternalJointVelocities) {
        resetExternalJointVelocities = [] {};
    }
    if (!ipoEvent) {
        ipoEvent = [](Programs::IPO const&, IpoEvent, int, int, std::string const&, std::string const&) {};
    }
    if (!sendErrorMessage) {
        sendErrorMessage = [](std::string const&) {};
    }
    if (!shutdownSystem) {
        shutdownSystem = [](bool) { Log::addWarn("RobotMaster: shutdown requested, but no shutdown is installed"); };
    }
    if (!messages) {
        messages = std::make_shared<OperatorMessageRoute>();
    }
    if (!process) {
        // The route lives as long as the state that sends through it (a bus
        // may keep the state beyond the robot master).
        process = std::shared_ptr<ProcessState>(new ProcessState(*messages),
                                                [route = messages](ProcessState* state) {
                                                    // The state is deleted while the deleter still holds
                                                    // the route, so the state's destructor can still use
                                                    // it.
                                                    delete state;
                                                    (void)route;
                                                });
    }
    // Takes the root path as it is now, so the path must be set before this function runs.
    if (!counters) {
        counters = std::make_shared<SystemCounters>(rootPath);
    }
    if (!userFrames) {
        userFrames = std::make_shared<UserFrameStore>();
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
