#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "robotmaster/RobotMasterControl.h"
#include "robotmaster/RobotMasterServices.h"

namespace Corvane {

namespace Test {
class RobotMasterProbe;
}

class RobotParts;
struct RobotFileSettings;
class StateServices;

// The interpolators' error callback: data is the robot master.
void IPOErrorFunc(void* robotMaster, Programs::IPO* ipo, bool resetOutputs);

// The robot controller: the door (RobotMasterControl) over the parts it
// owns (RobotParts: the kinematic model, the hardware protocol, the program
// memory, the three interpreters, the control cycle and the rest). It reads
// the robot configuration file and runs the control cycle (tick) on its
// timer. Which thread runs what, and the locks, are told at RobotParts.
class RobotMaster : public RobotMasterControl {
    // The tests' one look at internal state they cannot reach otherwise.
    friend class Test::RobotMasterProbe;

public:
    // PLC triggers the robot master keeps at most.
    static constexpr int MAX_PLC_TRIGGERS = 10;

    explicit RobotMaster(bool simulation, RobotMasterServices services = {});
    virtual ~RobotMaster();
    RobotMaster(RobotMaster const&) = delete;
    RobotMaster& operator=(RobotMaster const&) = delete;

    // --- Set-up ---------------------------------------------------------------
    void Init(std::string const& name, std::string const& type, std::string const& robotFile) override;
    // Reads the robot file, keeps its settings and applies them; returns a
    // ConfigResult (RobotFileReader.h).
    int ReadConfigFile(std::string const& path);
    void FinishInit();
    void SyncJointVelData();
    void SetVelocitySetting(int setting);
    void StartMainLoop();

    // --- Robot configuration file ---------------------------------------------
    // Writes the robot configuration file now: Failed (logged) when it
    // could not be read or written, NoFile for a robot not set up from one.
    enum class RobotFileSave { Written, NoFile, Failed };
    RobotFileSave UpdateConfigurationFile();

    // --- Control cycle ----------------------------------------------------------
    // One control cycle (m_Cycle).
    void tick();
    // The cycle wakes no thread: what it handed over since (log lines,
    // operator messages, position lines, a temperature request, a hardware
    // command it submitted) is served here, by a thread that runs anyway (the main
    // loop's pass), never the cycle's.
    void ServeCycleHandOvers() override;
    void UpdateRobotState(DataTypes::RobotState& out) const override;
    void WaitForNewRobotState() const;
    // As above, but at most timeout; false when no state was published.
    bool WaitForNewRobotState(std::chrono::milliseconds timeout) const;
    // apps: how many states the cycle has published so far; read without
    // waiting, for threads that look for a new state once per cycle.
    std::uint64_t PublishedStateCount() const override;
    bool WaitForPublication(std::uint64_t seen, std::chrono::milliseconds timeout) const override;
    RobotStatus Status() const override;
    std::uint64_t ReadPublished(DataTypes::RobotState& state, RobotStatus& status) const override;
    ProgramFileList::Snapshot ProgramFiles(RobotStatus::Which which) const override;
    // apps: when the state of that count, or a later one, was published.
    std::chrono::steady_clock::time_point PublishedStateTime() const;
    // apps: state number `publication` of that count, while it is among the
    // last PublishedRobotState::HISTORY + 1; false otherwise.
    bool ReadPublishedState(std::uint64_t publication, DataTypes::RobotState& out) const override;
    void StartPositionLogging();
    void StopPositionLogging();

    // --- Jogging ----------------------------------------------------------------
    // The jog values are m_Jogging's, the motion mode m_MotionMode's.
    CommandResult SetVelocities(float e1, float e2, float e3);
    void GetVelocities(float& e1, float& e2, float& e3) const;

    // --- Program control --------------------------------------------------------
    void IPOError(Programs::IPO* ipo, bool resetOutputs);

    // --- Motors, brake and hardware -----------------------------------------------
    // The one place each command of RobotCommand is carried out.
    CommandResult Submit(RobotCommand const& command) override;
    CommandResult Submit(RobotCommand const& command, Answer const& answer) override;

    // --- Referencing ----------------------------------------------------------------
    // Whether the modules must be referenced before a program or the PLC
    // may move them; main's start-up clears it when referencing is ignored.
    void SetReferencingMandatory(bool mandatory);
    CommandResult SetReferencingProgram(std::string const& program, bool runAfterRefAll);

    // --- Configuration -------------------------------------------------------------------
    // The set-up commands (Submit) are m_Setup's.
    void InitDIOModule(int canId) override;
    void EnableDebugMode(bool on);
    void SetHomePos(double const* joints) override;
    // The configuration as published last (RobotOperations).
    RobotView::Snapshot View() const override;
    std::uint64_t ViewCount() const;
    // What changes while the cycle runs besides its status, as published
    // last (RobotOperations). PublishLive refreshes it from the modules, the
    // counters and the process state and publishes it: the main loop's pass
    // calls it each time round (allocating nothing while the modules'
    // records stay as they were), and an operation that changed the modules
    // or the process state before it returns. Never on the cycle.
    LiveView::Snapshot Live() const override;
    void PublishLive();

    // --- Hardware commands ---------------------------------------------------------------
    // As the process ends: a program load under way in any interpreter
    // stops at its next command and fails, later loads are refused, and the
    // loader threads are waited for.
    void EndProgramLoads();
    // As the process ends: stops the control cycle, then the command worker
    // (a running bus step ends first, waiting commands are dropped, later
    // ones refused), then ends the program loads (EndProgramLoads) and stops
    // and joins the planning pool's workers.
    void StopCycleAndCommands();

    // --- Diagnostics -------------------------------------------------------------------
    // A line for the diagnostic printout: cycle time, load, overruns,
    // skipped interpreter steps and dropped position-log lines.
    std::string CycleStatisticsText() const override;

    // --- Clients ---------------------------------------------------------------------------
    // A copy of the kinematic model (with its tool) for a client's own
    // computations, taken between two control cycles; null when there is none.
    std::unique_ptr<Kinematic::RobotKinematic> CloneKinematic() const override;

    // --- Client operations (RobotOperations) ----------------------------------------------
    DataTypes::RobotState Snapshot() const override;
    bool IsSimulation() const;
    float Override() const override;
    CanBridgeSwitch EnterCanBridge() override;
    bool LeaveCanBridge() override;
    CanBridgeWrite WriteCanBridgeFrame(int identifier, int length, std::array<std::uint8_t, 8> const& data) override;

    // --- Client operations of Modbus, the shell and the program browser (RobotOperations) ---
    CommandResult SetResetBeforeRefAll(bool reset);
    // The main program's settings as they are now (RobotMasterControl).
    Programs::IPO::ReplayMode MainReplayMode() const override;
    bool MainStopsOnError() const override;
    VariableWriteResult WriteVariable(VariableWrite const& write, std::uint64_t* ticket = nullptr) override;
    bool WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const override;
    CommandResult VariableWriteOutcome(std::uint64_t ticket, std::chrono::milliseconds timeout) const override;
    std::optional<Programs::MemoryPosition> ReadVariable(std::string_view name) const override;
    void ReadVariable(Programs::VariableHandle& handle,
                      std::function<void(Programs::MemoryPosition const&)> const& read) const override;
    std::vector<Programs::MemoryPosition> CopyVariables() const override;
    bool ClientMayWriteVariable(std::string_view name) const override;
    void SetVariableChangedCallback(
        std::function<void(std::shared_ptr<Programs::MemoryPosition const>)> callback) override;

    // CRI
    // Enters the serious-failure state for the reason (every CRI client is
    // sent "Serious Failure <reason>") and publishes the live view with it;
    // main hands it to the CRI server at start-up.
    void EnterSeriousFailure(std::string const& reason);
    bool ToolFileExists(std::string const& name) const;

    // The one way every source sets the override: clamped to 0..100 %,
    // one log line "<source>: Changing override to N%" when it changes.
    // Unchanged for the value it has (within `deadband`, a source's own
    // tolerance), InvalidParams for one that is no number.
    CommandResult SetOverride(float percent, char const* source, float deadband = 0.0F);

    // The project's settings (identity, PLC interface, reference-all
    // sequence, operation modes): a copy, and the value replaced whole. The
    // PLC channels and operation modes take effect at FinishInit.
    ProjectSettings GetProjectSettings() const override;
    void SetProjectSettings(ProjectSettings const& settings) override;

    // process state
    OperationMode ProcessOperationMode() const override;

private:
    // Live reads for the robot master's own checks (clients read Status()
    // and Live()); MotorsEnabled is none without a protocol.
    std::optional<bool> MotorsEnabled() const;

    // Set-up helpers.
    // Hands the process's services to the kinematic model, the program
    // memory and the interpreters.
    void WireServices();
    void FailSetup(char const* logLine, std::string const& type, char const* reason);
    // Refuses a robot file name that leaves the robot directory; returns CONFIG_NOT_FOUND.
    int ConfigOutsideRobotDirectory(std::string const& robotFile);
    void InstallFallbackObjects(std::shared_ptr<Hardware::CANInterface> const& bus);
    void Sleep(int ms);

    // Carries out each command of Submit.
    struct CommandRun;
    // The robot group's commands (Submit).
    CommandResult InitGripper(std::string const& toolName);
    CommandResult SetPLCSettings(PLCSettings const& settings);
    CommandResult MoveTo(DirectMove const& move);

    // The lower layers' services backed by this robot master's owners.
    StateServices Owners() const;
    // Hands the cycle and the parts their copies of the robot file's settings.
    void ApplyRobotFile(RobotFileSettings const& settings);

    // The view publication of a set-up change (RobotParts.h).
    class SetupChange;

    // The working state and the parts, built whole by the constructor.
    std::unique_ptr<RobotParts> m_Parts;
};

} // namespace Corvane
