/*
 * Turns an app's configuration into an app object and carries its function calls from a robot
 * program's command to completion. Function nodes become typed declarations; a command's
 * configuration fills in a copy of one, and starting that copy records it as in flight and queues
 * an event for the app's connections. A call then leaves the in-flight map by the app's report, by
 * an abort, or because its owner released the call object. The in-flight map and the event queue
 * share m_mutex; completion callbacks and the event signal run after it is released.
 */
#include "apps/App.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "apps/Utils.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

namespace Corvane::Apps {

// The message and the name are copies, so the exception stays valid after the app is gone. Like
// the three parameter exceptions it derives from std::invalid_argument, which std::stol and
// std::stod also throw for text that is no number, so one handler covers both.
App::FunctionNotDefined::FunctionNotDefined(std::string const& function, App const& app)
    : std::invalid_argument("'" + app.Name() + "' has no function '" + function + "' defined."),
      m_functionName(function)
{
}

App::ParameterInvalidName::ParameterInvalidName(std::string const& parameter)
    : std::invalid_argument("Parameters can not have name '" + parameter + "'."), m_parameterName(parameter)
{
}

App::ParameterMissing::ParameterMissing(std::string const& parameter, ValueCase expected)
    : std::invalid_argument("Parameter '" + parameter + "' is missing (expected type : '" +
                            Utils::type_to_string(expected) + "')."),
      m_parameterName(parameter), m_expectedType(expected)
{
}

App::ParameterInvalidType::ParameterInvalidType(std::string const& parameter, ValueCase expected)
    : std::invalid_argument("Parameter '" + parameter + "' has wrong type (expected type : '" +
                            Utils::type_to_string(expected) + "')."),
      m_parameterName(parameter), m_expectedType(expected)
{
}

std::shared_ptr<App> App::FromConfig(std::shared_ptr<Configuration::Configuration> appNode,
                                     std::filesystem::path const& directory)
{
    // Read outside any try block: a missing name goes to the caller as an exception, while an
    // empty one is logged and gives null.
    std::string const name = appNode->GetParameter<std::string>("name");
    if (name.empty()) {
        Log::addError("App name must not be empty");
        return nullptr;
    }
    std::string const folder = directory.string();
    std::vector<std::filesystem::path> executables;
    for (auto const& executable : appNode->GetSubConfig("executable")) {
        // The try block sits inside the loop, so a broken entry costs that executable and the
        // others still load.
        try {
            std::filesystem::path path = executable->GetParameter<std::string>("path");
            // A relative path is taken from the app's folder, not from the process's working
            // directory: with the folder "/apps/grip", "bin/run" becomes "/apps/grip/bin/run",
            // while "/usr/bin/run" stays as it is.
            if (!path.has_root_directory()) {
                path = std::filesystem::absolute(directory) / path;
            }
            executables.push_back(path);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "Error while loading executable for app \"%s\" (\"%s\"): %s",
                                        name, folder, e.what());
            Log::addError("Skipping this executable");
        }
    }
    Functions functions;
    for (auto const& function : appNode->GetSubConfig("function")) {
        try {
            functions.push_back(FunctionFromConfig(function));
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "Error while loading function from app \"%s\" (\"%s\"): %s",
                                        name, folder, e.what());
        }
    }
    // The constructor takes the vector by reference and moves the declarations out, so it is empty
    // afterwards.
    return std::make_shared<App>(name, executables, functions, directory);
}

std::unique_ptr<corvaneapp::AppFunction>
App::FunctionFromConfig(std::shared_ptr<Configuration::Configuration> functionNode)
{
    auto const parameters = functionNode->GetSubConfig("parameter");
    auto function = std::make_unique<corvaneapp::AppFunction>();
    function->set_name(functionNode->GetParameter<std::string>("name"));
    for (char const* optional : {"label", "ui_hint"}) {
        std::string text;
        try {
            // Both texts are optional, so a missing one leaves its field unset. Other exceptions
            // pass through and make FromConfig skip the function.
            text = functionNode->GetParameter<std::string>(optional);
        } catch (Configuration::Configuration::ParameterNotFoundException const&) {
            continue;
        }
        if (std::string_view(optional) == "label") {
            function->set_label(text);
        } else {
            function->set_ui_hint(text);
        }
    }
    for (auto const& node : parameters) {
        std::string const type = node->GetParameter<std::string>("type");
        std::string const name = node->GetParameter<std::string>("name");
        for (std::string_view invalid : INVALID_PARAM_NAMES) {
            if (name == invalid) {
                // Abandons the whole function, unlike an unknown type below, which drops the one
                // parameter. The comparison is exact, so "nr" passes although "Nr" is refused.
                throw ParameterInvalidName(name);
            }
        }
        corvaneapp::AppFunction_Parameter parameter;
        parameter.set_name(name);
        if (type == "bool") {
            // The value fields share a oneof, so setting even a zero selects the case that
            // AppFunctionInstanceFromConfig later reads as the declared type. For the two message
            // types, the mutable accessor alone selects it.
            parameter.set_bool_value(false);
        } else if (type == "int64") {
            parameter.set_int64_value(0);
        } else if (type == "double") {
            parameter.set_double_value(0.0);
        } else if (type == "string") {
            parameter.set_string_value("");
        } else if (type == "vector3") {
            parameter.mutable_vector3_value();
        } else if (type == "cartesian") {
            parameter.mutable_cartesian_value();
        } else {
            Log::instance().addInternal(Logging::ERROR,
                                        "Error while loading app function from config: unknown type \"%s\" of "
                                        "parameter \"%s\" of function \"%s\"",
                                        type, name, function->name());
            continue;
        }
        *function->add_parameters() = std::move(parameter);
    }
    return function;
}

App::App(std::string const& name, std::vector<std::filesystem::path> const& executables, Functions& functions,
         std::filesystem::path const& directory)
    : m_name(name), m_directory(directory)
{
    // The set both drops duplicates and sorts. Paths are compared as written, without looking at
    // the disk, so "/a/run" and "/a/./run" count as two executables.
    std::set<std::filesystem::path> distinct(executables.begin(), executables.end());
    m_executables.assign(distinct.begin(), distinct.end());
    for (std::filesystem::path const& path : m_executables) {
        auto process = std::make_unique<Process>();
        process->path = path;
        m_processes.emplace(path, std::move(process));
    }
    // Both ends are non-blocking, so a write to a full pipe returns at once, and close-on-exec, so
    // executed children do not inherit them. If the pipe cannot be made, both stay -1 and the
    // destructor skips them.
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wakeRead = ends[0];
        m_wakeWrite = ends[1];
    }
    for (auto& function : functions) {
        if (function) {
            std::string const functionName = function->name();
            // When the name is already present, try_emplace leaves the pointer unmoved, and the
            // clear below destroys that later declaration. Null entries are passed over.
            m_functions.try_emplace(functionName, std::move(function));
        }
    }
    functions.clear();
}

App::~App()
{
    // Calls still in flight are dropped without a report: their callers
    // outlive no app they use.
    m_running = false;
    // The flag is cleared first, so a monitor ended by this wake finds the app stopped. The pipe
    // is closed only after the join, as the monitor may be waiting on it until then.
    Wake();
    if (m_monitorThread.joinable()) {
        m_monitorThread.join();
    }
    for (int fd : {m_wakeRead, m_wakeWrite}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::vector<std::filesystem::path> App::Executables() const { return m_executables; }

// The declaration stays owned by the app, so the pointer must not be kept longer than the app.
corvaneapp::AppFunction const* App::FindFunction(std::string const& name) const
{
    auto const found = m_functions.find(name);
    return found == m_functions.end() ? nullptr : found->second.get();
}

namespace {

// The configuration tree's number conversions, refusing text after the number
// ("2.5" is no int64).
long WholeLong(std::string const& text, std::string const& parameter)
{
    // std::stol stops at the first character that does not fit and reports how many it used: for
    // "1e3" it reads 1 and uses 1 of 3 characters, so the text is refused. WholeDouble accepts the
    // same text as 1000. Empty text makes the conversion itself throw.
    std::size_t used = 0;
    long const value = std::stol(text, &used);
    if (used != text.size()) {
        throw App::ParameterInvalidType(parameter, corvaneapp::AppFunction_Parameter::kInt64Value);
    }
    return value;
}

double WholeDouble(std::string const& text, std::string const& parameter)
{
    std::size_t used = 0;
    double const value = std::stod(text, &used);
    if (used != text.size()) {
        throw App::ParameterInvalidType(parameter, corvaneapp::AppFunction_Parameter::kDoubleValue);
    }
    return value;
}

} // namespace

std::shared_ptr<corvaneapp::AppFunction const>
App::AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const
{
    std::string const name = config->GetParameter<std::string>("Name");
    corvaneapp::AppFunction const* declaration = FindFunction(name);
    if (declaration == nullptr) {
        throw FunctionNotDefined(name, *this);
    }
    // Works on a copy, so the declaration keeps its zeros for the next call. An int64 parameter
    // "count" with "Param_count" set to "3" turns from 0 into 3 here; "3mm" throws instead.
    auto call = std::make_shared<corvaneapp::AppFunction>(*declaration);
    for (corvaneapp::AppFunction_Parameter& parameter : *call->mutable_parameters()) {
        // Read before the value is replaced, as the declared type is known from the zero the copy
        // still holds.
        ValueCase const type = parameter.value_case();
        if (type != corvaneapp::AppFunction_Parameter::kBoolValue &&
            type != corvaneapp::AppFunction_Parameter::kInt64Value &&
            type != corvaneapp::AppFunction_Parameter::kDoubleValue &&
            type != corvaneapp::AppFunction_Parameter::kStringValue) {
            throw ParameterInvalidType(parameter.name(), type);
        }
        std::string text;
        try {
            text = config->GetParameter<std::string>("Param_" + parameter.name());
        } catch (Configuration::Configuration::ParameterNotFoundException const&) {
            throw ParameterMissing(parameter.name(), type);
        }
        switch (type) {
        case corvaneapp::AppFunction_Parameter::kBoolValue:
            parameter.set_bool_value(Configuration::FromString<bool>(text));
            break;
        case corvaneapp::AppFunction_Parameter::kInt64Value:
            parameter.set_int64_value(WholeLong(text, parameter.name()));
            break;
        case corvaneapp::AppFunction_Parameter::kDoubleValue:
            parameter.set_double_value(WholeDouble(text, parameter.name()));
            break;
        // Only strings get here: the check at the top of the loop has refused every type without a
        // case of its own.
        default:
            parameter.set_string_value(text);
            break;
        }
    }
    return call;
}

// The event carries its own copy of the call, and the id is set on that copy, so the caller's
// object stays unchanged. The caller must keep that object alive while it wants the result,
// because the app holds it weakly. `call` must not be null.
long App::StartAppFunction(std::shared_ptr<corvaneapp::AppFunction const> call, std::function<void(bool)> done)
{
    auto counter = std::make_unique<EventCounter>();
    *counter->event.mutable_function() = *call;
    long const id = CreateUniqueCallId();
    counter->event.mutable_function()->set_call_id(id);
    {
        // The in-flight entry and the event appear under one lock, so an abort finds both or
        // neither, and a report for the id finds its entry as soon as a connection can take the
        // event.
        std::lock_guard lock(m_mutex);
        m_runningFunctions.try_emplace(id, RunningAppFunction{call, std::move(done)});
        m_events.push_back(std::move(counter));
    }
    // Signalled after the event is queued and the lock released, so whoever looks because of the
    // signal finds the event.
    SignalEvents();
    return id;
}

bool App::IsAppFunctionRunning(long callId)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_runningFunctions.find(callId);
    if (found == m_runningFunctions.end()) {
        return false;
    }
    // The caller has released its call object, so nobody waits for the result: the entry goes
    // without running its callback, and the id is free again.
    if (found->second.call.expired()) {
        m_runningFunctions.erase(found);
        return false;
    }
    return true;
}

// Each probe locks m_mutex by itself, so this must not be called with it held. With 0 and 1 in
// flight it returns 2; if the object of call 0 is gone, that entry is erased and 0 returned. The
// id is not reserved until StartAppFunction enters it.
long App::CreateUniqueCallId()
{
    long id = 0;
    while (IsAppFunctionRunning(id)) {
        ++id;
    }
    return id;
}

void App::FunctionIsDone(long callId)
{
    std::function<void(bool)> done;
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_runningFunctions.find(callId);
        if (found == m_runningFunctions.end()) {
            return;
        }
        if (!found->second.call.expired()) {
            // The callback is moved out and run below without the lock, so it may start the next
            // call on this app, which locks m_mutex again. The entry is erased before that, so a
            // repeated report finds nothing.
            done = std::move(found->second.done);
        }
        m_runningFunctions.erase(found);
    }
    if (done) {
        done(true);
    }
}

void App::AbortRunningFunctions()
{
    std::map<long, RunningAppFunction> aborted;
    {
        std::lock_guard lock(m_mutex);
        if (m_runningFunctions.empty()) {
            return;
        }
        // Swapping empties the in-flight map in one step, so a report that comes during the
        // callbacks finds no entry and cannot complete a call twice.
        aborted.swap(m_runningFunctions);
        // Matches by call id. With calls 0 and 1 aborted, their function events leave the queue,
        // while events that carry no function stay.
        std::erase_if(m_events, [&](std::unique_ptr<EventCounter> const& counter) {
            return counter->event.has_function() && aborted.count(counter->event.function().call_id()) != 0;
        });
    }
    for (auto& [id, running] : aborted) {
        if (running.done) {
            running.done(false);
        }
    }
}

std::vector<corvaneapp::Event> App::QueuedEvents() const
{
    std::lock_guard lock(m_mutex);
    std::vector<corvaneapp::Event> events;
    // Copied under the lock, so the result is a snapshot that later changes to the queue do not
    // touch.
    for (auto const& counter : m_events) {
        events.push_back(counter->event);
    }
    return events;
}

std::string App::GetConfigurationXml() const
{
    std::filesystem::path const file = m_directory / CONFIG_FILE_NAME;
    try {
        return Filesystem::ReadFile(file.string());
    } catch (std::exception const&) {
        // Whatever the read failed with is replaced by one exception type that names the file.
        throw std::runtime_error("Could not read app configuration file \"" + file.string() + "\"");
    }
}

} // namespace Corvane::Apps
