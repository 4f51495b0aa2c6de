#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/AppFunction.h"
#include "foundation/Configuration.h"

namespace Corvane::Apps {

// An installed plug-in app: the functions it declares, whether its processes
// run, and its function calls in flight.
class App {
public:
    enum class ParameterType { Int, Double, Bool, String };
    struct ParameterDeclaration {
        std::string name;
        ParameterType type = ParameterType::String;
    };
    struct FunctionDeclaration {
        std::string name;
        std::vector<ParameterDeclaration> parameters;
    };
    // Hands a started call to the app's connections.
    using CallSink = std::function<void(std::uint64_t callId, std::shared_ptr<corvaneapp::AppFunction const> const&)>;

    // The app declares no function of that name.
    class FunctionNotDefined : public std::runtime_error {
    public:
        explicit FunctionNotDefined(std::string const& function);
        std::string m_Function;
    };
    // A declared parameter has no value.
    class ParameterMissing : public std::runtime_error {
    public:
        explicit ParameterMissing(std::string const& parameter);
        std::string m_Parameter;
    };
    // A parameter value does not convert to its declared type.
    class ParameterInvalidType : public std::invalid_argument {
    public:
        ParameterInvalidType(std::string const& parameter, std::string const& value);
    };

    App(std::string name, std::vector<FunctionDeclaration> functions, CallSink sink = {});
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    std::string const& Name() const { return m_Name; }

    bool IsRunning() const { return m_Running.load(); }
    // Stopping the app's processes aborts every call in flight.
    void SetRunning(bool running);

    // The call of the function named by the configuration's "Name", each
    // declared parameter taken from "Param_" + its name. Throws
    // FunctionNotDefined, ParameterMissing, ParameterInvalidType, or the
    // configuration's ParameterNotFoundException for a missing "Name".
    std::shared_ptr<corvaneapp::AppFunction const>
    AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const;

    // Gives the call an id, hands it to the app and returns the id. `done`
    // runs once, later and on another thread in general: true when the app
    // reports the function finished, false when it reports it aborted or its
    // processes stop (at once when they are not running).
    std::uint64_t StartAppFunction(std::shared_ptr<corvaneapp::AppFunction const> call,
                                   std::function<void(bool)> done);
    // The app's report on call `callId`; false for an id that is not in
    // flight (already reported, aborted, or never given).
    bool CompleteAppFunction(std::uint64_t callId, bool finished);

private:
    std::string const m_Name;
    std::vector<FunctionDeclaration> const m_Functions;
    CallSink const m_Sink;
    std::atomic<bool> m_Running{false};

    std::mutex m_Mutex; // guards the two below
    std::uint64_t m_NextCallId = 1;
    std::map<std::uint64_t, std::function<void(bool)>> m_Pending;
};

} // namespace Corvane::Apps
