#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "foundation/RobotState.h"
#include "motion/IpoServices.h"
#include "motion/PathGenType.h"
#include "motion/PathGenerator.h"
#include "motion/RobotProgram.h"
#include "programs/Command.h"

namespace Corvane {

// Events an interpreter reports to the CRI clients.
enum CRIEventType : int {
    CRI_EVENT_COMMAND_CHANGED = 10, // EXECACK
    CRI_EVENT_PAUSED = 11,          // EXECPAUSE
    CRI_EVENT_STOPPED = 12,         // EXECEND
    CRI_EVENT_ERROR = 13,           // EXECERROR
};

} // namespace Corvane

namespace Corvane::Programs {

class ProgramMemory;

// The interpolator: holds a main program with its sub-programs and executes
// them one control cycle at a time (GetNextPosition). Motion commands are
// planned by the path generator on a thread of its own; logic commands run
// directly, at most MAX_LOGIC_COMMANDS_PER_CYCLE per cycle.
//
// Threads and locks:
// - m_StepMutex (recursive) is held by the control-cycle step for the whole
//   step; the step only tries it and, when another thread holds it, does
//   nothing in that cycle (the set-points stay as they are). Everything that
//   changes the program list, the run state or the position in the program
//   outside the step (Start, Stop, Pause, loads, DeleteAll, start-at, offsets)
//   holds it while it does so; Stop and Pause therefore wait for a step in
//   progress instead of sleeping, and calls from commands inside the step
//   (same thread) get it at once.
// - m_LoadMutex (recursive) is held while programs are loaded, deleted or a
//   start command is selected, and by Start; loads, DeleteAll and Start only
//   try it and refuse when another thread holds it. It is always taken
//   before m_StepMutex.
// - m_ProgramsMutex guards the program list against readers on other threads
//   (accessors, events); it is a leaf lock.
// - A load parses into a list of its own and replaces m_Programs in one step
//   under m_StepMutex, so neither the step nor a reader ever sees a program
//   that is still being built. Whatever else changes m_Programs holds
//   m_LoadMutex, m_StepMutex and m_ProgramsMutex while it does so.
// - Callbacks (CRI events, run state, errors) may be called with m_StepMutex
//   held; they must not wait for a thread that is calling into this
//   interpreter.
class IPO {
public:
    enum IpoType : int { IPO_MAIN = 0, IPO_LOGIC = 1, IPO_MOVETO = 2 };
    enum RunState : int { PAUSED = 0, STOPPED = 1, RUNNING = 2 };
    enum ReplayMode : int { SINGLE = 0, REPEAT = 1, STEP = 2, FAST = 3 };
    enum StopReason : int {
        PLAN = 0,
        USER = 1,
        PLC = 2,
        MODBUS = 3,
        PROGRAM = 4,
        REPLAY_STEP = 5,
        SHUTDOWN = 6,
        REFERENCING = 7,
        ERROR = 8,
        PATHGEN_ERROR = 9,
        COMMAND_ERROR = 10,
    };

    using CRIServerCallback = void (*)(CRIEventType event, int command, int program, std::string const& programFile,
                                       std::string const& text);
    using ErrorFunc = void (*)(void* data, IPO* ipo, bool flag);
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int MAX_LOGIC_COMMANDS_PER_CYCLE = 10;
    static constexpr auto MIN_REPEAT_PERIOD = std::chrono::milliseconds(500);

    // The text stop, pause and error events carry for a reason ("PROGRAM" for
    // any value outside the enumeration).
    static char const* StopReasonText(StopReason reason);

    explicit IPO(IpoType type, Clock clock = &std::chrono::steady_clock::now);
    // Waits for the loader and start-at threads this interpreter started and
    // for the computations of its path generator.
    virtual ~IPO();

    IPO(IPO const&) = delete;
    IPO& operator=(IPO const&) = delete;

    // --- Control cycle -----------------------------------------------------

    // One control-cycle step. Main and move-to interpreter return 0; the logic
    // interpreter returns 1 when it stopped at a CARTESIAN motion command.
    int GetNextPosition(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // Applies a command result code to the current command and program.
    void HandleResult(int result);
    // Hands the current command and its look-ahead successors to the path
    // generator and starts the computation.
    void PreparePath(DataTypes::RobotState* state);
    // Runs Interpolate of the current command.
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // Runs InterpolateLogic (the abort condition) of the current motion command.
    int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // Calls m_CRIServerCallback, when set, with the file name of `program`
    // (empty when no such program is loaded).
    void SendCRIServerCallback(CRIEventType event, int command, int program, std::string const& text);

    // --- Run control --------------------------------------------------------

    void Start();
    void Stop(StopReason reason, std::string const& text);
    void Pause(StopReason reason);
    // Stop (m_StopOnError) or Pause, then the error callback.
    void ErrorState(StopReason reason, bool flag, std::string const& text);
    // A paused command is planned again from the robot's position on resume.
    void RestartCommand();
    RunState GetRunState() const;
    // False while a load holds m_LoadMutex or when nothing is loaded.
    bool IsProgramLoaded();
    std::chrono::steady_clock::duration GetLastProgramDuration() const;
    void SetReplayRunning(bool running);
    void UpdateRunstate();

    // --- Callbacks and settings ----------------------------------------------

    // Hands in what the interpreter needs of the process (program directory,
    // operator messages, robot identity, path settings, program-start counter,
    // user frames). The owner calls it once at start-up; it waits for a load
    // or a step in progress. Installed path generators get the path settings.
    void SetServices(Motion::IpoServices services);
    Motion::IpoServices const& Services() const { return m_Services; }
    // A text for the CRI clients; OperatorMessage also for the display
    // (through the services' operator messages).
    void ServerMessage(std::string const& text) const;
    void OperatorMessage(std::string const& text) const;

    // Shares the program memory with the commands and binds the run-state
    // callback (main: "#programrunning", logic: "#logicprogramrunning").
    void SetMemory(ProgramMemory* memory);
    void OffsetSet(std::array<float, 9> const& joint, std::array<float, 6> const& cart);
    void OffsetReset();
    void SetVelocityLimit(double limit);
    void VelocityLimitDisable();
    void InitJointMaxValues(float* jointVel, float* jointAcc, float* jointAccInc, float cartVel, float cartAcc,
                            float cartAccInc, double oriVel, double oriAcc, double oriAccInc);
    // Creates the path generator of the configured type (SetPathGenerator).
    void InitPathGen(PathGenType type, float smoothDistCart, float smoothDistJoint, int lookAhead);
    // Installs the path generator this interpreter plans with (replacing an
    // earlier one) and routes its failures to the CRI clients as event 13.
    void SetPathGenerator(std::unique_ptr<PathGenerator> generator);

    // --- Accessors ------------------------------------------------------------

    std::string GetName() const;
    std::string getMainProgramFile();
    std::string getActiveProgramFile();
    int getActiveProgramCommandCount();
    int getCurrentCommand() const;
    int GetNrRobotJoints() const;
    int GetNrExternalJoints() const;
    void PrintCommands(int program);
    // Programs are never written.
    int WriteXMLFile(int program, char* file);

    // --- Loading --------------------------------------------------------------

    // 0 accepted (the load goes on in the background), 1 another load is
    // running, 2 the name contains a blank.
    int LoadProgramAsync(std::string const& file, bool quiet);
    // The same values; returns when the load has finished.
    int LoadProgramSynchronous(std::string const& file, bool quiet);
    void LoadProgramInvoke(std::string file, bool quiet, std::promise<int> result);
    void DeleteAll();
    // Selects the command where the next start or resume begins, loading the
    // file first when needed. Throws std::runtime_error when refused.
    int StartAt(std::string const& file, int command);
    void StartAtInternal(int program, int command);
    // Removes a regular file inside the program directory (links resolved);
    // true only when it was removed.
    bool DeleteProgramFile(std::string const& file);

    // --- Loader (runs with m_LoadMutex held) -----------------------------------

    // Loads one file as program `programIndex` of the list being loaded;
    // `parent` is the calling program or -1. 0 on success, -3 on failure
    // (reported inside).
    int LoadXMLFile(int programIndex, std::string const& file, bool quiet, int parent);
    // Prepares one command and appends it to program `programIndex` of the
    // list being loaded when it is valid; returns m_Valid.
    bool SetupAndAddCommand(int programIndex, std::shared_ptr<Command> command, tinyxml2::XMLElement* element,
                            bool quiet);
    // Throws std::runtime_error when the header does not fit this robot.
    void CheckHeaderConsistency(tinyxml2::XMLElement* header, bool quiet);

    // --- Public state ------------------------------------------------------------

    IpoType const m_IpoType;
    // Written into every loaded command as m_Ipo.
    IPO* m_Owner;
    std::atomic<CRIServerCallback> m_CRIServerCallback{nullptr};
    ErrorFunc m_ErrorFunc = nullptr;
    void* m_ErrorFuncData = nullptr;
    std::atomic<ReplayMode> m_ReplayMode{REPEAT};
    std::atomic<bool> m_Running{false};
    std::atomic<int> m_ActiveProgram{0};
    // -1 when stopped.
    std::atomic<int> m_CurrentCommand{-1};
    std::atomic<StopReason> m_LastStopReason{SHUTDOWN};
    // Written with m_StepMutex and m_ProgramsMutex held; other threads read
    // the same name safely through getMainProgramFile.
    std::string m_MainProgramFile;
    bool m_IgnoreConsistencyCheck = false;
    int m_VelocitySetting = -1;

    // The look-ahead path generator; null until one is installed. The Pause
    // command marks its path unavailable.
    std::unique_ptr<PathGenerator> m_PathGenerator;

    // Held by the step; see the class comment.
    std::recursive_mutex m_StepMutex;

protected:
    // Kind of error report of the step.
    enum class StepReport { Logic, LogicCommand, Motion };

    // The command at (m_ActiveProgram, m_CurrentCommand); std::out_of_range
    // for an invalid index, its text naming `where` and cut to maxLength
    // characters. m_StepMutex held.
    std::shared_ptr<Command> CurrentCommand(char const* where, std::size_t maxLength = 255) const;
    // Up to MAX_LOGIC_COMMANDS_PER_CYCLE logic commands; returns the type of
    // the command it stopped at.
    Command::CommandType RunLogicCommands(int cycleMs, float overridePercent, DataTypes::RobotState* state,
                                          bool forPath);
    void StepMotion(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    int LookAhead(DataTypes::RobotState* state);
    void ReportStepError(StepReport report, std::string const& what);
    void ResetPath();
    void MarkPathUnavailable();
    // The end of the main program (replay modes); false when it stopped.
    bool EndOfMainProgram();
    void SendCommandChanged();
    void SendCRIEvent(CRIEventType event, int command, int program, std::string const& file, std::string const& text);
    void CallRunStateCallback(bool running);
    // Start of a new run from the stopped state (all commands initialised).
    void BeginRun();
    // Events, messages and the flag of a pause.
    void EnterPause(StopReason reason);
    bool HasProgram() const;

    // Runs fn on a detached thread that the destructor waits for.
    void StartBackgroundThread(std::function<void()> fn);

    std::string ProgramFileName(int program) const;
    void CountProgramStart() const;

    int LoadXMLElements(int programIndex, tinyxml2::XMLElement* first, bool quiet);
    // The command of a program element read by SetupAndAddCommand; null for
    // an element this loader does not know.
    void CreateCommand(std::string const& element, std::shared_ptr<Command>& command, bool& jointMaxima,
                       bool& velocityLimited);

    Clock m_Clock;

    Motion::IpoServices m_Services;
    std::function<void(bool)> m_RunStateCallback;
    int m_MaxPrograms = 200;
    ProgramMemory* m_Memory = nullptr;
    std::atomic<double> m_VelocityLimit{-1.0};
    std::chrono::steady_clock::time_point m_LastStartTime;
    int m_RestartDelayMs = 0;
    std::atomic<std::chrono::steady_clock::duration> m_LastProgramDuration{std::chrono::steady_clock::duration::zero()};
    std::recursive_mutex m_LoadMutex;
    bool m_StopOnError = true;
    // Changed only with m_LoadMutex, m_StepMutex and m_ProgramsMutex held;
    // the step reads it under m_StepMutex, other threads under
    // m_ProgramsMutex (a leaf lock: nothing is called while it is held). The
    // step writes only the parent and return fields of a program.
    std::vector<RobotProgram> m_Programs;
    mutable std::mutex m_ProgramsMutex;
    int m_ReportedCommand = -1;
    int m_ReportedProgram = -1;
    double m_CartVelocityMax = 100.0;
    double m_JointVelocityMax[9] = {10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0};
    std::array<float, 9> m_JointOffset{};
    std::array<float, 6> m_CartOffset{};
    int m_PathCommand = -1;
    // Path time in microseconds.
    std::int64_t m_PathTime = 0;
    std::int64_t m_PathTimeBase = 0;

    // The programs of the load in progress; m_LoadMutex held.
    std::vector<RobotProgram> m_LoadingPrograms;
    // Limits copied for the load in progress; m_LoadMutex held.
    double m_LoadCartVelocityMax = 100.0;
    double m_LoadJointVelocityMax[9] = {};

    std::mutex m_BackgroundMutex;
    std::condition_variable m_BackgroundDone;
    int m_BackgroundThreads = 0;
};

} // namespace Corvane::Programs
