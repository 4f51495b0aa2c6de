#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "motion/IPO.h"

namespace Corvane {

namespace Hardware {
class HardwareProtocol;
}

// Referencing with a program: runs the configured referencing program in
// the main interpreter (typically a move to a safe place), then references
// all joints again, and finally puts back the main program and replay mode
// it found. Started by a client (Start) or at the end of a reference-all
// requested with program (StartWhileReferencing); every later transition
// happens in Run, which the control cycle asks for once per cycle while
// IsRunning (RequestRun) and the thread that serves the cycle's hand-overs
// makes (Serve).
//
// The robot master is reached only through Host. Time comes from the
// injected clock. m_Mutex serialises Start, StartWhileReferencing, Run and
// Abort; the host's operations are called with it held.
class ReferencingWithProgram {
public:
    enum class State : int {
        NotStarted = 0,
        WaitReferencingDone = 1,
        WaitReferenced = 2,
        ResetLag = 3,
        Start = 4,
        RunProgram = 5,
        ReferenceAll = 6,
        Error = 7,
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using StopReason = Programs::IPO::StopReason;
    using ReplayMode = Programs::IPO::ReplayMode;

    // Motors that dropped out with a lag error (MotorNotEnabled together
    // with PositionLag): a reset repairs them.
    static constexpr std::uint32_t LAG_ERROR = 0x14;

    // What the referencing needs of the robot master.
    class Host {
    public:
        virtual ~Host() = default;

        // Hardware: the error words of the robot and external axes ORed
        // (CombinedErrorCode below), the motors, referencing.
        virtual std::uint32_t CombinedErrorCode() = 0;
        virtual bool AreMotorsEnabled() = 0;
        virtual bool IsReferencing() = 0;
        virtual bool IsReferenced() = 0;
        // The error text of the published robot state.
        virtual std::string PublishedErrorText() = 0;

        // Robot master operations.
        virtual void Reset() = 0;
        virtual void EnableMotors(bool on) = 0;
        virtual void ReferenceAllJoints(bool withProgram) = 0;
        // Stops the main program with the reason, then loads and starts the
        // file on a worker thread. done is called on that thread once the
        // load and the start attempt are over: started tells whether the
        // program was loaded under that name and its start was accepted.
        virtual void LoadProgramAndStartAsync(std::string const& file, StopReason reason,
                                              std::function<void(bool started)> done) = 0;

        // The main interpreter.
        virtual bool MainRunning() = 0;
        virtual ReplayMode MainReplayMode() = 0;
        virtual void SetMainReplayMode(ReplayMode mode) = 0;
        virtual StopReason MainLastStopReason() = 0;
        virtual bool MainProgramLoaded() = 0;
        virtual std::string MainProgramFile() = 0;
        virtual void StopMain(StopReason reason) = 0;
        virtual void DeleteMainPrograms() = 0;
        // Loads the file without starting it.
        virtual void LoadMainProgramAsync(std::string const& file) = 0;

        // The direct-move interpreter.
        virtual bool MoveToRunning() = 0;
        virtual void StopMoveTo(StopReason reason) = 0;

        // "ErrorMsg " + text to every CRI client.
        virtual void SendErrorMessage(std::string const& text) = 0;
    };

    explicit ReferencingWithProgram(Host& host, Clock clock = &std::chrono::steady_clock::now);
    ReferencingWithProgram(ReferencingWithProgram const&) = delete;
    ReferencingWithProgram& operator=(ReferencingWithProgram const&) = delete;

    // For a robot that is referenced; refused (log and error message, no
    // change) while running, while referencing, when not referenced,
    // without a program or with any axis error. The reason of a refusal;
    // none when it started.
    std::optional<std::string> Start();
    // At the end of a reference-all with program: waits for referencing to
    // end first; a lag error (LAG_ERROR) is accepted and repaired later.
    void StartWhileReferencing();
    // One step of the referencing: its transitions, the host's operations,
    // its log lines. Not on the control cycle (it locks, logs and starts
    // loads): the cycle asks for it with RequestRun.
    void Run();
    // On the control cycle, without a lock or an allocation: asks for a
    // start at the end of a reference-all (StartWhileReferencing), or for
    // the next step (Run), which Serve then makes on the thread that serves
    // the cycle's hand-overs.
    void RequestStartWhileReferencing();
    void RequestRun();
    // Off the cycle: a start asked for, then a step asked for, since the
    // last call.
    void Serve();
    // The next Run fails with "aborted".
    void Abort();
    bool IsRunning() const;

    bool AreMotorsEnabled();
    std::uint32_t GetCombinedErrorCode();
    State GetState() const;
    static std::string StateToString(State state);

    // The error words of every robot and external axis of the protocol
    // ORed; tool and platform axes do not count.
    static std::uint32_t CombinedErrorCode(Hardware::HardwareProtocol& protocol);

    // File name of the referencing program; written by the robot master's
    // configuration.
    void SetProgram(std::string const& program);
    std::string GetProgram() const;

    std::chrono::steady_clock::duration m_MotorTimeout = std::chrono::seconds(5);
    std::chrono::steady_clock::duration m_MotorCheckDelay = std::chrono::milliseconds(2500);
    std::chrono::steady_clock::duration m_ReferenceAllDelay = std::chrono::milliseconds(500);

private:
    // Outcome of the asynchronous load-and-start of the referencing program.
    enum class LoadOutcome : int { Pending, Started, NotStarted };

    void SetState(State state);
    void EnterWaitReferencingDone();
    void EnterWaitReferenced();
    void EnterStart();
    void EnterResetLag();
    void EnterRunProgram();
    void EnterReferenceAll();
    void EnterError();
    void EnterNotStarted();

    void RunStep();
    void RunWaitReferenced();
    void RunResetLag();
    void RunProgramStep();
    void RunReferenceAll();

    // Log, error message to the clients, then the Error state.
    void Fail(std::string const& text);
    void Report(std::string const& text);
    std::string Refuse(std::string const& text);
    void LogStarting();
    std::chrono::steady_clock::duration Elapsed() const;

    Host& m_Host;
    Clock m_Clock;
    std::string m_Program;
    mutable std::mutex m_ProgramMutex;
    std::string m_SavedProgram;
    ReplayMode m_SavedReplayMode = Programs::IPO::SINGLE;
    std::atomic<State> m_CurrentState{State::NotStarted};
    std::mutex m_Mutex;
    std::atomic<bool> m_Abort{false};
    // Asked for by the control cycle, taken by Serve.
    std::atomic<bool> m_StartRequested{false};
    std::atomic<bool> m_RunRequested{false};
    std::chrono::steady_clock::time_point m_StateEntered{};
    // The load-and-start of the current RunProgram state (its worker writes
    // it) and whether the interpreter was seen running the referencing
    // program. Until one of the two, the interpreter may still hold the
    // previous program or be loading, and its "not running" is no result.
    std::shared_ptr<std::atomic<LoadOutcome>> m_Load;
    bool m_SeenRunning = false;
};

} // namespace Corvane
