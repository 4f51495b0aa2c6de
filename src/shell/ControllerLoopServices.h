#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "shell/MainLoopServices.h"
#include "foundation/ConsumerWake.h"
#include "foundation/Timer.h"
#include "robotmaster/RobotStatus.h"

namespace Corvane {
namespace Cri {
class CriServer;
}
class OperatorMessageRoute;
class RobotMasterControl;
class SystemCounters;
class Vuzidoz4EZ;
} // namespace Corvane

namespace Corvane::Camera {
class CameraManager;
}

namespace Corvane::Shell {

class KeyboardInput;

// The main loop's services in the running controller: the robot master's
// published state, bus connection and jog input, the console as command
// and jog source, the process-wide operation state and the periodic
// printouts, the operator pendant and the CRI clients.
class ControllerLoopServices : public MainLoopServices {
public:
    struct Parts {
        RobotMasterControl& robot;
        KeyboardInput& console;
        MainCommandOperations& operations;
        std::atomic<bool>& stopFlag;
        // The control-cycle timer (its statistics); may be null.
        std::shared_ptr<Timer> cycleTimer;
        // The project's debounced save (not forced); empty: nothing to save.
        std::function<void()> updateProjectConfiguration;
        // The operator pendant; null: no pendant (shows nothing, sends
        // nothing).
        Vuzidoz4EZ* pendant = nullptr;
        // The CRI clients; null: none.
        Cri::CriServer* cri = nullptr;
        // The cameras of the status line; null: none.
        Camera::CameraManager* cameras = nullptr;
        // Kicked when new work for the loop arrives (a console line, an
        // accepted CRI client): ends WaitForWork. Null: WaitForWork sleeps
        // its whole time.
        Foundation::ConsumerWake* wake = nullptr;
        // The persistent counters the main loop stores periodically; null:
        // nothing is stored.
        SystemCounters* counters = nullptr;
        // True once the program that start-up loads has loaded, or its load
        // was refused or failed; empty: start-up loads none.
        std::function<bool()> startupProgramSettled;
        // Where the loop's operator messages go; null: they are dropped.
        OperatorMessageRoute* messages = nullptr;
    };

    explicit ControllerLoopServices(Parts parts);

    bool StopRequested() override;
    void WaitForOrderlyShutdown() override;
    void UpdateDisplay(std::string const& errorText) override;
    void SetDisplayValues(DataTypes::RobotState const& state) override;
    void CopyRobotState(DataTypes::RobotState& state) override;
    void PublishToClients(DataTypes::RobotState const& state) override;
    void SendServerMessages() override;
    void PublishLogMessages() override;
    void ServeCycleHandOvers() override;
    bool IsCriClientActive() override;
    bool AnyCriClientConnected() override;
    bool PendantConnected() override;
    bool ProgramRunning() override;
    int OperationMode() override;
    std::string SeriousFailReason() override;
    void DisplayAndServerSetMessage(std::string const& text) override;
    bool GetConnectionStatus() override;
    bool StartupSettled(DataTypes::RobotState const& state) override;
    void Connect() override;
    bool IsSimulation() override;
    JogValues ConsoleJogValues() override;
    JogValues DisplayJogValues() override;
    bool GetCriJogValues(JogValues& values) override;
    void SetJogValues(JogValues const& values) override;
    MainCommandCode TakeDisplayCommand() override;
    MainCommandCode TakeConsoleCommand() override;
    MainCommandCode TakeCriCommand() override;
    MainCommandOperations& Operations() override;
    void UpdateConfiguration() override;
    void LogStatusLine(DataTypes::RobotState const& state) override;
    void PrintStatistics(DataTypes::RobotState const& state) override;
    void WriteVariablesToStorage() override;
    void Sleep(std::chrono::milliseconds duration) override;
    void WaitForWork(std::chrono::milliseconds longest) override;
    std::chrono::steady_clock::time_point Now() override;

private:
    Parts m_Parts;
    // The status published with the state CopyRobotState copied last.
    RobotStatus m_Status;
};

} // namespace Corvane::Shell
