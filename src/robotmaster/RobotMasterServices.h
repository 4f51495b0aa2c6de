#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Timer.h"
#include "hardware/CANInterface.h"
#include "hardware/HardwareProtocol.h"
#include "motion/IpoEvents.h"
#include "motion/PlanningPool.h"
#include "programs/ElementRegistry.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/SystemCounters.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane {

namespace Programs {
class ProgramMemory;
}

// The hardware protocols the robot configuration file can name.
enum class ProtocolKind {
    Simulation,      // simulated hardware, whatever the file names
    ModuleV2,        // "DEDEVAD2"
    ModuleV3,        // "QRBCANV3"
    CANopenCSP,      // "CANopen_CSP"
    CANopenIPO,      // "CANopen_IPO" or "CANopen"
    CANopenPosition, // "CANopen_Position"
    Unknown,
};

// The kind a protocol type of the robot configuration file names (compared
// case-sensitively); Unknown for any other text.
ProtocolKind ProtocolKindFromName(std::string const& type);

// The protocol of a kind on a bus, with the given hardware services: the
// simulation (which makes its own bus), the module protocol in version 2 or
// 3, or the CANopen protocol with the profile of its type (its parameter
// file under root). Null for Unknown.
std::unique_ptr<Hardware::HardwareProtocol> CreateProtocol(ProtocolKind kind,
                                                           std::shared_ptr<Hardware::CANInterface> bus,
                                                           Hardware::HardwareServices const& services,
                                                           std::filesystem::path const& root);

// What the robot master needs of the process and of the subsystems above or
// beside it, handed in at construction. Every member may stay empty: the
// defaults (WithDefaults()) apply, which use the real clock, sleep, bus and
// timer, do nothing for the servers that are not there yet and give the
// robot master a process state, message route and counters of its own.
struct RobotMasterServices {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ProtocolFactory = std::function<std::unique_ptr<Hardware::HardwareProtocol>(
        ProtocolKind kind, std::shared_ptr<Hardware::CANInterface> bus)>;

    // The cycle's time base (cycle start, brake delay, statistics).
    Clock clock;
    // The pauses of the operations that hold the hardware.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The bus interface Init creates.
    std::function<std::shared_ptr<Hardware::CANInterface>()> createBus;
    // The protocol of a kind on a bus (default, filled by the robot master:
    // CreateProtocol with the robot master's hardware services); null when
    // that protocol is not available (Init then reports the type as unknown).
    ProtocolFactory createProtocol;
    // The control-cycle timer calling the callback.
    std::function<std::shared_ptr<Timer>(std::function<void()>)> createTimer;
    // Modbus: the external joint velocity i (0..2) a PLC asked for; false
    // (and v = 0) when it asked for none.
    std::function<bool(int i, float& v)> externalJointVelocity;
    // Modbus: forgets the external joint velocities a PLC asked for.
    std::function<void()> resetExternalJointVelocities;
    // CRI server manager: an interpreter's event (what happened, with
    // command, program, file name and text). Called on the control cycle,
    // loader and path threads with the interpreter's step lock held: it only
    // queues.
    Motion::IpoEvents::RunEvent ipoEvent;
    // CRI server manager: "ErrorMsg " + text to every CRI client.
    std::function<void(std::string const& text)> sendErrorMessage;
    // Shutdown: the orderly shutdown of the whole system (flag as the
    // shutdown subsystem takes it); it need not return. Default: logged only.
    std::function<void(bool flag)> shutdownSystem;
    // Apps: applies the program variables apps wrote since the last call.
    std::function<void(Programs::ProgramMemory&)> updateProgramMemory;
    // The CPU temperature in degrees Celsius; called off the control cycle
    // (by the cycle's writer thread).
    std::function<double()> cpuTemperature;
    // The program elements the interpreters load (the standard ones and those
    // of the apps and the cameras, composed by the shell); null: the
    // standard elements only.
    std::shared_ptr<Programs::ElementRegistry const> programElements;

    // The worker threads every interpreter's path generator shares its
    // planning out to, made once by main; null: each plans alone on its own
    // thread.
    std::shared_ptr<Motion::PlanningPool> planningPool;
    // The most commands a program may have, its sub-programs' included (a
    // larger one is refused at load); 0: the loader's default.
    std::size_t maxProgramCommands = 0;

    // The base directory every file of the controller is addressed relative
    // to (empty: the working directory).
    std::filesystem::path rootPath;
    // The operator message route, the operation state and the persistent
    // counters of the controller, built by main and shared with the shell.
    // Default: new ones of this robot master's own (the state sending
    // through the message route given or made here).
    std::shared_ptr<OperatorMessageRoute> messages;
    std::shared_ptr<ProcessState> process;
    std::shared_ptr<SystemCounters> counters;
    // The controller's user frames, built by main and shared with the CRI
    // server. Default: a store of this robot master's own, not opened.
    std::shared_ptr<UserFrameStore> userFrames;

    // Fills every empty member with its default (createProtocol excepted).
    RobotMasterServices& WithDefaults();
};

} // namespace Corvane
