#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ConsumerWake.h"
#include "foundation/RobotState.h"
#include "kinematics/RobotKinematic.h"
#include "motion/PathSettings.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// Turns a window of consecutive motion commands into one time-parameterised
// path and samples it once per control cycle.
//
// The interpolator's thread defines the window (SetFirstCmd, SetNextCmd),
// starts the computation (ComputePathStartThread), watches the atomic flags
// and, while m_PathAvailable is set, samples the path (GetJointPosition). The
// computation runs on the generator's own long-lived worker thread, started
// with the generator; it holds m_Mutex while it computes. The interpolator's
// side takes no lock, allocates nothing and makes no system call to start a
// computation or to read its result: the window belongs to it while
// m_Computing is false, a start is one atomic request, and the results are
// bits of one atomic word together with their generation.
//
// The worker looks for a request every POLL_PERIOD while work can come (the
// run state given with FollowRunState is set) and otherwise sleeps until
// woken, without a timeout: a worker whose interpreter does not run never
// wakes on its own. ExpectWork and ComputePathStartThread wake it at once
// from any thread but the control cycle's; there they only mark it, and the
// main loop's pass wakes it (WakeIfMarked).
//
// Flags:
//   idle      m_Computing false, m_PathAvailable false, m_PathError false
//   computing m_Computing true,  m_PathAvailable false, m_PathError false
//   available m_Computing false, m_PathAvailable true,  m_PathError false
//   failed    m_Computing false, m_PathAvailable false, m_PathError true
// m_Computing goes false only after the result is published and m_Mutex is
// released, so once it reads false a new window can be defined at once. The
// interpolator clears m_PathError itself after taking the text (GetErrorText).
//
// Every computation belongs to the generation of the window it was started
// for. SetPathUnavailable and SetFirstCmd start a new generation; a
// computation whose generation is no longer current publishes nothing (no
// path, no error, no error callback).
//
// Planning ahead: while a path is sampled, the interpolator may define the
// window that follows it (SetNextWindowFirstCmd, SetNextCmd) and start its
// computation. That computation runs in the generation of the sampled path
// and leaves it untouched: its success raises m_NextWindowReady, its failure
// publishes nothing (the window is planned again where it starts, and fails
// there with its error). At the end of the path TakeNextWindow makes the
// planned window the sampled path, without a lock and without waiting, but
// only while everything its targets were resolved from (program variables,
// user frames) is as it was when they were: a planner that plans ahead
// calls RecordTargetSources before it resolves each target.
//
// A planner implements ComputePath and the other pure operations. Its
// destructor must call WaitForComputationEnd() first, so that no computation
// runs on members that are already destroyed.
class PathGenerator {
public:
    // Slots of the window; the window itself accepts at most lookAhead
    // commands. A negative look-ahead throws std::invalid_argument.
    explicit PathGenerator(int lookAhead);
    virtual ~PathGenerator();

    PathGenerator(PathGenerator const&) = delete;
    PathGenerator& operator=(PathGenerator const&) = delete;

    // Samples the path at path time tNowUs (the previous sample was at
    // tPrevUs, both in microseconds). Writes the nine joint set-points to
    // joints (which may be current's own jointSetPoints: current is read
    // completely first), the index of the command being followed to
    // commandIndex and the path time actually advanced to consumedUs.
    // velLimit is the tool-speed limit in mm/s, negative for none.
    // Returns -1 while the path runs; past its end the index of the command
    // to continue with.
    virtual int GetJointPosition(std::int64_t tPrevUs, std::int64_t tNowUs, long cycleMs,
                                 DataTypes::RobotState const& current, double velLimit, float* joints,
                                 int& commandIndex, std::int64_t& consumedUs) = 0;

    // Motion limits; each array holds nine values (joints 1..6, external
    // axes 7..9). Called once at start-up, after Init.
    virtual void InitVelAcc(float* jointVel, float* jointAcc, float* jointAccInc, double cartVel, double cartAcc,
                            double cartAccInc, double oriVel, double oriAcc, double oriAccInc) = 0;

    virtual void Init(bool optimize, int slicingMs, bool quiet) = 0;

    // Starts a new window with cmd (its index in the active program and the
    // index of its successor), starting from *state. Throws std::logic_error
    // "tried to define new path but the pathgen is still running" and changes
    // nothing while a computation runs. Implementations take the window with
    // ClaimWindow() and call SetPathUnavailable().
    virtual void SetFirstCmd(std::shared_ptr<Command> cmd, DataTypes::RobotState* state, int index,
                             int successor) = 0;

    // Appends a command to the window; the same std::logic_error while a
    // computation runs. With the window full it logs an error and does not
    // take the command.
    virtual void SetNextCmd(std::shared_ptr<Command> cmd, int index, int successor);

    // Hands the computation of the current window to the worker thread.
    // Logs an error and does nothing while a computation runs.
    void ComputePathStartThread();

    // Clears m_PathAvailable, m_PathError and m_NextWindowReady and starts a
    // new generation: a computation that is still running publishes nothing.
    void SetPathUnavailable();

    // The text of the failure while m_PathError is set; otherwise empty.
    std::string GetErrorText() const;

    // How often the worker looks for a request while work can come.
    static constexpr std::chrono::milliseconds POLL_PERIOD{1};

    // Work can come while *running is set (an interpreter's run state, which
    // must outlive the generator); null: only when woken.
    void FollowRunState(std::atomic<bool> const* running);
    // How often the worker has woken to look for a request since it
    // started (each look of its POLL_PERIOD, each wake).
    std::uint64_t WorkerLooks() const { return m_WorkerLooks.load(std::memory_order_relaxed); }
    // Work can come now (a program starts): ends the worker's sleep; on the
    // control cycle's thread only marked for WakeIfMarked.
    void ExpectWork();
    // Wakes the sleeping worker if the cycle marked work since it last woke;
    // any thread but the cycle's.
    void WakeIfMarked();

    // The index of the command that follows the sampled path, where the
    // planner can plan the window starting there while the path runs;
    // otherwise negative. Valid while m_PathAvailable is set.
    virtual int NextWindowCommand() const { return -1; }

    // Defines the window that follows the sampled path, starting at cmd from
    // the path's end; fill it with SetNextCmd and start it with
    // ComputePathStartThread. Returns false and changes nothing where the
    // planner does not plan ahead or a computation runs.
    virtual bool SetNextWindowFirstCmd(std::shared_ptr<Command> cmd, int index, int successor);

    // Whether a window ahead has been defined since the sampled path's own.
    bool NextWindowDefined() const { return m_WindowAhead; }

    // At the end of the sampled path: when the window planned ahead starts
    // with the command `cmd` at `index` and from the joints the robot stands
    // at, and no source of its targets changed since they were resolved, it
    // becomes the sampled path (m_PathAvailable stays set) and true is
    // returned. Otherwise nothing changes. Interpolator thread only; no
    // lock, no allocation.
    bool TakeNextWindow(int index, Command const* cmd, float const* joints);

    // Maximum number of commands in the window; fixed for the lifetime.
    int const m_LookAhead;
    // Called with "PathGen ERROR: " + text when a computation fails.
    std::function<void(std::string const&)> m_ErrorCallback;
    // The optimisation flag is taken from here when a computation starts;
    // the interpreter installs its services' source. Without one: off.
    std::function<Motion::PathSettings()> m_PathSettings;
    // The generator's own clone of the robot's kinematic model; installed by
    // the robot master before the first window.
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;

protected:
    // Computes the path of the window; runs on the computation thread with
    // m_Mutex held. Returns true when a path was built, false when there is
    // none to publish; reports failures by throwing. It does not touch the
    // flags: the base publishes the result if the computation is still
    // current. It should stop taking commands once m_AbortRequest is set.
    virtual bool ComputePath() = 0;

    // Checks that the window may be changed, without a lock: throws
    // std::logic_error "tried to define new path but the pathgen is still
    // running" when a computation has been started and not ended.
    void ClaimWindow() const;

    // Makes every running computation stale, asks it to stop
    // (m_AbortRequest) and ends the worker thread. For destructors.
    void WaitForComputationEnd();

    // The planner's part of TakeNextWindow: switches sampling to the window
    // planned ahead when it starts at `joints`; false refuses it.
    virtual bool AdoptNextWindow(float const* /*joints*/) { return false; }

    // Notes what the target of the window's command in `slot` is resolved
    // from, before the planner resolves it. Computation thread.
    void RecordTargetSources(int slot);

    // Set by a planner's SetNextWindowFirstCmd (under the window lock),
    // cleared by its SetFirstCmd: the window is planned ahead.
    bool m_WindowAhead = false;

    int m_CommandCount = 0;
    std::vector<std::shared_ptr<Command>> m_Commands;
    std::vector<int> m_CommandIndices;
    std::vector<int> m_SuccessorIndices;
    bool m_Quiet = true;
    bool m_Debug = false;
    bool m_Optimize = false;
    std::recursive_mutex m_Mutex;
    // Raised by the worker while it waits for m_Mutex, and to stop it.
    std::atomic<bool> m_AbortRequest{false};

private:
    // The published results: the flags below in the low bits, the
    // generation above them. The worker sets a flag only with a
    // compare-exchange that finds its generation current, so a result never
    // outlives the SetPathUnavailable that made it stale.
    static constexpr std::uint64_t AVAILABLE_BIT = 1;
    static constexpr std::uint64_t ERROR_BIT = 2;
    static constexpr std::uint64_t NEXT_READY_BIT = 4;
    static constexpr int GENERATION_SHIFT = 3;
    std::atomic<std::uint64_t> m_Results{0};

public:
    // One bit of the published results, read and written like an atomic
    // flag.
    class ResultFlag {
    public:
        ResultFlag(std::atomic<std::uint64_t>& word, std::uint64_t bit) : m_Word(word), m_Bit(bit) {}
        ResultFlag(ResultFlag const&) = delete;
        ResultFlag& operator=(ResultFlag const&) = delete;

        bool load() const { return (m_Word.load(std::memory_order_acquire) & m_Bit) != 0; }
        operator bool() const { return load(); }
        void store(bool value)
        {
            if (value) {
                m_Word.fetch_or(m_Bit, std::memory_order_acq_rel);
            } else {
                m_Word.fetch_and(~m_Bit, std::memory_order_acq_rel);
            }
        }
        ResultFlag& operator=(bool value)
        {
            store(value);
            return *this;
        }

    private:
        std::atomic<std::uint64_t>& m_Word;
        std::uint64_t const m_Bit;
    };

    std::atomic<bool> m_Computing{false};
    ResultFlag m_PathAvailable{m_Results, AVAILABLE_BIT};
    ResultFlag m_PathError{m_Results, ERROR_BIT};
    // A window planned ahead is ready to be taken (TakeNextWindow).
    ResultFlag m_NextWindowReady{m_Results, NEXT_READY_BIT};

protected:
    // Written by the worker before it raises m_PathError; read through
    // GetErrorText while the flag is set.
    std::string m_ErrorText;

private:
    // What each slot's target was resolved from, and the stamp of those
    // sources before it was; written by the computation (m_Mutex held),
    // read by TakeNextWindow once it has ended.
    struct ResolvedSources {
        Command::TargetSources sources;
        std::uint64_t stamp = 0;
    };
    std::vector<ResolvedSources> m_ResolvedSources;
    // Slots recorded by the last computation.
    int m_ResolvedCount = 0;
    // Whether every target of the window would still resolve as it did.
    bool TargetSourcesUnchanged() const;

    // The worker thread: looks for requests and computes them.
    void Work();
    bool WorkCanCome() const;
    // One computation of the given generation.
    void RunComputation(std::uint64_t generation);
    // Stores a failure of the given generation if it is still current;
    // true when it was stored.
    bool PublishFailure(std::uint64_t generation, std::string const& text);

    std::uint64_t Generation() const { return m_Results.load(std::memory_order_acquire) >> GENERATION_SHIFT; }
    // Sets `set` and clears `clear` in the results if `generation` is still
    // current; true when it was.
    bool ChangeIfCurrent(std::uint64_t generation, std::uint64_t set, std::uint64_t clear);

    // The worker and its requests: the generation is written before the
    // pending flag is raised (release).
    std::atomic<bool> m_WorkPending{false};
    std::atomic<std::uint64_t> m_PendingGeneration{0};
    std::atomic<bool> m_StopWorker{false};
    std::atomic<std::atomic<bool> const*> m_RunState{nullptr};
    Foundation::ConsumerWake m_Wake;
    std::atomic<std::uint64_t> m_WorkerLooks{0};
    std::thread m_Worker;
};

} // namespace Corvane::Programs
