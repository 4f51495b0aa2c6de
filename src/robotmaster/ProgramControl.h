#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "motion/IPO.h"
#include "motion/IpoResult.h"
#include "robotmaster/CommandResult.h"
#include "robotmaster/CycleAccess.h"
#include "robotmaster/ProgramLoads.h"

namespace Corvane {

class MotionSource;
class StartHold;

// The main and the logic program as clients, the PLC and the robot master's
// own cycle drive them: start (with its refusals and the held first step),
// pause, stop, load, unload, the main program's settings, offsets and
// teach-in commands, and the pause the cycle notices of a program that
// paused itself.
//
// The loads reach it as their host: a program they loaded is started and
// stopped here, with a client's refusals.
//
// Threads: any. A start runs on the control cycle between two of its steps
// (Parts::cycle); CheckRunStateChanged is the cycle's step (no lock, no
// allocation, no wake). A pause asked for here is told to that step through
// an atomic flag.
class ProgramControl final : public ProgramLoads::Host {
public:
    using StopReason = Programs::IPO::StopReason;
    using Answer = std::function<void(CommandResult const&)>;

    // What a start is refused for, as the robot master sees it now.
    struct StartChecks {
        bool brakeApplied = false;
        bool referencing = false;
        // A hardware command that changes the set-points runs or waits.
        bool commandRunning = false;
        bool enabled = true;
        bool referenced = true;
        // The error text published last (for the log line of "not enabled").
        std::string errorText;
    };

    // What only the robot master knows or does.
    class Host {
    public:
        virtual StartChecks CheckStart() = 0;
        virtual void ToDisplayAndClients(std::string_view text) = 0;
        // The joint velocities: reset, kept for a pause of the running
        // program and given back to the program resumed.
        virtual void ResetVelocities() = 0;
        virtual void StoreProgramVelocities() = 0;
        virtual void RestoreProgramVelocities() = 0;

    protected:
        ~Host() = default;
    };

    // The three interpreters, as the loads take them.
    using Interpreters = ProgramLoads::Interpreters;

    struct Parts {
        Interpreters interpreters;
        ProgramLoads& loads;
        StartHold& startHold;
        MotionSource& motionSource;
        CycleAccess& cycle;
    };

    ProgramControl(Parts parts, Host& host);
    ProgramControl(ProgramControl const&) = delete;
    ProgramControl& operator=(ProgramControl const&) = delete;

    // --- The main program's run state -------------------------------------------------
    // Starts or resumes the main program; `answer` (none: no one) is called
    // with the result before the started program takes its first step.
    CommandResult StartProgram(Answer const& answer = {});
    void PauseProgram(StopReason reason);
    void StopProgram(StopReason reason);
    // Stops a direct move under way along its path.
    void StopDirectMove();
    // The cycle's step: a running program that paused itself (not through
    // PauseProgram) is paused as PauseProgram(PROGRAM) does.
    void CheckRunStateChanged();

    // --- Loads -------------------------------------------------------------------------
    Motion::IpoResult LoadProgram(std::string const& file);
    Motion::IpoResult LoadLogicProgram(std::string const& file);
    // The load's code (0: loaded); the main program is started when loaded.
    int LoadProgramAndStart(std::string const& file);
    int LoadLogicProgramAndStart(std::string const& file);
    // On a worker, after stopping the program for reason; done (when set)
    // gets whether the main program's start was accepted.
    void LoadProgramAndStartAsync(std::string const& file, StopReason reason,
                                  std::function<void(bool started)> done = {});
    void LoadLogicProgramAndStartAsync(std::string const& file, StopReason reason);
    // Unloads the main program; refused while the robot moves.
    Motion::IpoResult DeleteProgram();
    Motion::IpoResult DeleteLogicProgram();

    // --- The logic program ---------------------------------------------------------------
    // Started by the cycle between two of its steps, repeating.
    void StartLogicProgram() override;
    void StopLogicProgram(StopReason reason) override;

    // --- The main program's settings and offsets -------------------------------------------
    void SetReplayMode(Programs::IPO::ReplayMode mode);
    void SetMainStopOnError(bool stop);
    // Both interpreters' user offsets.
    void ResetProgramOffsets();
    void ResetMainProgramOffset();
    void SetMainProgramOffset(std::array<float, 9> const& joint, std::array<float, 6> const& cart);
    Motion::IpoResult StartMainProgramAt(std::string const& name, int command);

    // --- Teach-in: commands appended to the main program -----------------------------------
    void AddCommandJoint(int number, int jointCount, std::array<float, 9> const& joints, float velocity);
    void AddCommandLinear(int number, float x, float y, float z, float a, float b, float c, float e1, float e2,
                          float e3, float velocity, std::string const& userFrame);
    void AddCommandGripper(int number, std::array<float, 3> const& values);
    void AddCommandWait(int number, long milliseconds);
    void AddCommandDIO(int number, int channel, bool on);
    void AddCommandRelativeJoint(int number, int jointCount, std::array<float, 9> const& deltas, float velocity);
    void AddCommandRelativeTool(int number, float x, float y, float z, float velocity);

    // --- The main program, live ---------------------------------------------------------------
    Programs::IPO::RunState MainRunState() const;
    Programs::IPO::ReplayMode MainReplayMode() const;
    StopReason MainLastStopReason() const;
    bool MainStopsOnError() const;
    std::string MainProgramFile();
    int MainActiveProgramCommandCount();

    // The run state CheckRunStateChanged saw last (for the tests, which set
    // up a program that paused itself).
    std::atomic<Programs::IPO::RunState>& LastMainRunState() { return m_LastMainRunState; }

private:
    // The loads' start and stop of the main program: as a client's.
    bool StartMainProgram() override;
    void StopMainProgram(StopReason reason) override;
    // Runs action on the cycle.
    template <typename Action> bool RunOnCycle(char const* name, Action& action);

    Programs::IPO& m_Main;
    Programs::IPO& m_Logic;
    Programs::IPO& m_MoveTo;
    ProgramLoads& m_Loads;
    StartHold& m_StartHold;
    MotionSource& m_MotionSource;
    CycleAccess& m_Cycle;
    Host& m_Host;
    // The main program's run state as the cycle saw it last.
    std::atomic<Programs::IPO::RunState> m_LastMainRunState{Programs::IPO::STOPPED};
    // A pause of the running program asked for through PauseProgram, which
    // did its part: the cycle does not take the program's coming to rest for
    // a pause of its own, also when it saw the program still running after
    // the request and noted that.
    std::atomic<bool> m_PauseAskedFor{false};
};

} // namespace Corvane
