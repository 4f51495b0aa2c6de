/*
 * Stands in for the robot behind request handlers: a test sets public fields, runs a handler, then
 * reads back the recorded traces. Configuration and status reads are assembled from those fields
 * at the moment of the call, so a change made through one operation shows in later reads. Most
 * state-changing operations that matter to the tests append a line to calls, while variable writes
 * and waits have lists of their own.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <optional>
#include <vector>

#include "programs/ProgramMemory.h"
#include "robotmaster/ProgramRequestResult.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Test {

// A robot for request handlers tested without a robot master: every
// operation does nothing and reads as zero, except the program variables
// (a real memory the test fills) and the variable writes (recorded and
// answered with writeResult). Operations that hand out a reference to
// robot state it does not have throw.
class RobotOperationsDouble : public RobotOperations {
public:
    Programs::ProgramMemory variables;
    // This is the immediate answer to a write; writeOutcome is the later one, asked for by ticket.
    // Setting them apart lets a test queue a write that then fails.
    VariableWriteResult writeResult = VariableWriteResult::Queued;
    CommandResult writeOutcome = CommandResult::Done();
    std::vector<VariableWrite> writes;
    // Both wait functions append here, in call order, and being const they need the list mutable.
    mutable std::vector<std::uint64_t> waitedFor;

    // The commands handed in are recorded in calls as "Submit <command>"
    // and answered with submitResult.
    CommandResult submitResult = CommandResult::Accepted();
    CommandResult Submit(RobotCommand const& command) override
    {
        calls.push_back("Submit " + CommandText(command));
        return submitResult;
    }
    DataTypes::RobotState Snapshot() const override { return {}; }
    // The configuration the handlers read: the test sets it, View() hands
    // out a copy of it.
    ConfigurationSnapshot view;
    // Identity, PLC settings, data directory and the model's presence come
    // from the fields below.
    RobotView::Snapshot View() const override
    {
        // Each call builds a new snapshot, so one already handed out doesn't change when the test
        // or a handler alters the fields. The members assigned below replace whatever the test put
        // into view for them.
        ConfigurationSnapshot copy = view;
        copy.identity = identity;
        copy.plc = plcSettings;
        copy.dataDirectory = dataDirectory;
        copy.kinematicModel = jointLimits.has_value();
        // Takes both the hardware status and the joint limits; with only one of them set the robot
        // reads as not configured.
        copy.robotConfigured = hardware && jointLimits;
        copy.jointLimits = jointLimits;
        return std::make_shared<ConfigurationSnapshot const>(std::move(copy));
    }
    // Operations with output parameters and an empty body leave the caller's storage as it was, so
    // the caller sees its own initial values, not zeros.
    void ReadGlobalSignals(bool*) const override {}
    void ReadTemperatures(bool, float*) const override {}
    std::optional<CycleFigures> ReadCycleFigures() const override { return std::nullopt; }
    float CycleLoad() const override { return {}; }
    float Override() const override { return {}; }
    MotionType GetMotionMode() const override { return {}; }
    OpMode CurrentOpMode() const override { return {}; }
    void ReferenceJoint(std::shared_ptr<Hardware::AxisModule>, std::string const&) override {}
    void ReferenceJoint(int) override {}
    void InitGripper(std::string const&) override {}
    void QueueUpdateRobotFile() override {}
    CanBridgeSwitch EnterCanBridge() override { return {}; }
    bool LeaveCanBridge() override { return {}; }
    bool IsCanBridgeOn() const override { return {}; }
    CanBridgeWrite WriteCanBridgeFrame(int, int, std::array<std::uint8_t, 8> const&) override { return {}; }
    std::unique_ptr<Kinematic::RobotKinematic> CloneKinematic() const override { return {}; }
    std::string CycleStatisticsText() const override { return {}; }
    void StartPositionLogging() override {}
    void StopPositionLogging() override {}
    bool IsCommandRunning() const override { return {}; }
    void ReferenceJointAlt(int) override {}
    void SetResetBeforeRefAll(bool) override {}
    bool ResetBeforeRefAll() const override { return {}; }
    void GetVelocities(float&, float&, float&) const override {}
    CommandResult MoveTo(DirectMove const& move) override
    {
        // Indexed by the numeric value of the kind, so the order here must follow the enumerators
        // of DirectMove::Kind.
        static constexpr char const* KINDS[] = {"Linear", "RelativeBase", "RelativeTool", "Joint", "RelativeJoint"};
        std::string call = std::string("MoveTo ") + KINDS[static_cast<int>(move.kind)];
        if (move.kind == DirectMove::Kind::Joint || move.kind == DirectMove::Kind::RelativeJoint) {
            // Joint kinds record only the joint values. The other kinds record position,
            // orientation and then the external axes, in that fixed order.
            call += Numbers(move.joints);
        } else {
            call += Numbers(std::array{move.position.x, move.position.y, move.position.z, move.orientation.x,
                                       move.orientation.y, move.orientation.z}) +
                Numbers(move.external);
        }
        // A linear move thus reads "MoveTo Linear", its numbers, then for velocity 50 "v50" and
        // the frame. With an empty frame the blank after the velocity remains at the end of the
        // text.
        calls.push_back(call + " v" + Number(move.velocity) + " " + move.frame);
        return moveResult;
    }
    int WriteProgramFile(int, std::string const&) override { return {}; }
    std::string ProgramsDirectory() override { return {}; }
    void ProgShowCntIncrease() override {}
    void ProgShowCntDecrease() override {}
    void SetProgShowCnt(int) override {}
    int GetProgShowCnt() override { return {}; }
    int ProgShowEntryCount() override { return {}; }
    std::string GetCurrentProgShowName() override { return {}; }
    void SendCurrentProgShowName() override {}
    std::string GetProgPath() override { return {}; }
    bool IsSelectedEntryAFile() override { return {}; }
    Motion::IpoResult LoadCurrentDirectoryOrProgram() override { return {}; }
    void GotoBasedir() override {}
    VariableWriteResult WriteVariable(VariableWrite const& write, std::uint64_t* ticket) override
    {
        // Recorded before the answer is chosen, so refused writes are in the list too.
        writes.push_back(write);
        // A queued write's ticket is its 1-based position in writes: the first gets 1, and a
        // queued write after one refused gets 2. Zero marks a write that was not queued. Callers
        // that don't want a ticket pass null.
        if (ticket != nullptr) {
            *ticket = writeResult == VariableWriteResult::Queued ? writes.size() : 0;
        }
        return writeResult;
    }
    bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds) const override
    {
        // Returns at once whatever the timeout; the ticket is kept so a test can check which write
        // the handler waited for.
        waitedFor.push_back(ticket);
        return true;
    }
    CommandResult VariableWriteOutcome(std::uint64_t ticket, std::chrono::milliseconds) const override
    {
        // Any ticket gets the same writeOutcome, including one this double never issued.
        waitedFor.push_back(ticket);
        return writeOutcome;
    }
    std::optional<Programs::MemoryPosition> ReadVariable(std::string_view name) const override
    {
        // An unknown name becomes an empty optional here, before the memory is asked for its
        // value.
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
        // The copies follow the order in which the memory lists its names.
        std::vector<Programs::MemoryPosition> copies;
        for (std::string const& name : variables.GetVariableNames()) {
            copies.push_back(variables.GetVariable(name));
        }
        return copies;
    }
    bool ClientMayWriteVariable(std::string_view name) const override { return variables.ClientMayWrite(name); }
    void SetModbusVariablesEnabled(bool) override {}
    void SetVariableChangedCallback(std::function<void(std::shared_ptr<Programs::MemoryPosition const>)>) override {}
    void SetVirtualBox(VirtualBox const&) override {}
    VirtualBox GetVirtualBox() const override { return {}; }
    ModuleCounts CountModules() const override { return {}; }
    void ConnectBus() override {}
    void RestartModules() override {}
    unsigned CanDumpSize() const override { return {}; }
    void SetCanDumpSize(unsigned) override {}
    void WriteCanDump() override {}
    std::vector<int> DigitalIOModuleIds() const override { return {}; }
    std::optional<HardwareErrors> ReadHardwareErrors() const override { return {}; }

    // Modbus and shell
    double SupplyVoltage() const override { return {}; }
    ErrorCodeWords ReadErrorCodeWords() const override { return {}; }
    std::uint32_t CombinedModuleErrorBits() const override { return {}; }
    bool AllJointsReferenced() const override { return {}; }
    bool IsAxisReferenced(int, unsigned) const override { return {}; }
    // The same field decides robotConfigured in View() and whether SetDigitalIOModules succeeds.
    std::optional<HardwareStatus> ReadHardwareStatus() const override { return hardware; }

    // CRI
    CommandResult SetDigitalIOModules(std::vector<int> const& ids) override
    {
        std::string call = "SetDigitalIOModules";
        for (int const id : ids) {
            call += ' ';
            call += std::to_string(id);
        }
        // Ids 3 and 5 give "SetDigitalIOModules 3 5"; an empty list leaves the bare name. The line
        // is added even when the request is then refused, so finding it in calls does not prove
        // success.
        calls.push_back(call);
        return hardware ? CommandResult::Done() : CommandResult::Refused("the robot has no hardware protocol");
    }
    bool SetJointLimits(std::array<std::array<float, 2>, 9> const& limits) override
    {
        // Without a model nothing is stored or recorded, unlike SetDigitalIOModules, which records
        // its refusals.
        if (!jointLimits) {
            return false;
        }
        // Only the limits are replaced; the joint count stays, and the next View() carries the new
        // values.
        jointLimits->limits = limits;
        calls.push_back("SetJointLimits");
        return true;
    }
    bool ToolFileExists(std::string const&) const override { return false; }
    // The published status: `status` with the interpreters made of
    // mainProgram and logicProgram, whose files are programs 0 and 1.
    std::uint64_t ReadPublished(DataTypes::RobotState& state, RobotStatus& published) const override
    {
        // The robot state is always a default one, so only the published status varies with the
        // test's fields.
        state = Snapshot();
        published = Status();
        return 0;
    }
    bool IsZeroTorqueMode() const override { return {}; }
    Programs::IPO::RunState MainRunState() const override { return {}; }
    Programs::IPO::ReplayMode MainReplayMode() const override { return {}; }
    Programs::IPO::StopReason MainLastStopReason() const override { return {}; }
    bool IsMainProgramLoaded() override { return {}; }
    bool IsLogicProgramLoaded() override { return {}; }
    int MainProgramCount() override { return {}; }
    int MainActiveProgram() override { return {}; }
    int MainActiveProgramCommandCount() override { return {}; }
    int MainCurrentCommand() override { return {}; }
    RobotStatus Status() const override
    {
        // Works on a copy, leaving status untouched. The interpreter members that Publish assigns
        // come from the two program fields, so values set for them in status.main or status.logic
        // are overwritten; other members pass through.
        RobotStatus published = status;
        Publish(mainProgram, published.main);
        Publish(logicProgram, published.logic);
        return published;
    }
    ProgramFileList::Snapshot ProgramFiles(RobotStatus::Which which) const override
    {
        ProgramRunInfo const& program = which == Interpreter::Main ? mainProgram : logicProgram;
        auto files = std::make_shared<ProgramFileList::Files>();
        // The order matters: Publish reports 1 as the active program, which is the index of
        // activeFile in this list.
        files->names = {program.mainFile, program.activeFile};
        return files;
    }
    Motion::IpoResult DeleteProgramFile(std::string const& name) override
    {
        calls.push_back("DeleteProgramFile " + name);
        // Shared with LoadDirectoryOrProgram, which converts the same programResult into a
        // CommandResult. No file is touched.
        return programResult;
    }
    CommandResult LoadDirectoryOrProgram(std::string const& name) override
    {
        calls.push_back("LoadDirectoryOrProgram " + name);
        return ProgramRequestResult(programResult);
    }
    std::optional<std::string> SeriousFailure() const override { return seriousFailure; }
    // Kept in the field and not in calls; a later reason replaces an earlier one, and
    // SeriousFailure() returns the latest.
    void EnterSeriousFailure(std::string const& reason) override { seriousFailure = reason; }
    void SetPLCSettings(PLCSettings const& settings) override
    {
        plcSettings = settings;
        // Only the name is recorded, so a test checks the values in plcSettings or through View().
        calls.push_back("SetPLCSettings");
    }
    void PostOperatorMessage(std::string const& text, bool display) override
    {
        calls.push_back((display ? "PostOperatorMessage display " : "PostOperatorMessage ") + text);
    }

    // Valid numbers are 0 to 18, matching the size of counters; anything else gives -1, which
    // differs from the 0 of an unset counter.
    int SystemCounter(int number) const override { return number >= 0 && number < 19 ? counters[number] : -1; }
    OperationMode ProcessOperationMode() const override { return {}; }
    std::string SeriousFailReason() const override { return {}; }

    // What the CRI operations read, and the ones that change something, in
    // order (name and arguments).
    std::optional<HardwareStatus> hardware;
    // Empty means the robot has no kinematic model; SetJointLimits then fails.
    std::optional<JointLimits> jointLimits;
    ProgramRunInfo mainProgram;
    ProgramRunInfo logicProgram;
    RobotStatus status;
    static void Publish(ProgramRunInfo const& program, RobotStatus::Interpreter& out)
    {
        out.runState = program.runState;
        out.replayMode = program.replayMode;
        // An empty mainFile stands for no program loaded; otherwise the count covers the main file
        // and the active file.
        out.programCount = program.mainFile.empty() ? 0 : 2;
        out.activeProgram = 1;
        out.commandCount = program.commandCount;
        out.currentCommand = program.currentCommand;
    }
    Motion::IpoResult programResult = Motion::IpoResult::Ok;
    // What MoveTo answers.
    CommandResult moveResult = CommandResult::Accepted();
    std::filesystem::path dataDirectory;
    std::optional<std::string> seriousFailure;
    RobotIdentity identity;
    std::array<int, 19> counters{};
    PLCSettings plcSettings;
    // RequestRows::Carry copies this list without clearing it, so a double used for several
    // requests accumulates the lines of all of them.
    std::vector<std::string> calls;

private:
    static std::string Number(float value)
    {
        char text[32];
        // %g keeps six significant digits and drops trailing zeros, so 300 is recorded as "300",
        // 1.5 as "1.5" and 1234567 as "1.23457e+06". Expected texts in tests must be written in
        // that form.
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
        return text;
    }
    // Puts a blank before every value, so the result can follow a name directly: 1 and 2.5 give "
    // 1 2.5". An array of size zero adds nothing.
    template <std::size_t N> static std::string Numbers(std::array<float, N> const& values)
    {
        std::string text;
        for (float const value : values) {
            text += ' ';
            text += Number(value);
        }
        return text;
    }
};

} // namespace Corvane::Test
