#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "programs/ProgramMemory.h"
#include "robotmaster/ProgramRequestResult.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Test {

// A robot for request handlers tested without a robot master (the CRI's,
// the Modbus register map's, the main loop's): every operation reads what
// the test set in its fields (zero by default) and records what it is asked
// to do in calls, except the program variables (a real memory the test
// fills) and the variable writes (recorded in writes and answered with
// writeResult). Operations that hand out a reference to robot state it
// does not have throw. Not for two threads at once, except writeResult and
// applied, which a test may change while a server's writes run.
class RobotOperationsDouble : public RobotOperations {
public:
    Programs::ProgramMemory variables;
    std::atomic<VariableWriteResult> writeResult{VariableWriteResult::Queued};
    CommandResult writeOutcome = CommandResult::Done();
    // Whether WaitForVariableWrite finds the write applied.
    std::atomic<bool> applied{true};
    std::vector<VariableWrite> writes;
    mutable std::vector<std::uint64_t> waitedFor;

    // The commands handed in are recorded in calls as "Submit <command>"
    // and answered with the answer set for their name (their text up to
    // its first blank: answers["SetVelocities"]), else with submitResult;
    // without an answer set, the PLC settings, the joint limits and the
    // digital I/O modules change what the view shows as the robot's would
    // (limits and modules refused without a model or hardware), and the
    // Modbus variables' switches are recorded.
    CommandResult submitResult = CommandResult::Accepted();
    std::map<std::string, CommandResult> answers;
    CommandResult Submit(RobotCommand const& command) override
    {
        std::string const text = CommandText(command);
        calls.push_back("Submit " + text);
        auto const answer = answers.find(text.substr(0, text.find(' ')));
        if (answer != answers.end()) {
            return answer->second;
        }
        if (auto const* const plc = std::get_if<Commands::SetPLCSettings>(&command)) {
            plcSettings = plc->settings;
            return CommandResult::Done();
        }
        if (auto const* const limits = std::get_if<Commands::SetJointLimits>(&command)) {
            if (!jointLimits) {
                return CommandResult::Refused("the robot has no kinematic model");
            }
            jointLimits->limits = limits->limits;
            return CommandResult::Done();
        }
        if (std::holds_alternative<Commands::SetDigitalIOModules>(command)) {
            return hardware ? CommandResult::Done() : CommandResult::Refused("the robot has no hardware protocol");
        }
        if (auto const* const modbus = std::get_if<Commands::SetModbusVariables>(&command)) {
            modbusVariableSwitches.push_back(modbus->enabled);
            return CommandResult::Done();
        }
        return submitResult;
    }
    // The published state: `state`, with the publication count `published`
    // (0: a robot that does not count); snapshots counts its copies.
    DataTypes::RobotState state;
    std::uint64_t published = 0;
    mutable int snapshots = 0;
    DataTypes::RobotState Snapshot() const override
    {
        ++snapshots;
        return state;
    }
    std::uint64_t PublishedStateCount() const override { return published; }
    // The configuration the handlers read: the test sets it, View() hands
    // out a copy of it.
    ConfigurationSnapshot view;
    // Identity, PLC settings, data directory and the model's presence come
    // from the fields below.
    RobotView::Snapshot View() const override
    {
        ConfigurationSnapshot copy = view;
        copy.identity = identity;
        copy.plc = plcSettings;
        copy.dataDirectory = dataDirectory;
        copy.kinematicModel = jointLimits.has_value();
        copy.robotConfigured = hardware && jointLimits;
        copy.jointLimits = jointLimits;
        return std::make_shared<ConfigurationSnapshot const>(std::move(copy));
    }
    // The live snapshot: made of hardware, hardwareErrors, modules,
    // counters, operationMode, seriousFailure, cycleLoad and cycleFigures,
    // counted liveCount.
    LiveView::Snapshot Live() const override
    {
        LiveSnapshot live;
        live.count = liveCount;
        live.operationMode = operationMode;
        live.hardware = hardware;
        live.errors = hardwareErrors;
        live.modules = modules;
        live.counters = counters;
        live.seriousFailure = seriousFailure;
        live.cycleLoad = cycleLoad;
        live.cycleFigures = cycleFigures;
        return std::make_shared<LiveSnapshot const>(std::move(live));
    }
    // The CAN bridge: its switches and the frames written are recorded in
    // calls ("WriteCanBridgeFrame <identifier> <length> <eight bytes>"),
    // answered as set below (LeaveCanBridge: whether operationMode is the
    // bridge's).
    CanBridgeSwitch EnterCanBridge() override
    {
        calls.push_back("EnterCanBridge");
        return canBridgeSwitch;
    }
    bool LeaveCanBridge() override
    {
        calls.push_back("LeaveCanBridge");
        return operationMode == OperationMode::CanBridge;
    }
    CanBridgeWrite WriteCanBridgeFrame(int identifier, int length, std::array<std::uint8_t, 8> const& data) override
    {
        std::string call = "WriteCanBridgeFrame " + std::to_string(identifier) + " " + std::to_string(length);
        for (std::uint8_t const byte : data) {
            call += ' ';
            call += std::to_string(byte);
        }
        calls.push_back(call);
        return canBridgeWrite;
    }
    CanBridgeSwitch canBridgeSwitch = CanBridgeSwitch::On;
    CanBridgeWrite canBridgeWrite = CanBridgeWrite::Written;
    std::unique_ptr<Kinematic::RobotKinematic> CloneKinematic() const override { return {}; }
    VariableWriteResult WriteVariable(VariableWrite const& write, std::uint64_t* ticket) override
    {
        writes.push_back(write);
        if (ticket != nullptr) {
            *ticket = writeResult == VariableWriteResult::Queued ? writes.size() : 0;
        }
        return writeResult;
    }
    bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds) const override
    {
        waitedFor.push_back(ticket);
        return applied;
    }
    CommandResult VariableWriteOutcome(std::uint64_t ticket, std::chrono::milliseconds) const override
    {
        waitedFor.push_back(ticket);
        return writeOutcome;
    }
    std::optional<Programs::MemoryPosition> ReadVariable(std::string_view name) const override
    {
        if (!variables.HasVariable(name)) {
            return std::nullopt;
        }
        return variables.GetVariable(name);
    }
    void ReadVariable(Programs::VariableHandle& handle,
                      std::function<void(Programs::MemoryPosition const&)> const& read) const override
    {
        variables.ReadVariable(handle, read);
    }
    std::vector<Programs::MemoryPosition> CopyVariables() const override
    {
        std::vector<Programs::MemoryPosition> copies;
        for (std::string const& name : variables.GetVariableNames()) {
            copies.push_back(variables.GetVariable(name));
        }
        return copies;
    }
    bool ClientMayWriteVariable(std::string_view name) const override { return variables.ClientMayWrite(name); }
    void SetVariableChangedCallback(std::function<void(std::shared_ptr<Programs::MemoryPosition const>)>) override {}
    // The published status: `status` with the interpreters made of
    // mainProgram and logicProgram, whose files are programs 0 and 1.
    std::uint64_t ReadPublished(DataTypes::RobotState& outState, RobotStatus& outStatus) const override
    {
        outState = Snapshot();
        outStatus = Status();
        return published;
    }
    // The interpreters' live figures: those of the published status.
    RobotStatus Status() const override
    {
        RobotStatus published = status;
        Publish(mainProgram, published.main);
        Publish(logicProgram, published.logic);
        return published;
    }
    ProgramFileList::Snapshot ProgramFiles(RobotStatus::Which which) const override
    {
        ProgramRunInfo const& program = which == Interpreter::Main ? mainProgram : logicProgram;
        auto files = std::make_shared<ProgramFileList::Files>();
        files->names = {program.mainFile, program.activeFile};
        return files;
    }
    OperationMode ProcessOperationMode() const override { return operationMode; }

    // What the CRI operations read, and the ones that change something, in
    // order (name and arguments).
    std::optional<HardwareStatus> hardware;
    std::optional<JointLimits> jointLimits;
    ProgramRunInfo mainProgram;
    ProgramRunInfo logicProgram;
    RobotStatus status;
    static void Publish(ProgramRunInfo const& program, RobotStatus::Interpreter& out)
    {
        out.runState = program.runState;
        out.replayMode = program.replayMode;
        out.programCount = program.mainFile.empty() ? 0 : 2;
        out.activeProgram = 1;
        out.commandCount = program.commandCount;
        out.currentCommand = program.currentCommand;
    }
    Motion::IpoResult programResult = Motion::IpoResult::Ok;
    std::filesystem::path dataDirectory;
    std::optional<std::string> seriousFailure;
    std::optional<HardwareErrors> hardwareErrors;
    std::uint64_t liveCount = 0;
    RobotIdentity identity;
    std::array<int, 19> counters{};
    PLCSettings plcSettings;
    std::vector<std::string> calls;

    // What the register map reads besides the state, the status and the
    // view.
    std::optional<CycleFigures> cycleFigures;
    float cycleLoad = 0.0F;
    OperationMode operationMode = OperationMode::Normal;
    ModuleCounts modules;
    // Each switch of the Modbus exchange variables, in order.
    std::vector<bool> modbusVariableSwitches;
};

} // namespace Corvane::Test
