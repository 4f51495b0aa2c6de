#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "apps/ProcessSettings.h"
#include "apps/RestartBackoff.h"
#include "apps/UIElement.h"
#include "corvaneapp.pb.h"
#include "foundation/Configuration.h"
#include "foundation/LogLevel.h"
#include "foundation/Popen.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace Corvane::Apps {

// An installed plug-in app: its description (name, folder, executables,
// the functions robot programs may call), whether it is enabled, its
// function calls in flight and the events waiting for its connections.
//
// A function declaration is a corvaneapp::AppFunction whose parameters carry
// the zero of their declared type, so the set value case records the type.
class App {
public:
    using ValueCase = corvaneapp::AppFunction_Parameter::ValueCase;
    using Functions = std::vector<std::unique_ptr<corvaneapp::AppFunction const>>;

    static constexpr std::string_view CONFIG_FILE_NAME = "cvapp.xml";
    static constexpr std::array<std::string_view, 3> INVALID_PARAM_NAMES{"name", "app", "Nr"};

    // One call in flight: the caller owns the call object, the app only
    // watches it; done(true) when the app reports it done, done(false) when
    // it is aborted.
    struct RunningAppFunction {
        std::weak_ptr<corvaneapp::AppFunction const> call;
        std::function<void(bool)> done;
    };
    // One executable: its current or last child, when it may be restarted,
    // the unfinished output lines of its pipes. Touched by the monitor
    // thread only, except the running flag.
    struct Process {
        std::filesystem::path path;
        subprocess::Popen popen;
        RestartBackoff backoff;
        std::string stdoutRest;
        std::string stderrRest;
        std::atomic<bool> running{false};
    };
    // An unfinished output line longer than this is logged as it is.
    static constexpr std::size_t MAX_PARTIAL_LINE = 64 * 1024;
    // Per UI element name, the change time of the state a connection knows
    // (sent to it or received from it).
    using SentTimes = std::map<std::string, std::chrono::steady_clock::time_point>;
    // The app's "ui.xml": no document, or one carrying its load error, means
    // the app has no usable UI.
    struct UiXmlState {
        std::shared_ptr<tinyxml2::XMLDocument> document;
        std::filesystem::path filePath;
    };
    // An event waiting for the app's connections, with those that have
    // already written it.
    struct EventCounter {
        std::set<void const*> sentTo;
        corvaneapp::Event event;
    };

    // The app declares no function of that name.
    class FunctionNotDefined : public std::invalid_argument {
    public:
        FunctionNotDefined(std::string const& function, App const& app);
        std::string m_functionName;
    };
    // A parameter cannot have this name (INVALID_PARAM_NAMES).
    class ParameterInvalidName : public std::invalid_argument {
    public:
        explicit ParameterInvalidName(std::string const& parameter);
        std::string m_parameterName;
    };
    // A declared parameter has no value.
    class ParameterMissing : public std::invalid_argument {
    public:
        ParameterMissing(std::string const& parameter, ValueCase expected);
        std::string m_parameterName;
        ValueCase m_expectedType;
    };
    // A parameter value cannot be given in the declared type.
    class ParameterInvalidType : public std::invalid_argument {
    public:
        ParameterInvalidType(std::string const& parameter, ValueCase expected);
        std::string m_parameterName;
        ValueCase m_expectedType;
    };

    // The app of a description's App node, its folder `directory`; null
    // (with a log line) for an empty name. A missing name throws the
    // configuration's ParameterNotFoundException. Broken executables and
    // functions are skipped with log lines.
    static std::shared_ptr<App> FromConfig(std::shared_ptr<Configuration::Configuration> appNode,
                                           std::filesystem::path const& directory);
    // One declaration from a function node. Throws ParameterNotFoundException
    // for a missing attribute and ParameterInvalidName; a parameter of an
    // unknown type is dropped with a log line.
    static std::unique_ptr<corvaneapp::AppFunction>
    FunctionFromConfig(std::shared_ptr<Configuration::Configuration> functionNode);

    // Takes the declarations out of `functions` (the first of a name wins);
    // equal executable paths count once.
    App(std::string const& name, std::vector<std::filesystem::path> const& executables, Functions& functions,
        std::filesystem::path const& directory);
    // Stops the app; calls in flight are dropped without a report.
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    std::string const& Name() const { return m_name; }
    std::filesystem::path const& Directory() const { return m_directory; }
    // The executables in path order.
    std::vector<std::filesystem::path> Executables() const;

    // Before Start: how the executables are run.
    void SetProcessSettings(ProcessSettings settings) { m_settings = std::move(settings); }
    // Starts the monitor thread, which runs the executables, logs their
    // output and restarts them when they die; nothing when it runs already.
    void Start();
    // Stops the monitor: its children get SIGTERM, SIGKILL after the grace
    // time, and are reaped. Then aborts every call in flight.
    void Stop();
    // Started and not stopped since: the app API serves it.
    bool IsStarted() const { return m_running.load(); }
    // The monitor runs.
    bool IsRunning() const { return m_running.load() && m_monitorActive.load(); }
    // Each executable's file name and whether its child runs, in path order.
    std::vector<std::pair<std::string, bool>> ExecutableStates() const;

    // Enabled by a client or the project; kept while the app is stopped at
    // shutdown.
    bool IsEnabled() const { return m_enabled.load(); }
    void SetEnabled(bool enabled) { m_enabled.store(enabled); }

    bool IsSplitScreen() const { return m_splitScreen.load(); }
    void SetSplitScreen(bool on) { m_splitScreen.store(on); }

    // The declaration of that function; null when there is none.
    corvaneapp::AppFunction const* FindFunction(std::string const& name) const;

    // The call of the function named by the configuration's "Name": a copy of
    // the declaration, each bool, int64, double or string parameter taken
    // from "Param_" + its name. Throws FunctionNotDefined, ParameterMissing,
    // ParameterInvalidType (a value with text after the number, or a vector3
    // or cartesian parameter, which a command cannot give), the conversion's
    // std::invalid_argument or std::out_of_range, or the configuration's
    // ParameterNotFoundException for a missing "Name".
    std::shared_ptr<corvaneapp::AppFunction const>
    AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const;

    // Queues the call for the app's connections under the lowest free call
    // id and returns that id. `done` runs once, on another thread in general:
    // true when the app reports the call done, false when it is aborted.
    // Calls of one app are started from one thread at a time.
    long StartAppFunction(std::shared_ptr<corvaneapp::AppFunction const> call, std::function<void(bool)> done);
    // A call of that id is in flight; an entry whose call object is gone is
    // forgotten on the way.
    bool IsAppFunctionRunning(long callId);
    // The lowest id from 0 not in flight.
    long CreateUniqueCallId();
    // The app reports the call done; an id not in flight does nothing.
    void FunctionIsDone(long callId);
    // Ends every call in flight with false, in id order, and drops their
    // queued events, so a later call reusing an id cannot be completed by a
    // stale report.
    void AbortRunningFunctions();
    // Copies of the events waiting for the app's connections, oldest first.
    std::vector<corvaneapp::Event> QueuedEvents() const;

    // An action stream of the app opened / closed; `connection` identifies
    // it among the open ones. Closing forgets it in the queued events.
    void ConnectionOpened();
    void ConnectionClosed(void const* connection);
    int Connections() const { return m_connections.load(); }
    // Copies of the queued events the connection has not written yet, oldest
    // first, now counted as written by it; an event written by every open
    // connection leaves the queue. Only copies under the lock: the caller
    // writes them without holding it.
    std::vector<corvaneapp::Event> TakeEventsFor(void const* connection);

    // Called when something waits for the app's connections: a function
    // call or a UI change was queued, or the app stopped. It must neither
    // block nor take a lock (the control cycle starts calls). Set before the
    // app is shared between threads.
    void SetEventSignal(std::function<void()> signal) { m_eventSignal = std::move(signal); }

    // The whole text of the app's description; throws std::runtime_error
    // when it cannot be read.
    std::string GetConfigurationXml() const;
    // Reads the UI document (entities processed, whitespace kept). A missing
    // file leaves the app without a UI; a malformed one is logged and keeps
    // its load error, so no change applies to it.
    void LoadUIDocument(std::filesystem::path const& file);
    // The whole current UI document as tinyxml2 prints it; "" without one.
    std::string GetXmlUIDefinition() const;
    // Applies a UI change (from a CRI client or the app) to the element it
    // names and to the document. Ignored without a usable document or name;
    // failures are logged.
    void SaveUIChange(corvaneapp::AppUIElement const& change);
    // The time of the element's last state change; empty while the element
    // was never changed.
    std::optional<std::chrono::steady_clock::time_point> UIChangeTime(std::string const& name) const;
    // Calls fn for every saved UI element in name order, with the UI lock held.
    void ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& fn) const;
    // Adds the last update of every element changed after the time the map
    // holds for it, and records the times.
    void AddUpdatedUIElements(corvaneapp::Event& event, SentTimes& map) const;
    bool AddNewUpdates(UIElement const& element, SentTimes& map, corvaneapp::Event& event) const;
    // Adds the whole current state of each saved element the action asks for,
    // in its order; elements never changed are not reported.
    void AddRequestedUIElements(corvaneapp::Event& event, SentTimes& map, corvaneapp::AppAction const& action) const;
    bool AddCurrentUIState(std::string const& name, SentTimes& map, corvaneapp::Event& event) const;
    // The saved element, built from the document on first use. Throws
    // std::runtime_error for an empty name or one the document lacks.
    UIElement& GetCurrentUIState(std::string const& name);
    UIElement GetAppUIElementFromXML(std::string const& name) const;

private:
    void Monitor();
    // Starts the executable's child; throws what the child library throws.
    void StartProcess(Process& process, RestartBackoff::Clock::time_point now);
    // Waits for output of the live children, a stop, or the timeout (-1: no
    // limit) and logs what arrived.
    void WaitForOutput(int timeoutMs);
    // Reads once from a child's pipe and logs its complete lines; false at
    // the end of its data (the unfinished line is then logged too).
    bool LogOutput(int fd, std::string const& executableName, std::string& rest, Logging::LogLevel level) const;
    // Logs what is left in the pipes of a child that ended, without waiting.
    void DrainOutput(Process& process);
    // SIGTERM to every live child, SIGKILL after the grace time, reaped.
    void StopProcesses();
    void Wake();
    void SignalEvents() const
    {
        if (m_eventSignal) {
            m_eventSignal();
        }
    }

    std::string const m_name;
    std::vector<std::filesystem::path> m_executables;
    std::map<std::filesystem::path, std::unique_ptr<Process>> m_processes;
    ProcessSettings m_settings;
    std::thread m_monitorThread;
    std::atomic<bool> m_monitorActive{false};
    int m_wakeRead = -1; // a byte written to m_wakeWrite ends the monitor's wait
    int m_wakeWrite = -1;
    std::filesystem::path const m_directory;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_splitScreen{false};
    std::map<std::string, std::unique_ptr<corvaneapp::AppFunction const>, std::less<>> m_functions;

    mutable std::mutex m_mutex; // guards the two below
    std::map<long, RunningAppFunction> m_runningFunctions;
    std::deque<std::unique_ptr<EventCounter>> m_events;
    std::atomic<int> m_connections{0}; // open action streams
    std::function<void()> m_eventSignal;

    // Guards the UI elements and the document; recursive, as updates are
    // collected inside ForEachSavedUIElement.
    mutable std::recursive_mutex m_uiMutex;
    UiXmlState m_uiXmlState;
    std::map<std::string, UIElement, std::less<>> m_uiElements;
};

} // namespace Corvane::Apps
