#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "motion/IPO.h"

// The orderly ways to end the controller: stop the robot program, reset the
// robot, stop the apps, save the persistent counters and the project, then
// end the process with exit code 0 (or reboot the machine). Every part of
// the system that asks for a shutdown calls these functions; they run on the
// caller's thread.
//
// Orderly shutdowns are serialised: while one runs, a second request
// returns at once (the first ends the process). It may come from a thread
// the first one joins (a CRI connection, the Modbus server), which must not
// wait for it. main waits with WaitWhileInProgress() before it returns, so
// the process is never torn down by main while the project and counters are
// being saved.
namespace Corvane::Shutdown {

// What a shutdown needs of the robot master.
class Robot {
public:
    virtual ~Robot() = default;
    virtual void StopProgram(Programs::IPO::StopReason reason) = 0;
    virtual void Reset() = 0;
    // The control-cycle time in milliseconds.
    virtual int CycleTimeMS() const = 0;
    virtual bool IsSimulation() const = 0;
    // A hardware command (the Reset asked for) is queued or running on the
    // control cycle.
    virtual bool IsCommandRunning() const { return false; }
    // The program still runs: a stop asked for brings the arm to rest along
    // its path over several cycles, and the program ends when it is there.
    virtual bool IsProgramRunning() const { return false; }
};

// How long a shutdown waits for the program it stopped to come to rest.
inline constexpr std::chrono::milliseconds STOP_WAIT{5000};
// How long a shutdown waits for the Reset it queued to finish.
inline constexpr std::chrono::milliseconds RESET_WAIT{3000};

// What a shutdown needs of the project manager.
class Project {
public:
    virtual ~Project() = default;
    // Saves the project file; forced: at once, if a change is pending.
    virtual void UpdateConfiguration(bool force) = 0;
};

// The process around the shutdown. Empty members keep their defaults:
// stopServers does nothing (main installs the stop and join of the CRI and
// Modbus servers, so no request is served and no connection thread runs
// while the process ends), stopAllApps does nothing (no app manager yet),
// writeVariables does
// nothing (main installs the write of the persistent counters), endLoads
// does nothing (main installs the end of the robot master's program loads:
// a load under way fails at its next command, so a client waiting for it is
// answered and its connection ends at once; later loads are refused),
// endWorkers
// does nothing (main installs the end of the control cycle and of the robot
// master's workers: its command worker, program loads and planning pool,
// each joined, so no worker runs on while the process ends), exit is
// std::exit, system is std::system, sleep is std::this_thread::sleep_for.
struct Process {
    std::function<void()> stopServers;
    std::function<void()> stopAllApps;
    std::function<void()> writeVariables;
    std::function<void()> endLoads;
    std::function<void()> endWorkers;
    std::function<void(int)> exit;
    std::function<int(char const*)> system;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Stores the references to the project manager and the robot master
// (replacing earlier ones).
void Init(std::weak_ptr<Project> projectManager, std::weak_ptr<Robot> robotMaster);
// Replaces the process functions (empty members: the defaults).
void SetProcess(Process process);

std::weak_ptr<Project> GetProjectManager();

// Forced save of the project file.
void WriteConfiguration();
// The common steps of every orderly shutdown: the program loads ended and
// the servers stopped and joined (both only with stopServers), the program
// stopped along its path on its ramp (as an operator's Stop) and waited for
// until the arm is at rest, the robot reset, the apps stopped, the
// persistent counters and (when asked) the project written. A reboot keeps
// the loads and the servers (stopServers false): the controller runs on
// when the reboot command fails.
void ShutdownInternal(bool writeConfiguration, bool stopServers = true);
// The common steps, the workers ended, then exit(0). stopFlag, when given,
// is set once this shutdown holds the process, so a main loop that sees it
// knows a shutdown is in progress.
void ShutdownSoftware(bool writeConfiguration, std::atomic<bool>* stopFlag = nullptr);
// The common steps, the workers ended, then the end of the controller:
// exit(0) (in simulation after a warning that the machine stays on).
void ShutdownSystem(bool writeConfiguration);
// The common steps, then a reboot of the machine ("systemctl reboot"); in
// simulation the workers ended and exit(0) instead. Returns when the reboot command was given.
void RestartSystem(bool writeConfiguration);

// True from the start of an orderly shutdown until it returns (it does only
// for a reboot or when the exit function returns).
bool InProgress();
// Waits until no orderly shutdown is in progress.
void WaitWhileInProgress();

} // namespace Corvane::Shutdown
