#pragma once

#include <array>
#include <chrono>
#include <string>

#include "shell/MainCommandCode.h"
#include "shell/MainCommandOperations.h"
#include "foundation/RobotState.h"

namespace Corvane::Shell {

// What one main-loop pass uses of the process: the stop flag, the pendant
// display, the robot master's published state, the CRI clients, the
// operation state, the hardware protocol, the three command sources and the
// periodic work. The start-up code binds it to the real objects; tests
// record the calls.
class MainLoopServices {
public:
    using JogValues = std::array<float, 9>;

    virtual ~MainLoopServices() = default;

    virtual bool StopRequested() = 0;
    // Waits while an orderly shutdown runs (it ends the process).
    virtual void WaitForOrderlyShutdown() = 0;

    // Serves what the control cycle handed over without waking a thread
    // (its log lines, position lines, a submitted hardware command): wakes
    // the threads that take them. Once a pass, in every mode.
    virtual void ServeCycleHandOvers() = 0;

    // Pendant display: show the error text and exchange one packet; show
    // the state.
    virtual void UpdateDisplay(std::string const& errorText) = 0;
    virtual void SetDisplayValues(DataTypes::RobotState const& state) = 0;

    // Copies the published robot state under the state lock.
    virtual void CopyRobotState(DataTypes::RobotState& state) = 0;

    // CRI clients: hand them the state and let them publish; send queued
    // operator messages; send new log entries.
    virtual void PublishToClients(DataTypes::RobotState const& state) = 0;
    virtual void SendServerMessages() = 0;
    virtual void PublishLogMessages() = 0;
    virtual bool IsCriClientActive() = 0;
    // Some CRI connection is listed (active or not).
    virtual bool AnyCriClientConnected() = 0;
    // An operator pendant answered on its port.
    virtual bool PendantConnected() = 0;
    // The main or the logic program runs.
    virtual bool ProgramRunning() = 0;

    // Operation state: 0 normal, 1 serious failure, 2 CAN bridge.
    virtual int OperationMode() = 0;
    virtual std::string SeriousFailReason() = 0;
    virtual void DisplayAndServerSetMessage(std::string const& text) = 0;

    // The hardware protocol's bus connection.
    virtual bool GetConnectionStatus() = 0;
    // The work that start-up began has ended, so a program start typed now
    // is taken: no hardware command runs or waits, the main program is not
    // loading, and in simulation the motors that start-up enables are
    // enabled (`state` as the pass copied it).
    virtual bool StartupSettled(DataTypes::RobotState const& state) = 0;
    virtual void Connect() = 0;
    virtual bool IsSimulation() = 0;

    // Jog values of the console and the display; the active CRI client's
    // (false when no client is active); the robot master's.
    virtual JogValues ConsoleJogValues() = 0;
    virtual JogValues DisplayJogValues() = 0;
    virtual bool GetCriJogValues(JogValues& values) = 0;
    virtual void SetJogValues(JogValues const& values) = 0;

    // The pending command of each source, cleared (code 0: none).
    virtual MainCommandCode TakeDisplayCommand() = 0;
    virtual MainCommandCode TakeConsoleCommand() = 0;
    virtual MainCommandCode TakeCriCommand() = 0;
    virtual MainCommandOperations& Operations() = 0;

    // The project's debounced save (the robot file is saved as each change is made).
    virtual void UpdateConfiguration() = 0;
    virtual void LogStatusLine(DataTypes::RobotState const& state) = 0;
    // Cycle statistics and hardware status.
    virtual void PrintStatistics(DataTypes::RobotState const& state) = 0;
    virtual void WriteVariablesToStorage() = 0;

    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Sleeps for `longest` or until new work for the loop arrives (a
    // console line, an accepted CRI client), whichever comes first.
    virtual void WaitForWork(std::chrono::milliseconds longest) = 0;
    // The steady clock.
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

} // namespace Corvane::Shell
