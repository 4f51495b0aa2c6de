#pragma once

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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "motion/IpoEvents.h"
#include "motion/IpoResult.h"
#include "motion/IpoServices.h"
#include "motion/PathGenType.h"
#include "motion/PathGenerator.h"
#include "motion/PathHalt.h"
#include "motion/PathHaltExtension.h"
#include "motion/PlanningPool.h"
#include "motion/ProgramLoader.h"
#include "motion/RobotProgram.h"
#include "programs/Command.h"

namespace Corvane::Test {
class VariableLockProbe;
}

namespace Corvane::Programs {

class PathGenerator_02Linear;

class ProgramMemory;

// The interpolator: holds a main program with its sub-programs and executes
// them one control cycle at a time (GetNextPosition). Motion commands are
// planned by the path generator on a thread of its own; logic commands run
// directly, at most MAX_LOGIC_COMMANDS_PER_CYCLE per cycle.
//
// Threads and locks:
// - m_StepMutex (recursive) is held by the control-cycle step for the whole
//   step; the step only tries it and, when another thread holds it, skips
//   the cycle (StepStatus::Skipped, the set-points stay as they are). Only
//   what changes the program list or stops, pauses or selects the position
//   in the program takes it (Stop, Pause, loads, DeleteAll, start-at, Start
//   of a stopped or paused program, set-up). Nothing a client calls while a
//   path is followed takes it: Start on a running interpreter returns at
//   once; offsets and limits are posted and the step picks them up; the
//   state the clients read is atomic or guarded by leaf locks. A direct
//   move is built on the client's thread (copying the settings under leaf
//   locks, never the step lock) and started by the thread that steps the
//   interpreter (StartDirectMove), which only tries the locks.
// - m_LoadMutex (recursive) is held while programs are loaded, deleted or a
//   start command is selected, and by Start; loads, DeleteAll and Start only
//   try it and refuse when another thread holds it. It is always taken
//   before m_StepMutex. A Start on the control cycle's thread (a PLC's
//   start) and the cycle's DeleteAll never take it: they look at the load
//   flag set while another thread holds it (LoadInProgress), and only try
//   the step lock.
// - With a step hand-over installed (SetStepHandOver), the finished program
//   of a load, a delete and the offsets are swapped in by the stepping
//   thread between two steps: the loader parses on its own thread and waits
//   for the swap, never holding the step lock the cycle needs.
// - m_ProgramsMutex guards the program list against readers on other threads
//   (accessors, events); m_SettingsMutex the limits and settings the next
//   load copies, and the posted offsets and limits. Both are leaf locks.
// - A load runs a ProgramLoader on a copy of the settings and replaces
//   m_Programs in one step under m_StepMutex, so neither the step nor a
//   reader ever sees a program that is still being built.
// - Commands ask for a pause or a stop through their run request; the step
//   applies it after the command's Interpolate returned.
// - A Stop, Pause, StopAfterRest or RestartCommand on the control cycle's
//   thread only tries m_StepMutex: while another thread holds it (a load),
//   the stop, pause or restart is kept and applied first by the cycle's
//   next step or look (TakeCycleRequests) that gets the lock.
// - Events (IpoEvents, the run-state callback) may be called with
//   m_StepMutex held; they must only hand the event on.
class IPO {
    friend class Test::VariableLockProbe;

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

    // What one control-cycle step did.
    enum class StepStatus {
        Ran,     // the step ran (the path time advanced when a path is followed)
        Skipped, // another thread held the step lock: nothing happened
        Ended,   // not running (stopped, paused, ended): nothing to do
    };
    struct StepResult {
        StepStatus status = StepStatus::Ended;
        // Logic interpreter: it stopped at a CARTESIAN motion command.
        bool cartesian = false;
    };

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

    // As the process ends: a load under way stops at its next command and
    // fails, later loads are refused, and the loader and start-at threads
    // are waited for.
    void EndBackgroundWork();
    // The most commands a load may have, its sub-programs' included; set
    // before the first load.
    void SetMaxCommands(std::size_t max) { m_MaxCommands = max; }

    IPO(IPO const&) = delete;
    IPO& operator=(IPO const&) = delete;

    // --- Control cycle -----------------------------------------------------

    // One control-cycle step.
    StepResult GetNextPosition(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // Applies a command result code to the current command and program.
    void HandleResult(int result);
    // Hands the current command and its look-ahead successors to the path
    // generator and starts the computation.
    void PreparePath(DataTypes::RobotState* state);
    // Runs Interpolate of the current command, then applies the command's
    // run request to the owner.
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // Runs InterpolateLogic (the abort condition) of the current motion command.
    int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    // Reports the event with the file name of `program` (empty when no such
    // program is loaded).
    void RaiseEvent(IpoEvent event, int command, int program, std::string const& text);

    // --- Run control --------------------------------------------------------

    // Starts a stopped program or resumes a paused one; on a running
    // interpreter it returns Ok at once. A pause still coming to rest is
    // taken back (Ok); during a stop coming to rest the start is kept and
    // the program starts once the robot stands (StartsAfterStop).
    // LoadInProgress or NoProgram when refused. On the control cycle's
    // thread (a PLC's start, applied between two steps) it only tries the
    // locks and never waits: LoadInProgress when another thread holds
    // either.
    Motion::IpoResult Start();
    // Stop and Pause of an operator, the PLC, Modbus or a program while the
    // main program follows a path: the path is brought to rest along itself
    // within the motion limits first; the program stops or pauses (events,
    // messages, run state) once the robot is at rest. Other reasons, and a
    // robot at rest, stop or pause at once.
    // From a thread other than the control cycle's, while the cycle steps
    // this interpreter, the request is handed to the cycle's next step (the
    // caller waits until that step has applied it, and never holds the step
    // lock the cycle needs); should no step take it up (no cycle steps, or
    // another thread holds the step lock), the caller applies it itself.
    void Stop(StopReason reason, std::string const& text);
    void Pause(StopReason reason);
    // A fault met while the robot applies the set-points (its model refuses
    // them): the robot comes to rest along the path, or coasts to rest where
    // it cannot follow it, and then the program stops with this reason and
    // text. Began: the set-points of this step are to be applied as they
    // are (and every step's until the stop); Continues: such a halt was
    // already under way; AtOnce: the robot stands or there is no path to
    // halt on (the caller stops at once).
    enum class FaultHalt { Began, Continues, AtOnce };
    FaultHalt StopAfterRest(StopReason reason, std::string const& text);
    // Stop (m_StopOnError) or Pause, then the error event.
    void ErrorState(StopReason reason, bool flag, std::string const& text);
    // The pause or stop a program command asked for: Pause pauses a running
    // interpreter and drops its path, Stop stops one that is not stopped.
    // Called within the step only, which holds the step lock.
    void ApplyRunRequest(Command::RunRequest request);
    // A paused command is planned again from the robot's position on resume.
    // The control cycle only tries the step lock: while a client holds it,
    // the next step or start that takes it marks the command.
    void RestartCommand();
    // The control cycle's look in every cycle, stepped or not: a stop, pause
    // or restart it asked for while another thread held the step lock is
    // applied once the lock is free (only tried; nothing to do costs two
    // loads).
    void TakeCycleRequests();
    RunState GetRunState() const;
    // What a halt along the path ends in.
    enum class HaltKind { None, Pause, Stop, Failure };

    // What a program error does to the program: true stops it, false
    // pauses it.
    void SetStopOnError(bool stop) { m_StopOnError.store(stop); }
    bool StopsOnError() const { return m_StopOnError.load(); }
    bool IsRunning() const { return m_Running; }
    // A stop or pause waits for the path to come to rest (still running).
    // Also while a Stop or Pause handed to the step waits for it: the
    // cycle's own checks see the request as under way from when it is posted.
    bool IsHalting() const { return m_HaltKind != HaltKind::None || m_HandOver.load() != HandOver::Free; }
    // A pause still on its way to rest (running, to be paused).
    bool IsPausing() const { return m_HaltKind == HaltKind::Pause; }
    // False while a load holds m_LoadMutex or when nothing is loaded.
    bool IsProgramLoaded();
    std::chrono::steady_clock::duration GetLastProgramDuration() const;
    void SetReplayRunning(bool running);
    void UpdateRunstate();
    ReplayMode GetReplayMode() const { return m_ReplayMode; }
    void SetReplayMode(ReplayMode mode) { m_ReplayMode = mode; }
    StopReason GetLastStopReason() const { return m_LastStopReason; }

    // --- Callbacks and settings ----------------------------------------------

    // Hands in what the interpreter needs of the process (program directory,
    // operator messages, robot identity, path settings, program-start counter,
    // user frames, program elements). The owner calls it once at start-up; it
    // waits for a load or a step in progress. Installed path generators get
    // the path settings.
    void SetServices(Motion::IpoServices services);
    Motion::IpoServices const& Services() const { return m_Services; }
    // Installs the event functions (at start-up; waits like SetServices).
    void SetEvents(Motion::IpoEvents events);
    // Runs call(argument) on the thread that steps this interpreter, between
    // two of its steps, and returns once it ran; false when it did not run.
    using StepHandOver = std::function<bool(void (*call)(void*), void* argument)>;
    // Installed by the owner that steps this interpreter, at start-up: loads,
    // deletes and offsets then change the interpreter only between two of
    // its steps, and no client thread holds the step lock for them. Without
    // one they are applied under the step lock on the caller's thread.
    void SetStepHandOver(StepHandOver handOver);
    // A text for the CRI clients; OperatorMessage also for the display
    // (through the services' operator messages).
    void ServerMessage(std::string_view text) const;
    void OperatorMessage(std::string_view text) const;

    // The interpreter that applies the pause and stop requests of the
    // commands this one loads (itself by default; the robot master names the
    // main interpreter for the logic interpreter). Set at start-up.
    void SetOwner(IPO* owner);
    IPO* Owner() const { return m_Owner; }
    IpoType Type() const { return m_IpoType; }

    // Shares the program memory with the commands and binds the run-state
    // callback (main: "#programrunning", logic: "#logicprogramrunning").
    void SetMemory(ProgramMemory* memory);
    // The user offsets the commands read: set between two steps (through the
    // step hand-over when one is installed), else posted and taken by the
    // step before its next command.
    void OffsetSet(std::array<float, 9> const& joint, std::array<float, 6> const& cart);
    void OffsetReset();
    void SetVelocityLimit(double limit);
    void VelocityLimitDisable();
    // Stores the maxima for the next loads and hands the limits to the path
    // generator: at once when not running, else at the next step that finds
    // no computation running.
    void InitJointMaxValues(float* jointVel, float* jointAcc, float* jointAccInc, float cartVel, float cartAcc,
                            float cartAccInc, double oriVel, double oriAcc, double oriAccInc);
    void SetVelocitySetting(int setting);
    void SetIgnoreConsistencyCheck(bool ignore);
    // Creates the path generator of the configured type (SetPathGenerator),
    // sharing its work out over `pool` where one is given (kept as long as
    // the generator), planning alone on its own thread without.
    void InitPathGen(PathGenType type, float smoothDistCart, float smoothDistJoint, int lookAhead,
                     std::shared_ptr<Motion::PlanningPool> pool = nullptr);
    // Installs the path generator this interpreter plans with (replacing an
    // earlier one) and reports its failures as Error events.
    void SetPathGenerator(std::unique_ptr<PathGenerator> generator);
    // The installed generator (null before one is); valid until the next
    // SetPathGenerator.
    PathGenerator* GetPathGenerator() const { return m_PathGenerator.get(); }
    // Whether programs are loaded, without a lock (the control cycle's
    // look; IsProgramLoaded also answers false while a load runs).
    bool HasProgramsLoaded() const { return m_LoadedPrograms.load(std::memory_order_acquire) > 0; }
    // The number of loaded programs and the count of the program list's
    // changes, without a lock.
    int LoadedProgramCount() const { return static_cast<int>(m_LoadedPrograms.load(std::memory_order_acquire)); }
    std::uint64_t ProgramListChanges() const { return m_ProgramListChanges.load(std::memory_order_acquire); }
    // Wakes the generator's worker if the control cycle left it a
    // computation while it slept (the main loop's pass; never the cycle).
    void WakePlannerIfMarked();

    // --- Accessors ------------------------------------------------------------

    std::string GetName() const;
    std::string getMainProgramFile();
    // Assigns the main program's file name to out unless out holds it
    // already, within out's storage (a caller that reserved room for a name
    // never allocates). For one caller on one thread (the control cycle)
    // that keeps `out`: while the program list is as at its last call, it
    // returns at once; after a change it reads the list under the step
    // lock, which it only tries (never waits): while another thread holds
    // it, out stays as it is and a later call copies the name.
    void CopyMainProgramFile(std::string& out);
    std::string getActiveProgramFile();
    int getActiveProgramCommandCount();
    // The same for one caller on one thread (the control cycle), without
    // waiting for a lock: while the program list and the active program are
    // as at its last call, the last answer; after a change it counts under
    // the step lock it only tries, and answers as before while another
    // thread holds it.
    int CycleActiveProgramCommandCount();
    // The file names of the loaded programs, the main program first.
    std::vector<std::string> GetProgramFileNames() const;
    // The same with the count of the list's changes they belong to.
    std::vector<std::string> GetProgramFileNames(std::uint64_t& changes) const;
    int getCurrentCommand() const;
    int GetActiveProgram() const { return m_ActiveProgram; }
    // Loaded programs (the main program and its sub-programs).
    int GetProgramCount() const;
    int GetNrRobotJoints() const;
    int GetNrExternalJoints() const;
    void PrintCommands(int program);
    // Programs are never written.
    int WriteXMLFile(int program, char* file);

    // --- Loading --------------------------------------------------------------

    // Ok (the load goes on in the background), LoadInProgress,
    // BlankInFileName, or RobotMoving while the main program moves the
    // robot (a load would drop its path at speed).
    Motion::IpoResult LoadProgramAsync(std::string const& file, bool quiet);
    // Returns when the load has finished, on the caller's thread: the same
    // refusals, Ok when the programs are loaded, or LoadFailed when the file
    // did not load (nothing is loaded then); `failure` gets the first
    // failure line (a refusal's text for a refusal).
    Motion::IpoResult LoadProgramSynchronous(std::string const& file, bool quiet, std::string* failure = nullptr);
    // The same answers, the parse on the loader thread while the caller
    // waits for it; LoadContinues when the parse is not over within 30 s
    // (it goes on and reports its end apart).
    Motion::IpoResult LoadProgramAwaited(std::string const& file, bool quiet, std::string* failure = nullptr);
    // Deletes every program: Ok; LoadInProgress while another thread loads;
    // RobotMoving (nothing deleted) while the robot follows this
    // interpreter's path or comes to rest along it.
    Motion::IpoResult DeleteAll();
    // An unload a client asked for: RobotMoving (and nothing deleted) while
    // the main program moves the robot, else DeleteAll and Ok.
    Motion::IpoResult UnloadPrograms();
    // Whether the latest step moved the robot along the main program's path.
    bool IsMoving() const { return m_Moving.load(); }
    // Selects the command where the next start or resume begins, loading the
    // file first when needed. ProgramRunning or LoadRefused when refused.
    Motion::IpoResult StartAt(std::string const& file, int command);
    // ProgramRunning when the program runs; NoProgram when nothing is loaded.
    Motion::IpoResult StartAtInternal(int program, int command);
    // Removes a regular file inside the program directory (links resolved);
    // NotDeleted when nothing was removed.
    Motion::IpoResult DeleteProgramFile(std::string const& file);
    // The settings a load starts from (copied under the locks).
    Motion::LoaderSettings CopyLoaderSettings();

    // --- On-the-fly commands ---------------------------------------------------
    // Each appends one command to program 0 (created as "new.xml" when nothing
    // is loaded) behind its last command; `nr` is the command number. Motion
    // commands get acceleration 40, smoothing 20 and the joint maxima. None
    // starts the interpreter. A motion with a velocity that is not above zero
    // or a number that is not finite, and an output channel outside 0..63,
    // are refused (logged, nothing appended).

    void AddCommandWait(int nr, long ms);
    void AddCommandGripper(int nr, std::array<float, 3> const& values);
    // `channel` zero-based.
    void AddCommandDIO(int nr, int channel, bool state);
    // `jointCount` is not used.
    void AddCommandJoint(int nr, int jointCount, std::array<float, 9> const& joints, float velPercent);
    void AddCommandRelativeJoint(int nr, int jointCount, std::array<float, 9> const& deltas, float velPercent);
    // `vel` in mm/s.
    void AddCommandRelativeLinear(int nr, float dx, float dy, float dz, float vel, std::string const& userFrame);
    void AddCommandRelativeTool(int nr, float dx, float dy, float dz, float vel);
    // `vel` in percent of 150 mm/s.
    void AddCommandLinear(int nr, float x, float y, float z, float a, float b, float c, float e1, float e2, float e3,
                          float vel, std::string const& userFrame);

    // --- Direct moves -------------------------------------------------------------
    // A direct move is built on the client's thread (Build*: one program,
    // empty name, holding the one motion command, with the joint and axis
    // counts of the path generator's kinematic; nothing of the interpreter
    // changes) and handed to the thread that steps the interpreter, which
    // starts it (StartDirectMove).

    // The built program, or why there is none: a number that is not finite,
    // a velocity of 0.001 or less.
    struct DirectMove {
        std::vector<RobotProgram> programs;
        char const* refusal = nullptr;
        bool Built() const { return refusal == nullptr; }
    };
    // velPercent capped at 100.
    DirectMove BuildMoveJoint(std::array<float, 9> const& joints, float velPercent);
    DirectMove BuildMoveRelativeJoint(std::array<float, 9> const& deltas, float velPercent);
    // vel in mm/s, capped at the Cartesian maximum.
    DirectMove BuildMoveLinear(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                               std::array<float, 3> const& external, float vel, std::string const& userFrame);
    DirectMove BuildMoveRelativeBase(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                                     std::array<float, 3> const& external, float vel, std::string const& userFrame);
    DirectMove BuildMoveRelativeTool(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                                     std::array<float, 3> const& external, float vel);

    // What StartDirectMove did.
    enum class DirectMoveStart {
        Started, // the move's program replaced the programs and runs
        Halting, // a move still runs: it comes to rest along its path (a
                 // stop of USER); hand the move again once it has stopped
        Busy,    // another thread holds the interpreter: hand it again later
    };
    // For the thread that steps this interpreter (the control cycle, or the
    // one that stands for it while no cycle runs); it never waits and
    // allocates nothing. Swaps `programs` with the interpreter's programs
    // when it starts the move: the caller frees the replaced ones off the
    // cycle.
    DirectMoveStart StartDirectMove(std::vector<RobotProgram>& programs);

    // Opens program file `name` as the operator's program browser does:
    // stops at once, deletes the programs, resets the offsets and loads it
    // (LoadProgramAsync; with `failure`, LoadProgramAwaited, which answers
    // after the parse). A name containing ".." is refused
    // (OutsideProgramDirectory), and the main interpreter refuses while the
    // robot moves (RobotMoving), before anything is stopped.
    Motion::IpoResult OpenProgram(std::string const& name, std::string* failure = nullptr);

protected:
    // Kind of error report of the step.
    enum class StepReport { Logic, LogicCommand, Motion };

    // For interpreters built on this one (and tests): installs programs built
    // in code as a load does.
    void ReplacePrograms(std::vector<RobotProgram> programs);
    // The program list; the caller holds m_StepMutex or runs the step.
    std::vector<RobotProgram>& ProgramList() { return m_Programs; }
    std::recursive_mutex& LoadMutex() { return m_LoadMutex; }
    std::recursive_mutex& StepMutex() { return m_StepMutex; }
    void SetMaxPrograms(int max) { m_MaxPrograms = max; }
    int RestartDelayMs() const { return m_RestartDelayMs; }
    std::int64_t PathTime() const { return m_PathTime; }
    std::int64_t PathTimeBase() const { return m_PathTimeBase; }
    int PathCommand() const { return m_PathCommand; }
    // Sets the active program index as it is, valid or not (the step must
    // cope with a broken index).
    void ForceActiveProgram(int program) { m_ActiveProgram = program; }

private:
    // The command at (m_ActiveProgram, m_CurrentCommand); std::out_of_range
    // for an invalid index, its text naming `where` and cut to maxLength
    // characters. m_StepMutex held.
    std::shared_ptr<Command> CurrentCommand(char const* where, std::size_t maxLength = 255) const;
    // Up to MAX_LOGIC_COMMANDS_PER_CYCLE logic commands; returns the type of
    // the command it stopped at.
    Command::CommandType RunLogicCommands(int cycleMs, float overridePercent, DataTypes::RobotState* state,
                                          bool forPath);
    void StepMotion(int cycleMs, float overridePercent, DataTypes::RobotState* state);
    void LookAhead(DataTypes::RobotState* state);
    // Takes posted offsets and limits (never waits).
    void TakePosted();
    struct Limits;
    // Hands the limits to the path generator (a copy of the posted ones,
    // taken under m_SettingsMutex by the caller; the generator takes the
    // arrays as they are).
    void ApplyLimits(Limits limits);
    void ReportStepError(StepReport report, std::string const& what);
    void ResetPath();
    void MarkPathUnavailable();
    // The end of the main program (replay modes); false when it stopped.
    bool EndOfMainProgram();
    void InitAllCommands();
    void SendCommandChanged();
    void CallRunStateCallback(bool running);
    // Start of a new run from the stopped state (all commands initialised).
    void BeginRun();
    // Events, messages and the flag of a pause.
    void EnterPause(StopReason reason);
    // The stop itself: events, messages, the stopped state.
    void StopNow(StopReason reason, std::string const& text);
    // Stop without a halt along the path (the programs are replaced next).
    void StopAtOnce(StopReason reason, std::string const& text);
    // Stop and Pause themselves; m_StepMutex held.
    void ApplyStop(StopReason reason, std::string const& text);
    void ApplyPause(StopReason reason);

    // Hand-over of a Stop or Pause from a client thread to the step
    // (IPOHandOver.cpp). True when the step applied it; false when the
    // caller is to apply it under the step lock itself.
    bool HandOverHalt(bool pause, StopReason reason, std::string const& text);
    // At the start of a step (m_StepMutex held): applies a handed-over
    // request. Never waits.
    void TakeHaltRequest();

    // A Stop or Pause of the control cycle while another thread holds the
    // step lock: kept (a stop over a pause) for the cycle's next step or
    // look (TakeCycleRequests) that gets the lock, which applies it first.
    // Both on the cycle's thread only, so the request needs no lock.
    void PostCycleHalt(bool pause, StopReason reason, std::string const& text);
    // Takes the step lock for a Stop or Pause: a client's thread waits for
    // it; the control cycle only tries it and, while another thread holds
    // it, posts the halt (PostCycleHalt) and gets false.
    bool LockStepForHalt(std::unique_lock<std::recursive_mutex>& step, bool pause, StopReason reason,
                         std::string const& text);
    void TakeCycleHalt();
    // The same for RestartCommand (a flag only: a start takes it too);
    // m_StepMutex held.
    void TakeCycleRestart();

    // Halts along the path (IPOHalt.cpp); m_StepMutex held.
    // The linear planner when it is the generator (the halts sample it).
    PathGenerator_02Linear* Planner() const;
    // The current motion command follows the available path.
    bool FollowingPath() const;
    // Defers a stop or pause until the path is at rest; false when it must
    // happen at once.
    bool DeferHalt(HaltKind kind, StopReason reason, std::string const& text);
    // The stop or pause once the robot is at rest.
    void CompleteHalt();
    // Forgets a halt under way (the program stopped or paused at once).
    // A change of the override while the path is followed: the advance
    // ramps to the new one within the limits; to 0 the path stops as for a
    // Stop, and speeds up again from rest once the override is above 0.
    void FollowOverride(std::int64_t nominalUs);
    void DropHalt();
    // Whether a start may wait for a stop of this reason to complete.
    static bool StartableAfter(StopReason reason);
    // Starts the program after a stop that a start came during.
    void StartAfterHalt();
    // The path time of the next sample while a halt or a resume runs.
    void AdvanceHalt(std::int64_t nominalUs);
    // A sample of the path failed while the robot moves: it comes to rest
    // along the path carried on from its latest samples (or, where they do
    // not give one, the joints coast), then the failure is reported. False
    // when the robot stands.
    bool BeginFailureHalt(std::string const& what);
    // One cycle of that halt; true when the halt has ended this step.
    bool StepFailureHalt(DataTypes::RobotState* state);
    // Resuming a paused program on its kept path: back to speed from rest.
    void BeginResumeOnPath();
    bool HasProgram() const;

    // What a load answers: the result and, unless Ok, why.
    struct LoadAnswer {
        Motion::IpoResult result = Motion::IpoResult::Ok;
        std::string failure;
    };
    // When a load on the loader thread answers its caller: once the load is
    // taken (LoadProgramAsync), or after the parse.
    enum class AnswerWhen { Accepted, Parsed };
    void LoadProgramInvoke(std::string const& file, bool quiet, AnswerWhen when, std::promise<LoadAnswer> answer);
    // Starts a load on a loader thread: its answer, or none when no thread
    // could be started (logged).
    std::optional<std::future<LoadAnswer>> StartLoader(std::string const& file, bool quiet, AnswerWhen when);
    // The load itself; with `early`, the Ok of an accepted load is set there
    // (and *answered) before the parse.
    LoadAnswer RunLoad(std::string const& file, bool quiet, std::promise<LoadAnswer>* early, bool* answered = nullptr);

    // A change of the program list: the list and the main program's file
    // name are swapped with these (the replaced ones come back, to be freed
    // off the step); a delete first stops the program and is refused while
    // the robot follows the path.
    struct ListChange {
        bool replace = false;
        std::vector<RobotProgram>* programs = nullptr;
        std::string* file = nullptr;
        bool applied = false;
        Motion::IpoResult result = Motion::IpoResult::LoadInProgress;
    };
    // Applies the change between two steps and returns its result.
    Motion::IpoResult ChangeProgramList(ListChange& change);
    // The change itself; m_StepMutex held. With `tryOnly` the list's lock is
    // only tried: change.applied stays false when it is taken.
    void ApplyListChange(ListChange& change, bool tryOnly);
    // Runs call(argument) between two steps through the installed hand-over
    // (call must only try the locks); false when none is installed or it
    // did not run call.
    bool BetweenSteps(void (*call)(void*), void* argument);
    // Hands call to the stepping thread again and again until it set
    // `applied` (it only tries the locks); true once applied, or after its
    // one run on the cycle's own thread. False when no hand-over is
    // installed or none applied it within a ceiling: the caller applies it
    // under the step lock then.
    bool HandToStepper(void (*call)(void*), void* argument, bool const& applied);
    // Runs apply(argument, true) between two steps under a step lock it
    // only tried (handed again until it set `applied`), or, when no
    // stepping thread took it, apply(argument, false) here under the step
    // lock.
    void ApplyBetweenSteps(void (*apply)(void* argument, bool onStepper), void* argument, bool const& applied);
    // Sets the offsets between two steps, or posts them.
    void SetOffsets(std::array<float, 9> const& joint, std::array<float, 6> const& cart);
    // A load holds m_LoadMutex on another thread than the calling one: the
    // control cycle's look, which never takes that lock.
    bool LoadedElsewhere() const;

    // Runs fn on a detached thread that the destructor waits for.
    void StartBackgroundThread(std::function<void()> fn);

    std::string ProgramFileName(int program) const;
    void CountProgramStart() const;

    // Appends a built command to program 0 (see AddCommand*).
    void AppendOnTheFly(std::shared_ptr<Command> command, std::string const& logLine);
    // Gives a motion command built on the fly or for a direct move what a
    // loaded one gets: memory, user frames, owner, joint maxima.
    void PrepareBuiltCommand(Command& command, Motion::LoaderSettings const& settings) const;
    // The program of the command `build` makes, unless velocity <= 0.001
    // or the numbers are not finite.
    DirectMove BuildDirectMove(bool finite, float velocity,
                               std::function<std::shared_ptr<Command>(Motion::LoaderSettings const&)> const& build);

    IpoType const m_IpoType;
    IPO* m_Owner;
    Clock m_Clock;
    Motion::IpoServices m_Services;
    Motion::IpoEvents m_Events;
    std::function<void(bool)> m_RunStateCallback;

    std::atomic<ReplayMode> m_ReplayMode{REPEAT};
    std::atomic<bool> m_Running{false};
    std::atomic<int> m_ActiveProgram{0};
    // -1 when stopped.
    std::atomic<int> m_CurrentCommand{-1};
    std::atomic<StopReason> m_LastStopReason{SHUTDOWN};
    int m_MaxPrograms = 200;
    std::size_t m_MaxCommands = Motion::LoaderSettings::DEFAULT_MAX_COMMANDS;
    ProgramMemory* m_Memory = nullptr;
    std::atomic<double> m_VelocityLimit{-1.0};
    std::chrono::steady_clock::time_point m_LastStartTime;
    int m_RestartDelayMs = 0;
    std::atomic<std::chrono::steady_clock::duration> m_LastProgramDuration{std::chrono::steady_clock::duration::zero()};
    std::recursive_mutex m_LoadMutex;
    // Set while a load holds m_LoadMutex, with the loading thread.
    std::atomic<bool> m_LoadUnderWay{false};
    std::atomic<std::thread::id> m_LoaderThread{};
    // Installed at start-up (see SetStepHandOver).
    StepHandOver m_StepHandOver;
    std::recursive_mutex m_StepMutex;
    // The hand-over of a Stop or Pause to the step: one slot, claimed by a
    // client (Free -> Filling), posted (Posted), taken by the step (Taken)
    // and applied (Done), then freed by that client; a client whose request
    // no step takes claims it back (Posted -> Filling -> Free). The request
    // fields are written before Posted and read after Taken; the text is the
    // client's, which waits until Done.
    enum class HandOver : int { Free, Filling, Posted, Taken, Done };
    struct HaltRequest {
        bool pause = false;
        StopReason reason = USER;
        std::string const* text = nullptr;
    };
    std::atomic<HandOver> m_HandOver{HandOver::Free};
    HaltRequest m_HaltRequest;
    // The cycle's own halt waiting for the step lock (PostCycleHalt); the
    // text keeps the room the constructor reserved.
    static constexpr std::size_t CYCLE_HALT_TEXT_ROOM = 256;
    struct CycleHalt {
        bool pause = false;
        StopReason reason = USER;
        std::string text;
    };
    CycleHalt m_CycleHalt;
    std::atomic<bool> m_CycleHaltPending{false};
    std::atomic<bool> m_CycleRestartPending{false};
    // Steps begun (counted before the step lock is tried) and the thread of
    // the latest one.
    std::atomic<std::uint64_t> m_StepsBegun{0};
    std::atomic<std::thread::id> m_StepThread{};
    // Read by the step, set from the project and client threads.
    std::atomic<bool> m_StopOnError{true};
    // Changed only with m_LoadMutex, m_StepMutex and m_ProgramsMutex held;
    // the step reads it under m_StepMutex, other threads under
    // m_ProgramsMutex. The step writes only the parent and return fields of
    // a program.
    std::vector<RobotProgram> m_Programs;
    // Written with m_StepMutex and m_ProgramsMutex held.
    std::string m_MainProgramFile;
    mutable std::mutex m_ProgramsMutex;
    // Counts the changes of the program list (bumped with m_StepMutex and
    // m_ProgramsMutex held after each), and the count CopyMainProgramFile
    // copied at last (its caller's thread only).
    std::atomic<std::uint64_t> m_ProgramListChanges{0};
    // The number of programs in the list, written with each change.
    std::atomic<std::size_t> m_LoadedPrograms{0};
    std::uint64_t m_ProgramFileCopied = ~std::uint64_t{0};
    // CycleActiveProgramCommandCount's last answer and what it was for.
    std::uint64_t m_CountedChanges = ~std::uint64_t{0};
    int m_CountedProgram = -1;
    int m_CountedCommands = 0;
    int m_ReportedCommand = -1;
    int m_ReportedProgram = -1;
    int m_PathCommand = -1;
    // Path time in microseconds.
    std::int64_t m_PathTime = 0;
    std::int64_t m_PathTimeBase = 0;
    // The offsets the commands of the step read (control thread only).
    std::array<float, 9> m_JointOffset{};
    std::array<float, 6> m_CartOffset{};
    // The planning pool InitPathGen handed the generator: it outlives it.
    std::shared_ptr<Motion::PlanningPool> m_PlanningPool;
    // The look-ahead path generator; null until one is installed. Replaced
    // under m_StepMutex and m_GeneratorMutex; the second keeps it for
    // WakePlannerIfMarked, which the cycle never calls.
    std::unique_ptr<PathGenerator> m_PathGenerator;
    std::mutex m_GeneratorMutex;
    // Guards the owner, memory, services and events set at start-up (taken
    // with m_StepMutex by their setters) for the copies of the loads and the
    // direct moves, which never take the step lock. A leaf lock.
    std::mutex m_SetupMutex;
    // A run begins: the generator's worker looks for computations from now
    // (not the logic interpreter's, which never plans a path).
    void ExpectPlanning();
    // The halt along the path and what happens at its end (m_StepMutex).
    Motion::PathHalt m_Halt;
    // The way on a failure halt stops along (when m_FailureAlongPath).
    Motion::PathHaltExtension m_FailurePath;
    bool m_FailureAlongPath = false;
    std::atomic<HaltKind> m_HaltKind{HaltKind::None};
    StopReason m_HaltReason = USER;
    std::string m_HaltText;
    // A start that came while a stop was coming to rest: it takes effect
    // once the stop is complete.
    bool m_StartAfterHalt = false;
    // The advance of the path time per cycle the override asked for in the
    // latest step (-1: none yet).
    std::int64_t m_NominalUs = -1;
    // Set by every step: the robot moved along the path (or coasts).
    std::atomic<bool> m_Moving{false};
    int m_LastCycleMs = 10;

    // Guarded by m_SettingsMutex: limits and settings for loads, posted
    // offsets and limits.
    struct Limits {
        std::array<float, 9> jointVel{};
        std::array<float, 9> jointAcc{};
        std::array<float, 9> jointAccInc{};
        float cartVel = 0.0F;
        float cartAcc = 0.0F;
        float cartAccInc = 0.0F;
        double oriVel = 0.0;
        double oriAcc = 0.0;
        double oriAccInc = 0.0;
    };
    mutable std::mutex m_SettingsMutex;
    double m_CartVelocityMax = 100.0;
    std::array<double, 9> m_JointVelocityMax{10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0};
    int m_VelocitySetting = -1;
    bool m_IgnoreConsistencyCheck = false;
    std::array<float, 9> m_PostedJointOffset{};
    std::array<float, 6> m_PostedCartOffset{};
    Limits m_PostedLimits;
    std::atomic<bool> m_OffsetsPosted{false};
    std::atomic<bool> m_LimitsPosted{false};

    std::mutex m_BackgroundMutex;
    std::condition_variable m_BackgroundDone;
    int m_BackgroundThreads = 0;
    // Set by EndBackgroundWork; loads read it (see LoaderSettings::ended).
    std::atomic<bool> m_BackgroundEnded{false};
};

} // namespace Corvane::Programs
