#include "apps/App.h"

#include <cstddef>
#include <string>
#include <utility>

#include "apps/Utils.h"

namespace Corvane::Apps {

App::FunctionNotDefined::FunctionNotDefined(std::string const& function, App const& app)
    : std::invalid_argument("'" + app.Name() + "' has no function '" + function + "' defined.")
    , m_functionName(function)
{
}

App::ParameterInvalidName::ParameterInvalidName(std::string const& parameter)
    : std::invalid_argument("Parameters can not have name '" + parameter + "'.")
    , m_parameterName(parameter)
{
}

App::ParameterMissing::ParameterMissing(std::string const& parameter, ValueCase expected)
    : std::invalid_argument("Parameter '" + parameter + "' is missing (expected type : '" +
                            Utils::type_to_string(expected) + "').")
    , m_parameterName(parameter)
    , m_expectedType(expected)
{
}

App::ParameterInvalidType::ParameterInvalidType(std::string const& parameter, ValueCase expected)
    : std::invalid_argument("Parameter '" + parameter + "' has wrong type (expected type : '" +
                            Utils::type_to_string(expected) + "').")
    , m_parameterName(parameter)
    , m_expectedType(expected)
{
}

App::App(std::string name, std::vector<corvaneapp::AppFunction> const& functions, CallSink sink)
    : m_Name(std::move(name))
    , m_Sink(std::move(sink))
{
    for (corvaneapp::AppFunction const& function : functions) {
        m_Functions.try_emplace(function.name(), function);
    }
}

App::~App() = default;

void App::Start()
{
    std::lock_guard lock(m_Mutex);
    m_Running = true;
}

void App::Stop()
{
    std::map<std::uint64_t, std::function<void(bool)>> aborted;
    {
        std::lock_guard lock(m_Mutex);
        m_Running = false;
        aborted.swap(m_Pending);
    }
    for (auto& [id, done] : aborted) {
        done(false);
    }
}

corvaneapp::AppFunction const* App::FindFunction(std::string const& name) const
{
    auto const found = m_Functions.find(name);
    return found == m_Functions.end() ? nullptr : &found->second;
}

namespace {

// The configuration tree's number conversions, refusing text after the number
// ("2.5" is no int64).
long WholeLong(std::string const& text, std::string const& parameter)
{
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
    auto call = std::make_shared<corvaneapp::AppFunction>(*declaration);
    for (corvaneapp::AppFunction_Parameter& parameter : *call->mutable_parameters()) {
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
        default:
            parameter.set_string_value(text);
            break;
        }
    }
    return call;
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

std::string App::GetConfigurationXml() const
{
    return {};
}

std::string App::GetXmlUIDefinition() const
{
    return {};
}

void App::SaveUIChange(corvaneapp::AppUIElement const& /*change*/)
{
    // Without a UI document there is no element a change could apply to.
}

void App::ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& fn) const
{
    std::lock_guard lock(m_UiMutex);
    for (auto const& [name, element] : m_UiElements) {
        fn(name, element);
    }
}

} // namespace Corvane::Apps
