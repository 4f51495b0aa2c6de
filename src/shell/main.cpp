#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/AppApiStartup.h"
#include "shell/ControllerLoopServices.h"
#include "shell/CriCanBridge.h"
#include "shell/CriControllerShell.h"
#include "shell/CriStartup.h"
#include "shell/DiagnosticPrintouts.h"
#include "shell/InstanceLock.h"
#include "shell/KeyboardInput.h"
#include "foundation/ProcessThreads.h"
#include "shell/MainLoop.h"
#include "shell/ProgramElementsStartup.h"
#include "shell/ProjectApps.h"
#include "shell/ProjectManager.h"
#include "shell/ProjectManagerShutdown.h"
#include "shell/RobotMasterCommands.h"
#include "shell/RobotMasterProjectTarget.h"
#include "shell/RobotMasterShutdown.h"
#include "shell/Shutdown.h"
#include "shell/Signals.h"
#include "shell/StaleTemporaries.h"
#include "shell/StartupConfig.h"
#include "apps/AppManager.h"
#include "apps/AppStateRelay.h"
#include "camera/CameraManager.h"
#include "cloud/MqttClient.h"
#include "display/Vuzidoz4EZ.h"
#include "cri/CriLogQueue.h"
#include "cri/CriServer.h"
#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "foundation/Version.h"
#include "modbus/ModbusServer.h"
#include "modbus/ProcessHooks.h"
#include "motion/PlanningPool.h"
#include "robotmaster/PendantMessageQueue.h"
#include "robotmaster/ProgramBrowser.h"
#include "robotmaster/Referencing.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/ProcessState.h"
#include "robotmaster/SystemCounters.h"
#include "robotmaster/UserFrameStore.h"

using namespace Corvane;

namespace {

// The console. Never destroyed: its reading thread lives as long as the
// process, and "exit" ends the process from that thread.
Shell::KeyboardInput& keys =
    *new Shell::KeyboardInput(std::cin, std::cout, [] { Shutdown::ShutdownSoftware(true, &Shell::flagStop); });

void Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// How the process ends once its servers have stopped: the log written out,
// and no static object (the log among them) torn down under a thread that
// still runs (the console's, the signal thread, a program load). A build
// with the address sanitizer looks for leaks first, as it would at exit.
[[noreturn]] void EndProcess(int code)
{
    Log::Flush();
    std::cout.flush();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

// The load of the project's program that start-up begins was refused, or
// the loader reported "Error in loading": the main loop then waits no longer
// for that program before it says the controller is ready.
std::atomic<bool> startupLoadFailed{false};

// Everything after a successful project read: settings, persistent
// variables, the control cycle and the project's programs, the shutdown
// functions.
void StartController(Configuration::StartupConfig const& config, std::shared_ptr<ProjectManager> const& project,
                     Apps::AppManager& apps, Shell::ProjectApps& projectApps, std::shared_ptr<RobotMaster> const& robot,
                     std::shared_ptr<Shutdown::Project> const& projectShutdown,
                     std::shared_ptr<Shell::RobotMasterShutdown> const& robotShutdown, SystemCounters& counters,
                     OperatorMessageRoute const& messages)
{
    robot->SetVelocitySetting(config.GetVelocitySetting());
    if (config.GetDebug()) {
        robot->EnableDebugMode(true);
    }
    if (config.GetIgnoreReferencing() || config.GetSimulate()) {
        robot->SetReferencingMandatory(false);
    }
    Pause(std::chrono::milliseconds(50));
    Log::addInfo("********************* APPS *********************************");
    // The app API first: apps are given its port when they start.
    Shell::StartAppApi(apps, robot, config.GetAppApiAddress(), config.GetAppsUser());
    projectApps.Start(project);

    Pause(std::chrono::milliseconds(500));
    Log::addInfo("********************* PERSISTENT VARIABLES *********************************");
    counters.ReadVariablesFromStorage();

    Shell::Diagnostics::PrintErrorCodes();
    // The console help is not printed here, amid the start-up lines: the
    // main loop says when the controller is ready and how to get it.
    messages.ToDisplayAndClients("Corvane " + Version::GetSoftwareVersion());

    robot->FinishInit();

    Shell::ProjectValues const values = project->GetValues();
    robot->Submit(Commands::ResetProgramOffsets{});
    // The main program's load is under way (Done) or refused: a refusal is
    // told as the start-up's failed load.
    if (!values.robotProgramFile.empty() &&
        robot->Submit(Commands::LoadProgram{.file = values.robotProgramFile}).kind() != CommandResult::Kind::Done) {
        startupLoadFailed.store(true);
    }
    robot->SetOverride(values.overridePercent, "Project");
    robot->Submit(Commands::SetReplayMode{.mode = values.repeat ? Programs::IPO::REPEAT : Programs::IPO::SINGLE});
    if (!values.logicProgramFile.empty()) {
        robot->Submit(Commands::LoadProgram{.file = values.logicProgramFile, .logic = true});
        Pause(std::chrono::milliseconds(500));
        robot->Submit(Commands::StartLogicProgram{});
    }

    Shutdown::Init(projectShutdown, robotShutdown);
    if (robot->IsSimulation()) {
        robot->Submit(Commands::EnableMotors{.on = true});
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Help and version answer before the log starts: no log file is
    // written for them.
    if (Configuration::StartupConfig().AnswerHelpAndVersion(argc, argv)) {
        return 0;
    }
    try {
        std::filesystem::path const root = std::filesystem::current_path();
        // One controller per working directory, before any file or the bus
        // is touched. Held until the process ends.
        static Shell::InstanceLock const instance(root);
        if (!instance.Held()) {
            std::cerr << "Corvane: not started: " << instance.Error() << std::endl;
            return 1;
        }
        // The log lines for the CRI clients, from here on (the CRI server
        // below takes them from this queue).
        static std::shared_ptr<Cri::CriLogQueue> const criLog = std::make_shared<Cri::CriLogQueue>();
        Log::AddSink(criLog);
        // Absolute, so a child process started in another working directory
        // never moves the log files.
        Log::Init(root);
        Log::addInfo("Brenmoor - Corvane");
        Log::addInfo(Version::GetSoftwareVersion());
        Shell::RemoveStaleTemporaries(root);

        Configuration::StartupConfig config;
        config.ReadFromFile(Configuration::StartupConfig::STARTUP_FILE_DEFAULT);
        // Help and version go straight to the console: what was logged
        // before shows first.
        Log::Flush();
        if (!config.ReadFromCommandlineArgs(argc, argv)) {
            // Help, version or "-w": nothing more to do. A start-up file
            // that "-w" could not write is reported in the exit status.
            return config.WriteFailed() ? 1 : 0;
        }
        // The servers and registries of the process. Never destroyed: the
        // control cycle, connections, cameras and apps may use them until the
        // process ends (it ends by _Exit); each is handed to its users here.
        static Apps::AppManager& apps = *new Apps::AppManager;
        apps.Packages().SetUnzipLimits(config.GetPackageLimits());
        static Camera::CameraManager& cameras = *new Camera::CameraManager;
        static Modbus::ModbusServer& modbus = *new Modbus::ModbusServer;
        // The controller's user frames: the robot master's jogging and
        // programs, the CRI requests and the console's teaching share them.
        static UserFrameStore& userFrames = *new UserFrameStore;
        static Cri::CriServer& cri = *new Cri::CriServer([] {
            Cri::CriServer::Settings settings;
            settings.connection.userFrames = std::shared_ptr<UserFrameStore>(&userFrames, [](UserFrameStore*) {});
            settings.logQueue = criLog;
            return settings;
        }());
        static Shell::ProjectApps& projectApps = *new Shell::ProjectApps(apps, &cri);
        // The operator pendant's texts: every operator message and program
        // file name, taken by the pendant and the Modbus register map.
        static PendantMessageQueue& pendantMessages = *new PendantMessageQueue;
        // The controller's operator message route (to the CRI clients once
        // their server starts, and to the pendant's queue), its operation
        // state and its persistent counters in the working directory.
        static OperatorMessageRoute& messages = *new OperatorMessageRoute;
        messages.SetDisplaySink([](std::string const& text) {
            if (text == "Error in loading") {
                startupLoadFailed.store(true);
            }
            pendantMessages.Push(text);
        });
        messages.SetFilenameSink([](std::string const& name) { pendantMessages.SetFilename(name); });
        static ProcessState& processState = *new ProcessState(messages);
        static SystemCounters& counters = *new SystemCounters(root);

        // An orderly shutdown ends the process while the control cycle, the
        // console and the main loop still run: static objects are not torn
        // down under them. Every file is written and synced by then; the log
        // is written out first.
        Shutdown::Process process;
        // Every CRI connection and the listener, and the Modbus server, end
        // and are joined before anything is saved: no request changes what
        // is being written, and no server thread logs while the process ends.
        process.stopServers = [] {
            cri.Shutdown();
            modbus.Stop();
            modbus.Join();
        };
        process.stopAllApps = [] { apps.StopAllApps(); };
        process.writeVariables = [] { counters.WriteVariablesToStorage(SystemCounters::StorageWrite::Shutdown); };
        process.exit = [](int code) { EndProcess(code); };
        Shutdown::SetProcess(process);
        // New work for the main loop ends its idle sleep: a console line, an
        // accepted CRI client.
        static Foundation::ConsumerWake& loopWake = *new Foundation::ConsumerWake;
        keys.SetLineListener([] { loopWake.Kick(); });
        cri.SetClientListener([] { loopWake.Kick(); });
        // Lines typed before this point wait in standard input and are
        // taken in order.
        keys.Start();

        Shell::Diagnostics::PrintPlatformInfo();
        Shell::Diagnostics::PrintAvailableFeatures();
        Shell::Diagnostics::PrintCommandLineArguments(argc, argv);
        config.PrintConfiguration();

        std::shared_ptr<Timer> cycleTimer;
        auto const shutdownSystem = [](bool write) { Shutdown::ShutdownSystem(write); };
        RobotMasterServices services;
        services.rootPath = root;
        // Never destroyed (see above): shared without an owner.
        services.messages = std::shared_ptr<OperatorMessageRoute>(&messages, [](OperatorMessageRoute*) {});
        services.process = std::shared_ptr<ProcessState>(&processState, [](ProcessState*) {});
        services.counters = std::shared_ptr<SystemCounters>(&counters, [](SystemCounters*) {});
        services.userFrames = std::shared_ptr<UserFrameStore>(&userFrames, [](UserFrameStore*) {});
        // Also handed to the hardware protocols: a main board's shutdown request.
        services.shutdownSystem = shutdownSystem;
        services.externalJointVelocity = [](int i, float& v) { return modbus.GetExternalJointVelocity(i, v); };
        services.resetExternalJointVelocities = [] { modbus.ResetExternalJointVelocities(); };
        services.createTimer = [&cycleTimer](std::function<void()> callback) {
            cycleTimer = Timer::Create(std::move(callback));
            return cycleTimer;
        };
        Shell::RouteCriEvents(services, cri);
        Shell::RouteCanBridgeFrames(services, cri);
        services.updateProgramMemory = [](Programs::ProgramMemory& memory) { apps.UpdateProgramMemory(memory); };
        services.programElements = Shell::ComposeProgramElements(apps, cameras);
        services.maxProgramCommands = static_cast<std::size_t>(
            std::min<std::uint64_t>(config.GetMaxProgramCommands(), std::numeric_limits<std::size_t>::max()));
        // The threads the interpreters' planners share a window's work out to.
        services.planningPool = std::make_shared<Motion::PlanningPool>(
            Motion::PlanningPool::WorkersFor(Motion::PlanningPool::ProcessorsAvailable()));
        auto const robot = std::make_shared<RobotMaster>(config.GetSimulate(), services);
        // A program load under way ends first (a client waiting for it is
        // answered); once the arm is at rest and everything is saved, the
        // cycle, the command worker and the planning pool end and are joined
        // before the process does.
        process.endLoads = [weak = std::weak_ptr<RobotMaster>(robot)] {
            if (std::shared_ptr<RobotMaster> const owner = weak.lock()) {
                owner->EndProgramLoads();
            }
        };
        process.endWorkers = [weak = std::weak_ptr<RobotMaster>(robot)] {
            if (std::shared_ptr<RobotMaster> const owner = weak.lock()) {
                owner->StopCycleAndCommands();
            }
        };
        Shutdown::SetProcess(process);
        Shell::RouteCriNotifications(*robot, cri);
        // The app state streams are woken at each state the cycle publishes,
        // by a relay that watches the count when the next one is due (the
        // cycle wakes nobody); it rests while no stream is open.
        apps.SetStateRelay(std::make_shared<Apps::AppStateRelay>([robot, cycleTimer] {
            return Apps::AppStateRelay::Schedule{robot->PublishedStateCount(), robot->PublishedStateTime(),
                                                 std::chrono::nanoseconds(cycleTimer ? cycleTimer->m_Period.load() : 0)};
        }));
        keys.SetCartesianJogQuery([weak = std::weak_ptr<RobotMaster>(robot)] {
            std::shared_ptr<RobotMaster> const owner = weak.lock();
            int const type = owner ? owner->Status().motionMode : RobotMaster::ROBOT_JOINT;
            return type == RobotMaster::ROBOT_CART_BASE || type == RobotMaster::ROBOT_CART_TOOL;
        });
        // The cloud client; its lines for the CRI clients (SetStateChanged)
        // are installed by the CRI server.
        Cloud::MqttClientServices cloudServices;
        cloudServices.cameras = &cameras;
        cloudServices.rootPath = [root] { return root; };
        auto const cloud = std::make_shared<Cloud::MqttClient>(robot, cloudServices);

        userFrames.Open(root / "Data");

        // The project configures the robot master and the cameras (and, once
        // they exist, the Modbus server, the cloud client and the apps).
        auto const project =
            std::make_shared<ProjectManager>(processState, root, "Data/Projects/" + config.GetProjectFile());
        Shell::RobotMasterProjectTarget target(
            *robot, [&project] { return projectApps.List(project->GetValues()); }, cameras);
        // A camera change queues a project save for as long as the project exists.
        cameras.SetSaveRequest([weak = std::weak_ptr<ProjectManager>(project)] {
            std::shared_ptr<ProjectManager> const owner = weak.lock();
            if (owner) {
                owner->QueueUpdateProjectFile();
            }
            return owner != nullptr;
        });
        target.SetModbusServer(&modbus);
        target.SetCloud(cloud);
        int const projectResult = project->ReadProjectFile(target);
        cloud->SetSaveRequest([weak = std::weak_ptr<ProjectManager>(project)] {
            if (std::shared_ptr<ProjectManager> const owner = weak.lock()) {
                owner->QueueUpdateProjectFile();
            }
        });
        // Also after a failed read: a client may still configure cameras.
        cameras.Start();
        // The operator pendant on the robot file's port; the main loop is
        // its only user.
        Display::DisplayServices pendantServices;
        pendantServices.takeMessage = [](std::string* out) { return pendantMessages.Take(out); };
        pendantServices.takeFilename = [](std::string* out) { return pendantMessages.TakeFilename(out); };
        Vuzidoz4EZ pendant(pendantServices);
        Vuzidoz4EZ::jogBias = robot->View()->jogBias;
        pendant.Connect(robot->View()->displayPort, !robot->IsSimulation());
        // The operator's program browser: the pendant's and the console's
        // keys, the PLC's coils and a CRI client's directory changes share
        // its cursor; it shows the selected name on the pendant.
        static ProgramBrowser& browser = *new ProgramBrowser({
            .programs = robot->View()->dataDirectory / "Programs",
            .displayFilename = [](std::string const& name) { messages.DisplayFilename(name); },
        });
        auto const criShell = std::make_shared<Shell::CriControllerShell>(Shell::CriControllerShell::Parts{
            .project = *project,
            .target = target,
            .cloud = cloud,
            .modbus = &modbus,
            .apps = &apps,
            .cameras = &cameras,
            .messages = &messages,
            .enterSeriousFailure =
                [weak = std::weak_ptr<RobotMaster>(robot)](std::string const& reason) {
                    // The robot master publishes its live view with it.
                    if (std::shared_ptr<RobotMaster> const owner = weak.lock()) {
                        owner->EnterSeriousFailure(reason);
                    } else {
                        processState.EnterSeriousFailure(reason);
                    }
                },
            .browser = &browser,
        });
        Shell::StartCriServer(config, cri, robot, criShell, messages);
        Modbus::ProcessHooks modbusHooks;
        modbusHooks.saveProject = [weak = std::weak_ptr<ProjectManager>(project)] {
            auto const manager = weak.lock();
            if (manager) {
                manager->QueueUpdateProjectFile();
            }
            return manager != nullptr;
        };
        modbusHooks.shutdownSystem = shutdownSystem;
        modbusHooks.takeDisplayMessage = [](std::string* out) { return pendantMessages.Take(out); };
        modbusHooks.browser = &browser;
        modbus.Init(robot, std::move(modbusHooks));
        // "0.0.0.0" means every interface, as an empty address does.
        if (config.GetModbusAddress() != Configuration::StartupConfig::ANY_ADDRESS) {
            modbus.SetInterface(config.GetModbusAddress());
        }
        if (project->GetValues().modbusServerEnabled) {
            modbus.Start();
        }

        auto const robotShutdown = std::make_shared<Shell::RobotMasterShutdown>(*robot);
        auto const projectShutdown = std::make_shared<Shell::ProjectManagerShutdown>(*project, target);
        if (projectResult == 0) {
            StartController(config, project, apps, projectApps, robot, projectShutdown, robotShutdown, counters,
                            messages);
        }

        Shell::flagStop.store(false, std::memory_order_release);
        Shell::InstallSignalHandlers();

        Shell::RobotMasterCommands commands(
            *robot,
            {
                .resetJogValues =
                    [&pendant] {
                        keys.ResetJogValues();
                        pendant.ResetJogValues();
                        cri.CallResetJogValues();
                    },
                .queueUpdateProjectFile = [&project] { project->QueueUpdateProjectFile(); },
                .shutdownApplication = [] { Shell::ShutdownApplication(); },
                .shutdownSystem = [] { Shutdown::ShutdownSystem(true); },
                .userFrames = &userFrames,
                .browser = &browser,
            });
        Shell::ControllerLoopServices loopServices({
            .robot = *robot,
            .console = keys,
            .operations = commands,
            .stopFlag = Shell::flagStop,
            .cycleTimer = cycleTimer,
            .updateProjectConfiguration = [&project, &target] { project->UpdateConfiguration(target, false); },
            .pendant = &pendant,
            .cri = &cri,
            .cameras = &cameras,
            .wake = &loopWake,
            .counters = &counters,
            .startupProgramSettled =
                [&project, &robot] {
                    return project->GetValues().robotProgramFile.empty() || robot->Status().main.programCount > 0 ||
                        startupLoadFailed.load();
                },
            .messages = &messages,
        });
        Shell::MainLoop loop(loopServices);
        // Without the privilege the loop runs at the process's own value.
        Foundation::SetThisThreadNice(Shell::MainLoop::NICE);
        int const result = loop.Run();
        // No request is served while the process ends: the servers' threads
        // end first.
        cri.Shutdown();
        modbus.Stop();
        modbus.Join();
        // The robot master outlives main (the servers keep it): neither its
        // cycle nor its command worker may run on while the process ends.
        robot->StopCycleAndCommands();
        Shell::StopAppApi(apps);
        cameras.Stop();
        EndProcess(result);
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::FATAL, "Exception during initialization: %s", std::string(e.what()));
        return -1;
    }
}
