#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "apps/ActionStreamWake.h"
#include "apps/App.h"
#include "apps/AppPackages.h"
#include "apps/AppRegistry.h"
#include "apps/AppResult.h"
#include "apps/AppStateFeed.h"
#include "apps/AppVariableInbox.h"
#include "corvaneapp.grpc.pb.h"
#include "foundation/Configuration.h"
#include "foundation/RobotState.h"
#include "programs/MemoryPosition.h"
#include "programs/StoreContentType.h"

namespace Corvane::Programs {
class ProgramMemory;
}

namespace Corvane::Apps {

class ConnectionGuard;

// The installed apps (an AppRegistry): one folder per app under the apps
// folder (Data/Apps), loaded at start-up, enabled and disabled by clients;
// the package work on them (AppPackages); the app API server (the generated
// service, on gRPC threads) and the program variables apps set, waiting to be
// applied to the program memory by the control cycle.
//
// An app's enabled flag (kept in the project file) is apart from whether its
// processes run: stopping the apps at shutdown leaves them enabled, so the
// project saved afterwards still lists them.
// The action streams are on the callback API (ActionStreamReactor), woken by
// one ActionStreamWake when an app has news for them; so are the state
// streams (StateStreamWriter), whose writes one AppStateFeed for all of them
// starts with each new state on its relay's thread. The other calls are
// synchronous.
class AppManager : public corvaneapp::CorvaneApp::WithCallbackMethod_RecieveActions<
                       corvaneapp::CorvaneApp::WithCallbackMethod_GetRobotStateStream<corvaneapp::CorvaneApp::Service>> {
public:
    // Handed in by the start-up code before the first app is enabled; an
    // empty member is skipped.
    struct Callbacks {
        std::function<void()> appsChanged;                   // the enabled set changed: save the project
        std::function<void(std::string const&)> appEnabled;  // announce the app to clients
        std::function<void(std::string const&)> appDisabled; // withdraw the app from clients
    };
    using AppVisitor = AppRegistry::AppVisitor;
    using InstallSuccess = AppPackages::InstallSuccess;
    using InstallFailure = AppPackages::InstallFailure;
    using BackupSuccess = AppPackages::BackupSuccess;
    using BackupFailure = AppPackages::BackupFailure;

    static constexpr std::string_view APP_CONFIG_FILE_NAME = AppPackages::APP_CONFIG_FILE_NAME;
    static constexpr std::string_view APP_UI_FILE_NAME = AppPackages::APP_UI_FILE_NAME;
    static constexpr std::string_view APP_DATA_DIR = AppPackages::APP_DATA_DIR;
    static constexpr char const* BUSY_MESSAGE = AppPackages::BUSY_MESSAGE;
    // The app API port apps are given while no server listens.
    static constexpr int DEFAULT_API_PORT = 5000;
    // Ports tried from the first one on.
    static constexpr int API_PORT_ATTEMPTS = 10;
    // How long the server waits for running calls when it shuts down.
    static constexpr std::chrono::milliseconds SHUTDOWN_GRACE{2000};
    // The connections the app API takes at once; one more is closed at once.
    static constexpr int MAX_API_CONNECTIONS = 64;

    // The robot state last published; how many states were published so far
    // (without waiting); one program variable (throws
    // Programs::ProgramMemory::VariableNotDefined).
    using UpdateRobotState = std::function<void(DataTypes::RobotState&)>;
    using PublishedStates = AppStateFeed::PublishedCount;
    using GetVariable = std::function<Programs::MemoryPosition(std::string_view const&)>;

    // Apps folder: working directory / "Data" / "Apps".
    AppManager();
    explicit AppManager(std::filesystem::path appsDirectory);
    // Stops serving (the server waits at most SHUTDOWN_GRACE for running
    // calls), waits for a running install or backup, then stops every app.
    ~AppManager() override;
    AppManager(AppManager const&) = delete;
    AppManager& operator=(AppManager const&) = delete;

    std::filesystem::path const& AppsDirectory() const { return m_appsDirectory; }
    void SetCallbacks(Callbacks callbacks);

    // The port the app API server listens on; -1 while there is none. Apps
    // started later are given it.
    int GrpcPort() const { return m_grpcPort->load(); }
    void SetGrpcPort(int port) { m_grpcPort->store(port); }
    // Before LoadApps: how the executables of the apps loaded are run.
    void SetProcessSettings(ProcessSettings settings);
    // Before the server starts: how often the robot state is published (the
    // control cycle's period), for the feed's own relay when none is handed
    // in (SetStateRelay).
    void SetStatePeriod(std::chrono::microseconds period) { m_statePeriod = period; }
    // Before the server starts: the relay that wakes the state streams at
    // each publication (it reads the count and time of the publisher the
    // server is given). Without one the feed has a relay of its own, which
    // knows the period but not the time of publication.
    void SetStateRelay(std::shared_ptr<AppStateRelay> relay) { m_stateRelay = std::move(relay); }
    // The publisher's recent states by number, so a state stream gets every
    // one (see AppStateFeed); before the server starts.
    void SetStateHistory(AppStateFeed::ReadPublication history) { m_stateHistory = std::move(history); }

    // Loads every app of the apps folder; all start disabled.
    void LoadApps();
    void LoadApps(std::vector<std::filesystem::path> const& folders);
    // The direct sub-folders of `folder` holding a description, in the order
    // the file system lists them.
    std::vector<std::filesystem::path> CheckFolderForApps(std::filesystem::path const& folder);
    // Loads and registers the app of one folder; null (with a log line) when
    // the folder holds none that can be used. A name already registered
    // keeps its app.
    std::shared_ptr<App> LoadApp(std::filesystem::path const& folder);
    std::shared_ptr<App> LoadApp(std::shared_ptr<Configuration::Configuration> appNode,
                                 std::filesystem::path const& folder);
    // Drops a disabled app from the registry (its files stay); false for an
    // enabled app.
    bool UnloadApp(std::string const& name);

    // The installed app with exactly this name; empty when there is none.
    std::shared_ptr<App> GetApp(std::string const& name) const;
    bool IsAppEnabled(std::string const& name) const;
    // Registers a built app, replacing one of the same name.
    void InstallApp(std::shared_ptr<App> app);
    void UninstallApp(std::string const& name);

    // Calls fn for every app (every enabled app) in name order with the
    // registry locked: fn must not call the registry.
    void ForEachApp(AppVisitor const& fn) const;
    void ForEachEnabledApp(AppVisitor const& fn) const;
    std::unordered_set<std::shared_ptr<App>> GetEnabledApps(bool enabled) const;

    // Enables a disabled app and starts it (disables an enabled one and
    // stops it), then announces it to clients and asks for a project save:
    // Done; an app already in that state: Unchanged; NotFound.
    AppResult EnableApp(std::string const& name);
    void EnableApps(std::set<std::string> const& names);
    AppResult DisableApp(std::string const& name);
    // Whether the app API serves the app: Done for an enabled app, else
    // NotFound or Disabled.
    AppResult CheckServable(std::string const& name) const;
    // Start enabled apps whose processes do not run / stop apps, without
    // announcement or project save; stopped apps stay enabled.
    void StartApp(std::string const& name);
    void StartAllApps();
    void StopApp(std::string const& name);
    void StopAllApps();
    // On: the named app gets the split screen and every other app loses it
    // (NotFound: none keeps it); off: only the named app loses it.
    AppResult SetSplitScreen(std::string const& name, bool on);
    // The package work (see AppPackages).
    AppPackages& Packages() { return m_packages; }
    AppResult RemoveApp(std::string const& name) { return m_packages.RemoveApp(name); }
    void InstallAppAsync(std::filesystem::path const& package, InstallSuccess success, InstallFailure failure,
                         bool update)
    {
        m_packages.InstallAppAsync(package, std::move(success), std::move(failure), update);
    }
    void BackupAppAsync(std::string const& name, BackupSuccess success, BackupFailure failure)
    {
        m_packages.BackupAppAsync(name, std::move(success), std::move(failure));
    }
    void InstallApp(std::filesystem::path const& package, bool update) { m_packages.InstallApp(package, update); }
    std::filesystem::path BackupApp(std::string const& name) { return m_packages.BackupApp(name); }
    static void MakeBinariesExecutable(std::filesystem::path const& folder)
    {
        AppPackages::MakeBinariesExecutable(folder);
    }

    // Starts the app API server on host:port, or on the first of the next
    // nine ports that can be bound (a port outside 1..65535 is logged and
    // 5000 taken); GrpcPort() tells which, -1 when none could. Called once,
    // before any app is enabled.
    void StartGrpcServer(std::string host, int port, UpdateRobotState updateRobotState,
                         PublishedStates publishedStates, GetVariable getVariable);
    // The same on a port the system picks.
    void StartGrpcServerOnAnyPort(std::string host, UpdateRobotState updateRobotState,
                                  PublishedStates publishedStates, GetVariable getVariable);
    // The same without a listening port: the app API is served to this
    // process only, through the channel returned (null when the server could
    // not start). For tests and fuzzing, which need no socket.
    std::shared_ptr<grpc::Channel> StartInProcessServer(UpdateRobotState updateRobotState,
                                                        PublishedStates publishedStates,
                                                        GetVariable getVariable);
    // Ends the app API: the server waits at most SHUTDOWN_GRACE for running
    // calls. Once only; the destructor calls it too.
    void StopServing();

    // The app API, called by gRPC on its threads.
    grpc::Status GetTCP(grpc::ServerContext* context, corvaneapp::GetTCPRequest const* request,
                        corvaneapp::Matrix44* response) override;
    grpc::Status GetRobotState(grpc::ServerContext* context, corvaneapp::RobotStateRequest const* request,
                               corvaneapp::RobotState* response) override;
    grpc::ServerWriteReactor<corvaneapp::RobotState>* GetRobotStateStream(
        grpc::CallbackServerContext* context, corvaneapp::RobotStateRequest const* request) override;
    // State streams the server still holds.
    int RunningStateStreams() const { return m_stateStreams.load(); }
    grpc::Status GetProgramVariables(grpc::ServerContext* context, corvaneapp::ProgramVariablesRequest const* request,
                                     grpc::ServerWriter<corvaneapp::ProgramVariable>* writer) override;
    grpc::Status SetProgramVariables(grpc::ServerContext* context,
                                     corvaneapp::SetProgramVariablesRequest const* request,
                                     corvaneapp::SetProgramVariablesResponse* response) override;
    grpc::ServerBidiReactor<corvaneapp::AppAction, corvaneapp::Event>* RecieveActions(
        grpc::CallbackServerContext* context) override;

    // What the control cycle applies of the queue at most in one call, so
    // that no client can make a cycle long, and how many names may wait at
    // once, so that no client can grow the queue without end.
    // Each app has a queue of its own, so one app's flood never refuses
    // another's variables; the apps together have INBOX_SLOTS records.
    static constexpr std::size_t MAX_APPLIED_PER_UPDATE = 32;
    static constexpr std::size_t MAX_PENDING_VARIABLES = 4096;
    static constexpr std::size_t INBOX_SLOTS = 2 * MAX_PENDING_VARIABLES;
    // The longest variable name an app may set.
    static constexpr std::size_t MAX_VARIABLE_NAME = AppVariableInbox::MAX_NAME;
    using VariableQueued = AppVariableInbox::PushResult;

    // Queues a variable app set, replacing one of the same name the app
    // queued before and the cycle has not taken yet; applied by a later
    // UpdateProgramMemory. Anything but Queued: nothing queued
    // (AppVariableInbox::Refusal tells the app why).
    VariableQueued SetVariable(corvaneapp::ProgramVariable const& variable, std::string const& app = {});
    // Applies up to MAX_APPLIED_PER_UPDATE queued variables, taking the apps
    // in turn and each app's names in byte order (creating missing ones
    // while the memory lets clients create variables) and takes them off
    // the queue; true when the queue is empty afterwards. On the control
    // cycle (one thread at a time): takes no lock, allocates and frees
    // nothing for variables that exist.
    bool UpdateProgramMemory(Programs::ProgramMemory& memory);
    // A name the program language can refer to: a letter, digit, "#", "_"
    // or "-", then letters, digits, "#", "_", "-" or ".", at most
    // MAX_VARIABLE_NAME characters.
    static bool IsVariableName(std::string_view name);
    // Asked before an app's variable is queued: false when the variable
    // may not be created (the memory holds as many as clients may create).
    // None: no check before the queue (the control cycle still checks).
    void SetVariableCreationCheck(std::function<bool(std::string_view)> mayWrite)
    {
        m_mayWriteVariable = std::move(mayWrite);
    }

private:
    Callbacks CurrentCallbacks() const;
    // An app the API serves: the app, or a CANCELLED status (logged).
    std::shared_ptr<App> CheckApp(std::string const& name, grpc::Status& status) const;
    // Serves the app API on host and port (0: one the system picks).
    bool TryListen(std::string const& host, int port);
    // The state streams' feed, woken by the relay handed in, or one of its own.
    std::unique_ptr<AppStateFeed> MakeStateFeed(UpdateRobotState updateRobotState,
                                                PublishedStates publishedStates) const;
    // The value as the program memory takes it (on the writer's thread).
    static AppVariableInbox::Value ValueOf(corvaneapp::ProgramVariable const& variable);
    // On the control cycle.
    void ApplyVariable(std::string_view name, AppVariableInbox::Value const& value, Programs::ProgramMemory& memory);

    std::filesystem::path const m_appsDirectory;
    std::shared_ptr<std::atomic<int>> const m_grpcPort = std::make_shared<std::atomic<int>>(-1);
    ProcessSettings m_processSettings;

    mutable std::mutex m_callbacksMutex;
    Callbacks m_callbacks;

    // Shared with the apps, which signal through it (and may outlive the
    // manager).
    std::shared_ptr<ActionStreamWake> const m_actionWake = std::make_shared<ActionStreamWake>();
    AppRegistry m_registry;
    // After the registry: its jobs load apps into it.
    AppPackages m_packages;

    UpdateRobotState m_updateRobotState;
    std::chrono::microseconds m_statePeriod = AppStateFeed::DEFAULT_PERIOD;
    AppStateFeed::ReadPublication m_stateHistory;
    std::shared_ptr<AppStateRelay> m_stateRelay;
    // Made with the server, before it serves; stopped with it.
    std::unique_ptr<AppStateFeed> m_stateFeed;
    std::atomic<int> m_stateStreams{0};
    // State streams whose writes start on the relay's thread (StateStreamWriter).
    std::atomic<int> m_directStateStreams{0};
    GetVariable m_getVariable;
    std::mutex m_serverMutex; // guards m_server between start-up and StopServing
    std::unique_ptr<grpc::Server> m_server;
    std::unique_ptr<ConnectionGuard> m_connectionGuard;
    std::atomic<bool> m_serving{true};

    // The variables apps set, waiting for the control cycle.
    AppVariableInbox m_variables{MAX_PENDING_VARIABLES, INBOX_SLOTS, MAX_APPLIED_PER_UPDATE};
    // The cycle's room to build a pose in.
    DataTypes::RobotState m_poseScratch;
    std::function<bool(std::string_view)> m_mayWriteVariable;
};

} // namespace Corvane::Apps
