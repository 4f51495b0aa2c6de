#include "shell/Shutdown.h"

#include <algorithm>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/Log.h"

namespace Corvane::Shutdown {

namespace {

// Never destroyed: a shutdown may still hold them while exit() runs the
// static destructors.
struct Registry {
    std::mutex lock;
    std::weak_ptr<Project> project;
    std::weak_ptr<Robot> robot;
    Process process;
};
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}
std::mutex& orderlyLock()
{
    static auto* m = new std::mutex;
    return *m;
}
std::atomic<bool> s_InProgress{false};

Process CurrentProcess()
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    Process p = r.process;
    if (!p.stopServers) {
        p.stopServers = [] {};
    }
    if (!p.stopAllApps) {
        p.stopAllApps = [] {};
    }
    if (!p.writeVariables) {
        p.writeVariables = [] {};
    }
    if (!p.endLoads) {
        p.endLoads = [] {};
    }
    if (!p.endWorkers) {
        p.endWorkers = [] {};
    }
    if (!p.exit) {
        p.exit = [](int code) { std::exit(code); };
    }
    if (!p.system) {
        p.system = [](char const* command) { return std::system(command); };
    }
    if (!p.sleep) {
        p.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    }
    return p;
}

std::shared_ptr<Robot> LockRobot()
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    return r.robot.lock();
}

std::shared_ptr<Project> LockProject()
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    return r.project.lock();
}

// Holds the process for one orderly shutdown. A second one does not wait:
// it may run on a thread the first one joins.
class Orderly {
public:
    explicit Orderly(std::atomic<bool>* stopFlag = nullptr) : m_Lock(orderlyLock(), std::try_to_lock)
    {
        // In progress before the stop flag: a main loop that sees the flag
        // finds the shutdown in progress.
        if (m_Lock.owns_lock()) {
            s_InProgress.store(true);
        } else {
            Log::addInfo("Shutdown already in progress");
        }
        if (stopFlag != nullptr) {
            stopFlag->store(true);
        }
    }
    ~Orderly()
    {
        if (m_Lock.owns_lock()) {
            s_InProgress.store(false);
        }
    }
    Orderly(Orderly const&) = delete;
    Orderly& operator=(Orderly const&) = delete;

    bool Held() const { return m_Lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> m_Lock;
};

// Simulation keeps the machine on; the process ends all the same.
bool EndIfSimulation(Process const& process)
{
    auto const robot = LockRobot();
    if (robot && robot->IsSimulation()) {
        Log::addWarn("System shutdown prevented due to simulation mode!");
        process.endWorkers();
        process.exit(0);
        return true;
    }
    return false;
}

} // namespace

void Init(std::weak_ptr<Project> projectManager, std::weak_ptr<Robot> robotMaster)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.project = std::move(projectManager);
    r.robot = std::move(robotMaster);
}

void SetProcess(Process process)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.process = std::move(process);
}

std::weak_ptr<Project> GetProjectManager()
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    return r.project;
}

void WriteConfiguration()
{
    auto const robot = LockRobot();
    if (!robot) {
        Log::addError("Shutdown: Could not write configuration, no robot master");
        return;
    }
    auto const project = LockProject();
    if (!project) {
        Log::addError("Shutdown: Could not write configuration, no project manager");
        return;
    }
    project->UpdateConfiguration(true);
}

void ShutdownInternal(bool writeConfiguration, bool stopServers)
{
    Process const process = CurrentProcess();
    // No client request changes the program, the project or the variables
    // from here on, and no connection thread runs on while the process ends.
    if (stopServers) {
        process.endLoads();
        process.stopServers();
    }
    if (auto const robot = LockRobot()) {
        // Both run on the control cycle: each end is waited for, one cycle
        // at a time, for a bounded time. The reset comes only once the arm
        // is at rest, so it never cuts a stop short.
        auto const cycle = std::chrono::milliseconds(std::max(robot->CycleTimeMS(), 1));
        auto const waitWhile = [&](auto const& busy, std::chrono::milliseconds limit, char const* late) {
            auto waited = std::chrono::milliseconds(0);
            while (busy() && waited < limit) {
                process.sleep(cycle);
                waited += cycle;
            }
            if (busy()) {
                Log::addError(late);
            }
        };
        robot->StopProgram(Programs::IPO::SHUTDOWN);
        waitWhile([&] { return robot->IsProgramRunning(); }, STOP_WAIT,
                  "Shutdown: the program did not come to rest in time");
        robot->Reset();
        waitWhile([&] { return robot->IsCommandRunning(); }, RESET_WAIT, "Shutdown: the reset did not finish in time");
    }
    process.stopAllApps();
    process.writeVariables();
    if (writeConfiguration) {
        WriteConfiguration();
    }
}

void ShutdownSoftware(bool writeConfiguration, std::atomic<bool>* stopFlag)
{
    Orderly const orderly(stopFlag);
    if (!orderly.Held()) {
        return;
    }
    Process const process = CurrentProcess();
    Log::addInfo("Software shutdown...");
    ShutdownInternal(writeConfiguration);
    // Nothing runs on into the end of the process: no load logs or builds
    // programs after the log is written out.
    process.endWorkers();
    Log::addInfo("Shutdown complete");
    process.exit(0);
}

void ShutdownSystem(bool writeConfiguration)
{
    Orderly const orderly;
    if (!orderly.Held()) {
        return;
    }
    Process const process = CurrentProcess();
    Log::addInfo("Shutting down the system...");
    ShutdownInternal(writeConfiguration);
    if (!EndIfSimulation(process)) {
        // Nothing here powers the machine off; the controller goes down.
        process.endWorkers();
        process.exit(0);
    }
}

void RestartSystem(bool writeConfiguration)
{
    Orderly const orderly;
    if (!orderly.Held()) {
        return;
    }
    Process const process = CurrentProcess();
    Log::addInfo("Rebooting the system...");
    ShutdownInternal(writeConfiguration, false);
    if (EndIfSimulation(process)) {
        return;
    }
    if (process.system("systemctl reboot") < 0) {
        Log::addError("Could not execute reboot");
    }
}

bool InProgress() { return s_InProgress.load(); }

void WaitWhileInProgress() { std::lock_guard const wait(orderlyLock()); }

} // namespace Corvane::Shutdown
