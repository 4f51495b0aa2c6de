#pragma once

#include <string>
#include <vector>

#include "robotmaster/PLCInterfaceTrigger.h"

namespace Corvane {

// The PLC interface of the control cycle: status outputs for the PLC,
// command inputs acting on their rising edges, and the PLC triggers that
// start programs. The robot master is reached through Host; everything runs
// on the control-cycle thread.
class PLCInterface {
public:
    // The project's channels (0-based; outside 0..63 unused).
    struct Channels {
        bool active = false;
        int enable = -1;
        int play = -1;
        int pause = -1;
        int reference = -1;
        int shutdown = -1;
        int altStart = -1;
        int altStop = -1;
        int noFault = -1;
        int fault = -1;
        int programRunning = -1;
        int programNotRunning = -1;
        int robotIsReferenced = -1;
    };

    // What the status outputs show.
    struct Status {
        std::string const* errorText = nullptr;
        bool eStopMonitored = false;
        bool eStopInputHigh = false;
        bool simulation = false;
        bool programRunning = false;
        bool referenced = false;
    };

    class Host {
    public:
        virtual ~Host() = default;
        virtual bool MainRunning() = 0;
        // 0 paused, 1 stopped, 2 running.
        virtual int MainRunState() = 0;
        virtual bool MotorsEnabled() = 0;
        virtual bool IsReferenced() = 0;
        virtual bool ReferencingMandatory() = 0;
        virtual bool RefAllActive() = 0;

        // The main program into its error state (reason PLC, no output
        // reset, no text), then the velocities reset.
        virtual void ProgramErrorState() = 0;
        virtual void Reset() = 0;
        virtual void EnableMotors(bool on) = 0;
        virtual void StartProgram() = 0;
        // Reason PLC.
        virtual void StopProgram() = 0;
        virtual void PauseProgram() = 0;
        virtual void ReferenceAllJoints(bool withProgram) = 0;
        virtual void ShutdownSystem() = 0;
        virtual void LoadProgramAndStartAsync(std::string const& file) = 0;
        // A text for every CRI client.
        virtual void ServerMessage(std::string const& text) = 0;
    };

    enum Input : int { Enable, Play, Pause, Reference, Shutdown, AltStart, AltStop, INPUT_COUNT };

    explicit PLCInterface(Host& host);

    // Status outputs (only when the interface is active).
    static void WriteStatusOutputs(Channels const& channels, Status const& status, bool (&outputs)[64]);
    // Command inputs: only when the interface is active and the hardware
    // has been connected for two cycles; an emergency stop refuses every
    // input but Shutdown (the edge is consumed).
    void ProcessInputs(Channels const& channels, bool const (&inputs)[64], bool eStopDetected, int connectedCycles);
    // The first count triggers (every cycle, active interface or not).
    void ScanTriggers(std::vector<PLCTrigger::PLCInterfaceTrigger>& triggers, int count, bool const (&inputs)[64],
                      bool const (&signals)[100]);

private:
    void Act(Input input);
    void ResetAndEnable(char const* log, char const* message);
    void Say(char const* log, char const* message);

    Host& m_Host;
    // Last levels, all high at start: an input already high does not act
    // until it has been low once.
    bool m_LastLevel[INPUT_COUNT] = {true, true, true, true, true, true, true};
};

} // namespace Corvane
