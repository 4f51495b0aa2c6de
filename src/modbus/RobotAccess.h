#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "motion/IPO.h"
#include "programs/VariableHandle.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// What the register map reads from the robot and asks of it: the robot's
// operations, its hardware and the process state in plain values. The
// server hands in RobotOperationsAccess; a test hands in a fake.
class RobotAccess {
public:
    // The kinds of modules on the bus, in the order of the per-axis blocks.
    enum class Module { Robot, External, Tool, Platform, DigitalIO };
    using ErrorWords = std::array<std::uint32_t, Hardware::HardwareProtocol::STATUS_COUNT>;
    // A position variable as its registers show it.
    struct Position {
        std::array<double, DataTypes::RobotState::JOINT_COUNT> joints{};
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        double a = 0.0;
        double b = 0.0;
        double c = 0.0;
    };

    virtual ~RobotAccess() = default;

    // --- State --------------------------------------------------------------------------
    virtual DataTypes::RobotState Snapshot() const = 0;
    // How many states the robot has published so far: Snapshot() shows a
    // newer state only once it moved. 0 when the robot does not count them
    // (every Snapshot() may then differ).
    virtual std::uint64_t PublishedStateCount() const = 0;
    // The process's system variable n (0 to 4).
    virtual int SystemVariable(int n) const = 0;
    virtual int OperationMode() const = 0;
    // The display's current message; false when there is none.
    virtual bool DisplayMessage(std::string& text) const = 0;
    virtual int CycleTimeMS() const = 0;
    // The longest cycle in ms and the cycle frequency in Hz; false before
    // there is a cycle timer.
    virtual bool CycleFigures(double& longestMs, double& frequencyHz) const = 0;
    virtual float CycleLoad() const = 0;

    // --- Hardware (no hardware: false, 0 and nothing referenced) -------------------------
    virtual bool HasHardware() const = 0;
    virtual int ModuleCount(Module kind) const = 0;
    virtual double SupplyVoltage() const = 0;
    // The error word of each status entry, and of all modules together.
    virtual void ReadErrorWords(ErrorWords& words) const = 0;
    virtual std::uint32_t CombinedErrorBits() const = 0;
    virtual bool Connected() const = 0;
    virtual bool MotorsEnabled() const = 0;
    virtual bool AllReferenced() const = 0;
    // Whether axis `index` of a kind is referenced (false when there is none).
    virtual bool AxisReferenced(Module kind, int index) const = 0;

    // --- Robot ----------------------------------------------------------------------------
    virtual bool IsZeroTorqueAllowed() const = 0;
    virtual bool IsZeroTorqueMode() const = 0;
    virtual bool IsMoving() const = 0;
    virtual float Override() const = 0;
    virtual int GetMotionMode() const = 0;
    virtual void GetVelocities(float& e1, float& e2, float& e3) const = 0;
    // A command carried out as for every other client (RobotOperations::Submit).
    virtual CommandResult Submit(RobotCommand const& command) = 0;
    // A direct move, with what became of it (RobotOperations::MoveTo).
    virtual CommandResult MoveTo(RobotOperations::DirectMove const& move) = 0;

    // --- Programs ---------------------------------------------------------------------------
    virtual bool IsMainProgramLoaded() = 0;
    virtual bool IsLogicProgramLoaded() = 0;
    virtual Programs::IPO::RunState MainRunState() const = 0;
    virtual Programs::IPO::ReplayMode MainReplayMode() const = 0;
    virtual Programs::IPO::StopReason MainLastStopReason() const = 0;
    virtual int MainProgramCount() = 0;
    virtual int MainActiveProgram() = 0;
    virtual int MainActiveProgramCommandCount() = 0;
    virtual int MainCurrentCommand() = 0;
    virtual std::string MainProgramFile() = 0;
    virtual std::string LogicProgramFile() = 0;
    // Whether `name` is a regular file below the programs directory.
    virtual bool ProgramFileExists(std::string const& name) = 0;

    // --- Program browser --------------------------------------------------------------------
    virtual int ProgShowEntryCount() = 0;
    virtual int GetProgShowCnt() = 0;
    virtual void SetProgShowCnt(int index) = 0;
    virtual void ProgShowCntIncrease() = 0;
    virtual void ProgShowCntDecrease() = 0;
    virtual std::string GetCurrentProgShowName() = 0;
    virtual std::string GetProgPath() = 0;
    virtual bool IsSelectedEntryAFile() = 0;
    virtual void LoadCurrentDirectoryOrProgram() = 0;
    virtual void GotoBasedir() = 0;

    // --- Program variables -------------------------------------------------------------------
    // Throw Programs::VariableNotDefined when there is no such variable.
    virtual double ReadNumber(Programs::VariableHandle& handle) const = 0;
    virtual Position ReadPosition(Programs::VariableHandle& handle) const = 0;
    // Queues the write for the control cycle (RobotOperations::WriteVariable);
    // the ticket is for WaitForVariableWrite.
    virtual RobotOperations::VariableWriteResult WriteVariable(RobotOperations::VariableWrite const& write,
                                                               std::uint64_t* ticket) = 0;
    // Whether the cycle applied the write of `ticket` within the timeout.
    virtual bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const = 0;
    // The exchange variables mb_num_r1 .. mb_pos_w16 exist while it is on.
    virtual void SetModbusVariablesEnabled(bool enabled) = 0;

    // --- The process ------------------------------------------------------------------------
    // A debounced save of the project; false when there is none to save.
    virtual bool SaveProject() = 0;
    // The orderly system shutdown.
    virtual void ShutdownSystem() = 0;
};

} // namespace Corvane::Modbus
