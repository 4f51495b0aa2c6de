/*
 * Declares an adapter that answers the RobotAccess interface from one shared RobotOperations and
 * the callables given at construction. Queries return values directly or through reference
 * parameters, while commands and moves return a CommandResult, so a refusal reaches the caller as
 * a value. A variable write is a two-part exchange: WriteVariable can pass a ticket out through
 * its pointer, and WaitForVariableWrite takes that ticket with a time limit.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "modbus/RobotAccess.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The register map's robot: the robot's operations and the process state,
// with the project's save, the system's shutdown and the pendant's operator
// messages handed in (none without them).
class RobotOperationsAccess final : public RobotAccess {
public:
    // The robot comes in as a shared_ptr by value, so the object can share ownership of it. Left
    // out, takeDisplayMessage is an empty std::function, and calling an empty one throws
    // std::bad_function_call: test it before the call.
    RobotOperationsAccess(std::shared_ptr<RobotOperations> robot, std::function<bool()> saveProject,
                          std::function<void(bool)> shutdownSystem,
                          std::function<bool(std::string*)> takeDisplayMessage = {});

    DataTypes::RobotState Snapshot() const override;
    std::uint64_t PublishedStateCount() const override;
    int SystemVariable(int n) const override;
    int OperationMode() const override;
    // Can be const because calling a std::function member needs no mutable access; whatever taking
    // a message changes lies outside this object.
    bool DisplayMessage(std::string& text) const override;
    int CycleTimeMS() const override;
    bool CycleFigures(double& longestMs, double& frequencyHz) const override;
    float CycleLoad() const override;

    bool HasHardware() const override;
    int ModuleCount(Module kind) const override;
    double SupplyVoltage() const override;
    void ReadErrorWords(ErrorWords& words) const override;
    std::uint32_t CombinedErrorBits() const override;
    bool Connected() const override;
    bool MotorsEnabled() const override;
    bool AllReferenced() const override;
    bool AxisReferenced(Module kind, int index) const override;

    bool IsZeroTorqueAllowed() const override;
    bool IsZeroTorqueMode() const override;
    bool IsMoving() const override;
    float Override() const override;
    int GetMotionMode() const override;
    void GetVelocities(float& e1, float& e2, float& e3) const override;
    CommandResult Submit(RobotCommand const& command) override;
    CommandResult MoveTo(RobotOperations::DirectMove const& move) override;

    // Not const, unlike MainRunState below, so it cannot be called through a const reference to
    // this class.
    bool IsMainProgramLoaded() override;
    bool IsLogicProgramLoaded() override;
    Programs::IPO::RunState MainRunState() const override;
    Programs::IPO::ReplayMode MainReplayMode() const override;
    Programs::IPO::StopReason MainLastStopReason() const override;
    int MainProgramCount() override;
    int MainActiveProgram() override;
    int MainActiveProgramCommandCount() override;
    int MainCurrentCommand() override;
    std::string MainProgramFile() override;
    std::string LogicProgramFile() override;
    bool ProgramFileExists(std::string const& name) override;

    int ProgShowEntryCount() override;
    int GetProgShowCnt() override;
    void SetProgShowCnt(int index) override;
    void ProgShowCntIncrease() override;
    void ProgShowCntDecrease() override;
    std::string GetCurrentProgShowName() override;
    std::string GetProgPath() override;
    bool IsSelectedEntryAFile() override;
    void LoadCurrentDirectoryOrProgram() override;
    void GotoBasedir() override;

    // The handle is a non-const reference: a read may update it although the method is const, and
    // a temporary cannot be passed.
    double ReadNumber(Programs::VariableHandle& handle) const override;
    Position ReadPosition(Programs::VariableHandle& handle) const override;
    RobotOperations::VariableWriteResult WriteVariable(RobotOperations::VariableWrite const& write,
                                                       std::uint64_t* ticket) override;
    bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const override;
    void SetModbusVariablesEnabled(bool enabled) override;

    bool SaveProject() override;
    // Takes no argument although m_ShutdownSystem expects a bool, so that value is chosen in the
    // implementation, not by the caller.
    void ShutdownSystem() override;

private:
    // Shared ownership: the robot lives at least as long as this object holds the pointer.
    std::shared_ptr<RobotOperations> m_Robot;
    std::function<bool()> m_SaveProject;
    std::function<void(bool)> m_ShutdownSystem;
    std::function<bool(std::string*)> m_TakeDisplayMessage;
};

} // namespace Corvane::Modbus
