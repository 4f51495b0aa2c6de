/*
 * Runs one app function as a step of a robot program. ReadXML resolves the app and the function
 * when the program is loaded; Interpolate then starts the call, answers busy until it has ended
 * and moves on to the successor. Completion arrives through a callback that shares nothing with
 * the command but the atomic run word, where the call number tells a current completion from an
 * outdated one.
 */
#include "apps/CommandApp.h"

#include <exception>
#include <stdexcept>

#include "apps/AppManager.h"
#include "foundation/Configuration.h"
#include "foundation/Log.h"

namespace Corvane::Programs {

// The run word lives on the heap under shared ownership: a completion that arrives after the
// command is destroyed still writes to valid memory.
CommandApp::CommandApp(Apps::AppManager& apps)
    : Command(LOGIC), m_Apps(&apps), m_RunState(std::make_shared<RunCell>(Pack(0, READY)))
{
    m_Name = "CommandApp";
}

CommandApp::RunState CommandApp::CurrentRunState() const { return StateOf(m_RunState->load()); }

void CommandApp::Store(RunState state) { m_RunState->store(Pack(m_CallNumber, state)); }

// The call number stays as it is. If call 3 is running, the word goes from 770 (3 << 8 | 2) to
// 769, so its callback, which expects 770, changes nothing.
void CommandApp::Init() { Store(READY); }

void CommandApp::ReadXML(tinyxml2::XMLElement* element, bool quiet)
{
    // Cleared first, so that every early exit leaves the command invalid. Unreadable parameters
    // are only logged; the later failures also throw.
    m_Valid = false;
    int nr = 0;
    std::string functionName;
    std::shared_ptr<Configuration::Configuration> config;
    try {
        config = Configuration::Configuration::InitFromXML(element, 0);
        nr = config->GetParameter<int>("Nr");
        functionName = config->GetParameter<std::string>("Name");
        m_AppName = config->GetParameter<std::string>("App");
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Could not read app command: %s", e.what());
        return;
    }
    if (m_AppName.empty()) {
        Log::addError("Could not read CommandApp program entry, no app specified");
        throw std::runtime_error("Could not load app function: no app defined");
    }
    if (functionName.empty()) {
        Log::addError("Could not read CommandApp program entry, no function specified");
        throw std::runtime_error("Could not load app function: no function defined");
    }
    // The app is held only while loading. Interpolate looks it up again by name and so notices
    // when it has been removed since.
    std::shared_ptr<Apps::App> const app = m_Apps->GetApp(m_AppName);
    if (!app) {
        Log::instance().addInternal(Logging::ERROR, "Could not read command app, app %s is not installed or enabled",
                                    m_AppName);
        throw std::runtime_error("App \"" + m_AppName + "\" is not installed");
    }
    try {
        m_Function = app->AppFunctionInstanceFromConfig(config);
    } catch (Configuration::Configuration::ParameterNotFoundException const& e) {
        Log::instance().addInternal(
            Logging::ERROR, "Could not read command app program entry for app '%s': No parameter '%s' was found!",
            m_AppName, e.m_Parameter);
        throw std::runtime_error("Parameter \"" + e.m_Parameter + "\" of app \"" + m_AppName +
                                 "\" is missing in program command");
    } catch (Apps::App::ParameterMissing const& e) {
        Log::instance().addInternal(Logging::ERROR, "Could not read command app program entry for app '%s': %s",
                                    m_AppName, e.what());
        throw std::runtime_error("Parameter \"" + e.m_parameterName + "\" of app \"" + m_AppName +
                                 "\" is missing in program command or has wrong type");
    } catch (Apps::App::FunctionNotDefined const& e) {
        Log::instance().addInternal(Logging::ERROR,
                                    "Could not read command app program entry for app '%s': No function definition "
                                    "with name '%s'!",
                                    m_AppName, functionName);
        throw std::runtime_error("App \"" + m_AppName + "\" has no function named \"" + functionName + "\"");
    }
    m_Valid = m_Function != nullptr;
    if (!m_Valid) {
        Log::instance().addInternal(
            Logging::ERROR, "Could not read command app program entry for app '%s': could not load function '%s'",
            m_AppName, functionName);
        throw std::runtime_error("Could not load app function '" + functionName + "' of app '" + m_AppName + "'");
    }
    if (!quiet) {
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: App-Programblock \"%s\" is %s", nr, functionName,
                                    "valid.");
    }
}

int CommandApp::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    RunState const current = CurrentRunState();
    // Comes before the checks on the app: once the function has finished, the program goes on even
    // if the app has stopped in the meantime.
    if (current == DONE) {
        // The program goes on once every variable the app set is applied;
        // a long queue takes a few cycles.
        if (m_Memory != nullptr && !m_Apps->UpdateProgramMemory(*m_Memory)) {
            return RESULT_BUSY;
        }
        // Ready for a new call when the program reaches this command again, in a loop for
        // instance.
        Store(READY);
        return m_Successor[0];
    }
    if (current == ABORTED) {
        throw std::runtime_error("app \"" + m_AppName + "\" function \"" + m_Function->name() +
                                 "\" got aborted, check the log for more information");
    }
    if (!m_Function) {
        Log::addError("App command has no function defined!");
        return RESULT_BUSY;
    }
    // Checked while RUNNING too, so the program does not go on waiting for an app that has gone.
    std::shared_ptr<Apps::App> const app = m_Apps->GetApp(m_AppName);
    if (!app) {
        throw std::runtime_error("app \"" + m_AppName + "\" is not installed");
    }
    if (!app->IsRunning()) {
        throw std::runtime_error("app \"" + m_AppName + "\" is not running");
    }
    if (current == READY) {
        // The number and RUNNING are stored before the start because the callback may come before
        // StartAppFunction returns. Stored afterwards, RUNNING would overwrite DONE and the
        // command would wait forever.
        ++m_CallNumber;
        Store(RUNNING);
        std::uint64_t const running = Pack(m_CallNumber, RUNNING);
        m_CallId = app->StartAppFunction(m_Function, [cell = m_RunState, running](bool finished) {
            std::uint64_t expected = running;
            // Clearing the low byte keeps the call number: for call 3, 770 becomes 771 (DONE) or
            // 772 (ABORTED). If the word has changed since, the exchange fails and the completion
            // is dropped.
            cell->compare_exchange_strong(expected, (running & ~std::uint64_t{0xFF}) | (finished ? DONE : ABORTED));
        });
    }
    return RESULT_BUSY;
}

std::string CommandApp::ToString() const
{
    return "CommandApp - App: \"" + m_AppName + "\", Function \"" + (m_Function ? m_Function->name() : std::string()) +
        "\" - Pre: " + std::to_string(m_Pre) + " - Succ: " + std::to_string(m_Successor[0]);
}

} // namespace Corvane::Programs
