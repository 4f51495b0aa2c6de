#include "apps/App.h"

#include <exception>
#include <utility>

namespace Corvane::Apps {

App::FunctionNotDefined::FunctionNotDefined(std::string const& function)
    : std::runtime_error("No function definition with name '" + function + "'")
    , m_Function(function)
{
}

App::ParameterMissing::ParameterMissing(std::string const& parameter)
    : std::runtime_error("Parameter '" + parameter + "' is missing")
    , m_Parameter(parameter)
{
}

App::ParameterInvalidType::ParameterInvalidType(std::string const& parameter, std::string const& value)
    : std::invalid_argument("Parameter '" + parameter + "' has the wrong type: '" + value + "'")
{
}

App::App(std::string name, std::vector<FunctionDeclaration> functions, CallSink sink)
    : m_Name(std::move(name))
    , m_Functions(std::move(functions))
    , m_Sink(std::move(sink))
{
}

App::~App() = default;

void App::SetRunning(bool running)
{
    std::map<std::uint64_t, std::function<void(bool)>> aborted;
    {
        std::lock_guard lock(m_Mutex);
        m_Running = running;
        if (!running) {
            aborted.swap(m_Pending);
        }
    }
    for (auto& [id, done] : aborted) {
        done(false);
    }
}

namespace {

corvaneapp::AppFunction::Value Convert(App::ParameterDeclaration const& declaration, std::string const& text)
{
    try {
        switch (declaration.type) {
        case App::ParameterType::Int: {
            std::size_t used = 0;
            long long const value = std::stoll(text, &used);
            if (used != text.size()) {
                break;
            }
            return static_cast<std::int64_t>(value);
        }
        case App::ParameterType::Double: {
            std::size_t used = 0;
            double const value = std::stod(text, &used);
            if (used != text.size()) {
                break;
            }
            return value;
        }
        case App::ParameterType::Bool:
            return Configuration::FromString<bool>(text);
        case App::ParameterType::String:
            return text;
        }
    } catch (std::exception const&) {
    }
    throw App::ParameterInvalidType(declaration.name, text);
}

} // namespace

std::shared_ptr<corvaneapp::AppFunction const>
App::AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const
{
    std::string const name = config->GetParameter<std::string>("Name");
    for (FunctionDeclaration const& function : m_Functions) {
        if (function.name != name) {
            continue;
        }
        auto call = std::make_shared<corvaneapp::AppFunction>();
        call->name = name;
        for (ParameterDeclaration const& parameter : function.parameters) {
            std::string text;
            try {
                text = config->GetParameter<std::string>("Param_" + parameter.name);
            } catch (Configuration::Configuration::ParameterNotFoundException const&) {
                throw ParameterMissing(parameter.name);
            }
            call->parameters.push_back({parameter.name, Convert(parameter, text)});
        }
        return call;
    }
    throw FunctionNotDefined(name);
}

std::uint64_t App::StartAppFunction(std::shared_ptr<corvaneapp::AppFunction const> call,
                                    std::function<void(bool)> done)
{
    std::uint64_t id = 0;
    bool running = false;
    {
        std::lock_guard lock(m_Mutex);
        id = m_NextCallId++;
        running = m_Running;
        if (running) {
            m_Pending.emplace(id, std::move(done));
        }
    }
    if (!running) {
        done(false);
        return id;
    }
    if (m_Sink) {
        m_Sink(id, call);
    }
    return id;
}

bool App::CompleteAppFunction(std::uint64_t callId, bool finished)
{
    std::function<void(bool)> done;
    {
        std::lock_guard lock(m_Mutex);
        auto const found = m_Pending.find(callId);
        if (found == m_Pending.end()) {
            return false;
        }
        done = std::move(found->second);
        m_Pending.erase(found);
    }
    done(finished);
    return true;
}

} // namespace Corvane::Apps
