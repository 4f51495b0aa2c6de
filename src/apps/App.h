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

#include "apps/UIElement.h"
#include "corvaneapp.pb.h"
#include "foundation/Configuration.h"

namespace Corvane::Apps {

// An installed plug-in app: the functions it declares, whether it is
// enabled, and its function calls in flight.
//
// A function declaration is a corvaneapp::AppFunction whose parameters carry
// the zero of their declared type, so the set value case records the type.
class App {
public:
    using ValueCase = corvaneapp::AppFunction_Parameter::ValueCase;
    // Hands a started call to the app's connections.
    using CallSink = std::function<void(std::uint64_t callId, std::shared_ptr<corvaneapp::AppFunction const> const&)>;

    // The app declares no function of that name.
    class FunctionNotDefined : public std::invalid_argument {
    public:
        FunctionNotDefined(std::string const& function, App const& app);
        std::string m_functionName;
    };
    // A parameter cannot have this name.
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

    // The first declaration of a name wins; later ones are dropped.
    App(std::string name, std::vector<corvaneapp::AppFunction> const& functions, CallSink sink = {});
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    std::string const& Name() const { return m_Name; }

    // Enabled: started and not stopped since.
    void Start();
    // Stopping the app aborts every call in flight.
    void Stop();
    bool IsEnabled() const { return m_Running.load(); }
    // The app is enabled and its processes are up.
    bool IsRunning() const { return m_Running.load(); }

    bool IsSplitScreen() const { return m_SplitScreen.load(); }
    void SetSplitScreen(bool on) { m_SplitScreen.store(on); }

    // The declaration of that function; null when there is none.
    corvaneapp::AppFunction const* FindFunction(std::string const& name) const;

    // The call of the function named by the configuration's "Name": a copy of
    // the declaration, each bool, int64, double or string parameter taken
    // from "Param_" + its name. Throws FunctionNotDefined, ParameterMissing,
    // ParameterInvalidType (a value that is not wholly of its type, or a
    // vector3 or cartesian parameter, which a command cannot give), the
    // conversion's std::invalid_argument or std::out_of_range, or the
    // configuration's ParameterNotFoundException for a missing "Name".
    std::shared_ptr<corvaneapp::AppFunction const>
    AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const;

    // Gives the call an id, hands it to the app and returns the id. `done`
    // runs once, later and on another thread in general: true when the app
    // reports the function finished, false when it reports it aborted or the
    // app stops (at once when it is not enabled).
    std::uint64_t StartAppFunction(std::shared_ptr<corvaneapp::AppFunction const> call,
                                   std::function<void(bool)> done);
    // The app's report on call `callId`; false for an id that is not in
    // flight (already reported, aborted, or never given).
    bool CompleteAppFunction(std::uint64_t callId, bool finished);

    // The whole text of the app's description; throws std::runtime_error
    // when it cannot be read. Empty for an app without a folder.
    std::string GetConfigurationXml() const;
    // The app's user-interface document as indented XML; empty when the app
    // has none.
    std::string GetXmlUIDefinition() const;
    // Applies a UI change (from a CRI client or the app) to the element it
    // names. An app without a UI document keeps nothing.
    void SaveUIChange(corvaneapp::AppUIElement const& change);
    // Calls fn for every element of the app's UI in name order, under the
    // app's UI lock.
    void ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& fn) const;

private:
    std::string const m_Name;
    std::map<std::string, corvaneapp::AppFunction, std::less<>> m_Functions;
    CallSink const m_Sink;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_SplitScreen{false};

    std::mutex m_Mutex; // guards the two below
    std::uint64_t m_NextCallId = 1;
    std::map<std::uint64_t, std::function<void(bool)>> m_Pending;

    mutable std::mutex m_UiMutex; // guards the UI elements
    std::map<std::string, UIElement, std::less<>> m_UiElements;
};

} // namespace Corvane::Apps
