/*
 * Carries out the "CONFIG" requests for equipment and services around the robot. Changes to the
 * robot itself (tool, referencing program, virtual box) go as commands through
 * ConfigReplies::Apply, and the project is saved only when that reports success. Cameras, Modbus
 * and cloud are reached through the connection's controller shell, which can be absent and is
 * therefore tested first. The setters check their fields before changing the item, and most
 * getters leave the reply to ConfigReplies. No state is kept here between requests.
 */
#include "cri/ConfigPeripherals.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraKinds.h"
#include "camera/CameraManager.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/CameraConfigText.h"
#include "cri/ConfigFields.h"
#include "cri/ConfigReplies.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/DataDirectories.h"
#include "kinematics/Tool.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

// Both word limits are tested together in SetReferencingProgram; a longer word changes nothing,
// and the current setting is still sent.
constexpr std::size_t MAX_PROGRAM_WORD = 511;
constexpr std::size_t MAX_FLAG_WORD = 16;
constexpr int MAX_PORT = 65535;
constexpr int MAX_MODBUS_CONNECTIONS = 1024;
// Needed beside ConfigFields::FieldCount because ConfigFields::Token also returns the closing
// word, so a handler that reads by Token can meet it in place of a missing field.
constexpr std::string_view PERIPHERALS_CLOSING_WORD = "CRIEND";

char const* TrueFalseLower(bool value) { return value ? "true" : "false"; }

// Whether the tool configuration file of that name exists below the data
// directory; none does without a kinematic model to take it.
bool ToolFileExists(ConfigurationSnapshot const& view, std::string const& name)
{
    // The model is tested first, so no file lookup happens without one. The directories are built
    // from the parent of the data directory: "/a/Data" gives "/a", whereas a trailing slash as in
    // "/a/Data/" would give "/a/Data".
    return view.kinematicModel &&
        Tool::CheckConfigFileExists(name, Kinematics::DataDirectories{view.dataDirectory.parent_path()});
}

// The connection's shell when it has a cloud client; null otherwise.
std::shared_ptr<ControllerShell> CloudShell(RequestContext& connection)
{
    std::shared_ptr<ControllerShell> shell = connection.Shell();
    // Returning the shared pointer, not just a yes or no, keeps the shell alive while the handler
    // works with it.
    return shell && shell->GetCloudInfo() ? shell : nullptr;
}

} // namespace

void ConfigPeripherals::GetTool(RequestContext& connection, Request const&) { ConfigReplies::SendToolConfig(connection); }

void ConfigPeripherals::SetTool(RequestContext& connection, Request const& request)
{
    // A missing name becomes the closing word, whether or not the request is framed with one. It
    // is then looked up like any other file name, so a request without a name is not mistaken for
    // "none", which removes the tool.
    std::string name(ConfigFields::Token(request, 0).value_or(PERIPHERALS_CLOSING_WORD));
    std::string const buttonWord(ConfigFields::Token(request, 1).value_or(""));
    if (std::shared_ptr<ControllerShell> const shell = connection.Shell()) {
        // Runs before the tool name is checked, so the button setting is passed on even when the
        // tool is refused afterwards.
        shell->SetShowGripperButtons(StringUtils::ParseBool(buttonWord, false));
    }
    RobotOperations& robot = connection.Robot();
    if (name == "none") {
        name.clear();
    }
    // The lookup and the comparison with the current tool need one spelling: "grip\a.xml" becomes
    // "grip/a.xml" and then equals a stored "grip/a.xml".
    std::replace(name.begin(), name.end(), '\\', '/');
    RobotView::Snapshot const view = robot.View();
    // Three outcomes follow from one snapshot, so the file check and the comparison see the same
    // state. An empty name skips the file check because it means no tool. A name equal to the
    // current one matches neither branch, so nothing is applied or saved.
    if (!name.empty() && (name.size() > Request::MAX_WORD || !ToolFileExists(*view, name))) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Tool configuration file '%s' does not exist",
                                    name.substr(0, Request::MAX_WORD));
        connection.SendToClient("CONFIGERROR Tool invalid_file");
    } else if (name != view->identity.gripperFile && view->kinematicModel) {
        Log::instance().addInternal(Logging::INFO, "CRI-Server: Changing tool to '%s'", name);
        // A refusal (the robot moves) reaches the client with its reason.
        if (ConfigReplies::Apply(connection, request, "Tool", Commands::InitGripper{name})) {
            connection.SaveProjectConfig();
        }
    }
    // Reached after a change, a refusal and an unchanged name alike, so the client ends up with
    // the tool that is really set.
    ConfigReplies::SendToolConfig(connection);
}

void ConfigPeripherals::GetReferencingProgram(RequestContext& connection, Request const&)
{
    ConfigReplies::PublishReferencingProgramConfig(connection);
}

void ConfigPeripherals::SetReferencingProgram(RequestContext& connection, Request const& request)
{
    std::optional<std::string_view> const program = ConfigFields::Token(request, 0);
    std::optional<std::string_view> const flag = ConfigFields::Token(request, 1);
    // Token counts the closing word, so a framed request with a program but no flag still passes:
    // the flag is then "CRIEND", which is not "true", and the program is set without the run after
    // referencing.
    if (program && flag && program->size() <= MAX_PROGRAM_WORD && flag->size() <= MAX_FLAG_WORD) {
        bool const run = ConfigFields::IsTrueWord(*flag);
        // "n/a" is how a client clears the program; the command carries an empty name for it.
        std::string const file = *program == "n/a" ? std::string() : std::string(*program);
        Log::instance().addInternal(Logging::INFO,
                                    "CRI-Server: Setting referencing program \"%s\", run after reference all: %s", file,
                                    std::string(TrueFalseLower(run)));
        if (ConfigReplies::Apply(connection, request, "SetReferencingProgram",
                                 Commands::SetReferencingProgram{file, run})) {
            connection.SaveProjectConfig();
        }
    }
    ConfigReplies::PublishReferencingProgramConfig(connection);
}

void ConfigPeripherals::GetVBox(RequestContext& connection, Request const&)
{
    ConfigReplies::SendVirtualBoxConfig(connection);
}

void ConfigPeripherals::SetVBox(RequestContext& connection, Request const& request)
{
    constexpr std::size_t NUMBERS = 6;
    // Field 0 is the active flag and fields 1 to 6 are the numbers, so field 6 has to exist. That
    // also makes the unchecked dereferences of the lower fields below valid.
    if (!ConfigFields::Token(request, NUMBERS)) {
        return;
    }
    // The zeros matter for the tolerated short form, where the last number keeps its initial
    // value. "true 0 10 0 10 -5 CRIEND" gives a z range of -5 to 0.
    float values[NUMBERS] = {};
    for (std::size_t i = 0; i < NUMBERS; ++i) {
        std::string_view const word = *ConfigFields::Token(request, i + 1);
        // With one number missing the closing word stands for the last one.
        if (i + 1 == NUMBERS && word == PERIPHERALS_CLOSING_WORD) {
            continue;
        }
        std::optional<double> const value = ConfigFields::ParseReal(word);
        // The range has to be checked before the cast, since converting a double outside the float
        // range is undefined. One bad number rejects the whole box, because nothing has been sent
        // to the robot yet.
        if (!value || !ConfigFields::FitsFloat(*value)) {
            Log::addError("CRI-Server: Invalid SetVBox message, virtual box not changed");
            return;
        }
        values[i] = static_cast<float>(*value);
    }
    // The numbers come as minimum and maximum per axis. Equal values pass, so a box may be flat;
    // in the short form a z minimum above 0 is refused here, because the maximum is 0.
    if (values[0] > values[1] || values[2] > values[3] || values[4] > values[5]) {
        Log::addError("CRI-Server: Invalid SetVBox message, a minimum is above its maximum, virtual box not changed");
        return;
    }
    RobotOperations& robot = connection.Robot();
    // Without a kinematic model the request ends without a log line or a reply.
    if (!robot.View()->kinematicModel) {
        return;
    }
    bool const active = ConfigFields::IsTrueWord(*ConfigFields::Token(request, 0));
    VirtualBox box;
    box.active = active;
    // Regroups the pairs into corners: the numbers 1 2 3 4 5 6 become min (1, 3, 5) and max (2, 4,
    // 6).
    box.min = DataTypes::Vector3{values[0], values[2], values[4]};
    box.max = DataTypes::Vector3{values[1], values[3], values[5]};
    // A refused box is answered, and the box the robot keeps is sent.
    bool const applied = ConfigReplies::Apply(connection, request, "SetVBox", Commands::SetVirtualBox{box});
    if (applied) {
        Log::instance().addInternal(Logging::INFO,
                                    "CRI-Server: Changing virtual box configuration: active=%s, x %f - %f, y %f - %f, "
                                    "z %f - %f",
                                    std::string(TrueFalseLower(active)), values[0], values[1], values[2], values[3],
                                    values[4], values[5]);
    }
    ConfigReplies::SendVirtualBoxConfig(connection);
    if (applied) {
        connection.SaveProjectConfig();
    }
}

void ConfigPeripherals::GetCameras(RequestContext& connection, Request const&)
{
    ConfigReplies::SendCameraConfig(connection);
}

void ConfigPeripherals::SetCamera(RequestContext& connection, Request const& request)
{
    // Submitted before the fields are read, so even a request that is rejected below asks for the
    // user program to stop.
    connection.Robot().Submit(Commands::StopProgram{Programs::IPO::USER});
    std::optional<std::string_view> const nameWord = ConfigFields::Token(request, 0);
    std::optional<std::string_view> const typeWord = ConfigFields::Token(request, 1);
    // The field count is needed although both words were found: in "cam1 CRIEND" the closing word
    // is taken as the type, but only one field is counted.
    if (!nameWord || !typeWord || ConfigFields::FieldCount(request) < 2 || nameWord->size() > Request::MAX_WORD ||
        typeWord->size() > Request::MAX_WORD) {
        Log::addError("CRI-Server: Could not change camera configuration, camera name or type missing");
        return;
    }
    std::string const name(*nameWord);
    std::string const type(*typeWord);
    Camera::CameraManager* const registry = CamerasOf(connection.Shell());
    if (registry == nullptr) {
        Log::addError("CRI-Server: Could not change camera configuration, no cameras");
        return;
    }
    Camera::CameraManager& cameras = *registry;
    // The comparison is exact, so "none", the spelling SetTool uses, does not remove a camera but
    // goes on to the lookup of kinds.
    if (type == "None") {
        cameras.Remove(name);
        connection.SaveProjectConfig();
        return;
    }
    Camera::CameraKind const* const kind = Camera::CameraKinds::Find(type);
    // A kind that exists but may not be configured by a client is treated like an unknown one,
    // with the same log line.
    if (kind == nullptr || !kind->clientConfigured) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CRI-Server: Could not change camera configuration of camera '%s', type '%s' is "
                                    "not implemented",
                                    name, type);
        connection.SaveProjectConfig();
        return;
    }
    // The kind's fields follow the name and the type.
    std::optional<Camera::CameraSettings> const settings = CameraConfigText::Read(*kind, request, 2);
    // The settings are read completely before a camera is made, so a bad field leaves the
    // registered cameras as they were.
    if (!settings) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CRI-Server: Could not change camera configuration of camera '%s', incomplete "
                                    "or invalid parameters",
                                    name);
        return;
    }
    std::shared_ptr<Camera::CameraInterface> const camera = kind->make(name);
    // The order counts: the camera gets its settings before the manager learns of it, so it is
    // never registered unconfigured.
    camera->ApplySettings(*settings);
    cameras.Add(camera);
    connection.SaveProjectConfig();
}

void ConfigPeripherals::ClearCameras(RequestContext& connection, Request const&)
{
    // Without a camera manager the request has no effect and leaves no log line.
    if (Camera::CameraManager* const cameras = CamerasOf(connection.Shell())) {
        cameras->Clear();
    }
}

void ConfigPeripherals::GetModbus(RequestContext& connection, Request const&)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    // A missing shell and a shell without Modbus settings both end as an empty optional, so one
    // test covers the two cases.
    std::optional<ControllerShell::ModbusSettings> const modbus = shell ? shell->GetModbus() : std::nullopt;
    if (!modbus) {
        Log::addError("CRI-Server: Could not get Modbus configuration, no project manager!");
        return;
    }
    // The reply writes the flag with a capital letter, unlike the log lines: "CONFIG Modbus True
    // 502 8" for an enabled server on port 502 with up to 8 connections.
    connection.SendToClient(std::string("CONFIG Modbus ") + (modbus->enabled ? "True" : "False") + " " +
                            std::to_string(modbus->port) + " " + std::to_string(modbus->maxConnections));
}

void ConfigPeripherals::SetModbus(RequestContext& connection, Request const& request)
{
    // The fields are the flag, the port and the connection limit. All three must stand before the
    // closing word, otherwise the port stays empty; the limit is parsed only when the port was, so
    // the test below needs no count of its own.
    std::optional<int> const port = ConfigFields::FieldCount(request) >= 3
        ? Request::ParseDecimal(request.Word(ConfigFields::FIRST + 1))
        : std::nullopt;
    std::optional<int> const limit = port ? Request::ParseDecimal(request.Word(ConfigFields::FIRST + 2)) : std::nullopt;
    // Port 0 is accepted. The lower bound of 1 for the limit also keeps the later cast to unsigned
    // from wrapping.
    if (!port || !limit || *port < 0 || *port > MAX_PORT || *limit < 1 || *limit > MAX_MODBUS_CONNECTIONS) {
        Log::addError("CRI-Server: Incomplete or invalid SetModbus message");
        return;
    }
    // Checked before the flag is read, so the CRI port is refused even when the request would
    // disable Modbus. Port 0 is exempt from the comparison.
    if (*port != 0 && *port == connection.ServerPort()) {
        Log::instance().addInternal(Logging::ERROR,
                                    "CRI-Server: SetModbus refused, port %d is the CRI server's port, Modbus "
                                    "configuration not changed",
                                    *port);
        connection.SendToClient(request.id, "CONFIGERROR Modbus port_in_use");
        return;
    }
    bool const enabled = ConfigFields::IsTrueWord(request.Word(ConfigFields::FIRST));
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    std::optional<ControllerShell::ModbusSettings> const current = shell ? shell->GetModbus() : std::nullopt;
    if (!current) {
        Log::addError("CRI-Server: Could not set Modbus configuration, no project manager!");
        return;
    }
    ControllerShell::ModbusSettings const wanted{enabled, *port, static_cast<unsigned>(*limit)};
    // A request that changes nothing stops here and causes neither a call to the shell nor a save
    // of the project.
    if (wanted.enabled == current->enabled && wanted.port == current->port &&
        wanted.maxConnections == current->maxConnections) {
        return;
    }
    Log::instance().addInternal(Logging::INFO,
                                "CRI-Server: Changing Modbus server configuration: enabled=%s, port=%d, max "
                                "connections=%d",
                                std::string(TrueFalseLower(enabled)), *port, *limit);
    shell->SetModbus(wanted);
    connection.SaveProjectConfig();
}

void ConfigPeripherals::GetCloud(RequestContext& connection, Request const&) { ConfigReplies::PublishCloudInfo(connection); }

void ConfigPeripherals::SetCloudConnection(RequestContext& connection, Request const& request)
{
    std::shared_ptr<ControllerShell> const cloud = CloudShell(connection);
    if (!cloud) {
        Log::addError("CRI-Server: Could not change cloud connection, cloud not available");
        return;
    }
    // An exception thrown while reading or applying the fields ends as a log line here instead of
    // leaving the handler.
    try {
        bool const enabled = ConfigFields::IsTrueWord(ConfigFields::Token(request, 0).value_or(""));
        std::string const enabledText = TrueFalseLower(enabled);
        // The request has two forms. Without any quote, as in "true", it switches the connection
        // on or off and leaves the credentials alone; with a quote it must bring all of them.
        if (!ConfigFields::HasQuote(request)) {
            Log::instance().addInternal(Logging::INFO, "CRI-Server: Received SetCloudConnection: enabled=%s",
                                        enabledText);
            cloud->SetCloudEnabled(enabled);
            return;
        }
        std::vector<std::string> const texts = ConfigFields::Quoted(request);
        // The texts count by position: client ID, user, password. With fewer than three nothing is
        // applied, not even the flag. An empty password is still a text and passes.
        if (texts.size() < 3) {
            Log::addError("CRI-Server: Could not parse CONFIG SetCloudConnection: Incomplete parameters");
            return;
        }
        std::string const& clientId = texts[0];
        std::string const& user = texts[1];
        std::string const& password = texts[2];
        Log::instance().addInternal(Logging::INFO,
                                    "CRI-Server: Received SetCloudConnection: enabled=%s, client ID='%s', user "
                                    "name='%s', has password=%s",
                                    enabledText, clientId, user, std::string(password.empty() ? "no" : "yes"));
        cloud->SetCloudConnection(enabled, clientId, user, password);
        connection.SaveProjectConfig();
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Could not parse CONFIG SetCloudConnection: %s",
                                    std::string(e.what()));
    }
}

void ConfigPeripherals::SetCloudInfo(RequestContext& connection, Request const& request)
{
    std::shared_ptr<ControllerShell> const cloud = CloudShell(connection);
    if (!cloud) {
        Log::addError("CRI-Server: Could not change cloud info, cloud not available");
        return;
    }
    try {
        std::vector<std::string> const texts = ConfigFields::Quoted(request);
        if (texts.size() < 2) {
            Log::addError("CRI-Server: Could not parse CONFIG SetCloudInfo: Incomplete parameters");
            return;
        }
        // The two camera texts are taken only as a pair. With three texts the third is ignored and
        // both go on empty; the robot name and owner are set all the same.
        std::string const environment = texts.size() >= 4 ? texts[2] : std::string();
        std::string const workarea = texts.size() >= 4 ? texts[3] : std::string();
        cloud->SetCloudInfo(texts[0], texts[1], environment, workarea);
        Log::instance().addInternal(Logging::INFO,
                                    "CRI-Server: Received SetCloudInfo: robot name='%s', robot owner='%s', camera "
                                    "environment='%s', camera workarea='%s'",
                                    texts[0], texts[1], environment, workarea);
        connection.SaveProjectConfig();
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Could not parse CONFIG SetCloudInfo: %s",
                                    std::string(e.what()));
    }
}

void ConfigPeripherals::GetCloudBroker(RequestContext& connection, Request const&)
{
    ConfigReplies::SendCloudBroker(connection);
}

void ConfigPeripherals::SetCloudBroker(RequestContext& connection, Request const& request)
{
    std::shared_ptr<ControllerShell> const cloud = CloudShell(connection);
    if (!cloud) {
        Log::addError("CRI-Server: Could not change cloud broker, cloud not available");
        return;
    }
    std::vector<std::string> const texts = ConfigFields::Quoted(request);
    // Unlike the other cloud setters, this one also answers the client on bad input, with the
    // request id so that the reply can be matched.
    if (texts.size() < 2) {
        Log::addError("CRI-Server: Could not parse CONFIG SetCloudBroker: Incomplete parameters");
        connection.SendToClient(request.id, "CONFIGERROR CloudBroker incomplete_parameters");
        return;
    }
    // Every result except Set returns from inside the switch, so the log line, the save and the
    // reply below it belong to an accepted broker alone.
    switch (cloud->SetCloudBroker(texts[0], texts[1])) {
    case ControllerShell::CloudBrokerResult::InvalidBroker:
        Log::addError("CRI-Server: Cloud broker refused, it is no ssl://host:port address");
        connection.SendToClient(request.id, "CONFIGERROR CloudBroker invalid_broker");
        return;
    case ControllerShell::CloudBrokerResult::InvalidCaFile:
        Log::addError("CRI-Server: Cloud CA file refused, it is no path inside the working directory");
        connection.SendToClient(request.id, "CONFIGERROR CloudBroker invalid_ca_file");
        return;
    // Covers the case that the shell finds no cloud client although CloudShell saw one a moment
    // before. Like that earlier test, it is logged without a reply.
    case ControllerShell::CloudBrokerResult::NoCloud:
        Log::addError("CRI-Server: Could not change cloud broker, cloud not available");
        return;
    case ControllerShell::CloudBrokerResult::Set:
        break;
    }
    // Reads the values back, so the log shows what the shell now holds and not the texts of the
    // request.
    if (std::optional<ControllerShell::CloudBroker> const set = cloud->GetCloudBroker()) {
        Log::instance().addInternal(Logging::INFO, "CRI-Server: Received SetCloudBroker: broker='%s', CA file='%s'",
                                    set->broker, set->caFile);
    }
    connection.SaveProjectConfig();
    ConfigReplies::SendCloudBroker(connection);
}

} // namespace Corvane::Cri
