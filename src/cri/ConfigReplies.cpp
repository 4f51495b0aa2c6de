/*
 * Turns the current state of the robot and the project into space-separated text and queues it for
 * one client. Robot values come from snapshots, View for the configuration and Live for the
 * hardware status, while names, cloud, camera and program settings come through the
 * ControllerShell, which can be absent. The senders read stored state and never the request, so a
 * setter submits its change first and calls a sender afterwards; the client then sees what was
 * really kept. Where a source is missing, a sender either stays silent or sends a fixed fallback
 * value.
 */
#include "cri/ConfigReplies.h"

#include <cstdio>
#include <memory>

#include "camera/CameraManager.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/CameraConfigText.h"
#include "cri/ConfigFields.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "hardware/CanModule.h"
#include "robotmaster/RobotOperations.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"

namespace Corvane::Cri {

namespace {

constexpr std::size_t OUTPUTS = 64;
// Each output takes two bits, so a 64-bit word holds 32 outputs and the 64 outputs need two words
// per set of states.
constexpr std::size_t OUTPUTS_PER_WORD = 32;
// Index where the external axes start in the limit and velocity tables. E1 therefore reads slot 6
// even on a robot with four axes of its own.
constexpr std::size_t EXTERNAL_SLOT = 6;

// The caller passes number and slot separately because they differ for external axes: E1 has
// number 0 but slot 6. The slot is used as an index without a check, so the loops that call this
// must bound it.
void AppendAxis(std::string& line, char kind, unsigned number, unsigned id, Kinematic::LimitArray const& limits,
                Kinematic::RobotKinematic const& kinematic, std::size_t slot)
{
    line += ' ';
    line += kind;
    line += std::to_string(number + 1) + " " + std::to_string(id) + " " + ConfigFields::General6(limits[slot][0]) +
        " " + ConfigFields::General6(limits[slot][1]) + " " +
        ConfigFields::General6(kinematic.maxJointVelocities[slot]);
}

char const* ReplyTrueFalse(bool value) { return value ? "True" : "False"; }

std::string Quote(std::string const& text) { return "\"" + text + "\""; }

} // namespace

// The word goes into both the log and the error line, so it should be the sub-command the client
// used. Nothing is sent on success, and a refusal sends no current values; the caller follows up
// with the matching sender where the client should see them.
bool ConfigReplies::Apply(RequestContext& connection, Request const& request, char const* word,
                          RobotCommand const& command)
{
    CommandResult const result = connection.Robot().Submit(command);
    if (result.Succeeded()) {
        return true;
    }
    Log::addError(std::string("CRI-Server: ") + word + " refused: " + result.reason());
    connection.SendToClient(request.id, std::string("CONFIGERROR ") + word + " " + result.reason());
    return false;
}

void ConfigReplies::SendAxisConfig(RequestContext& connection)
{
    Kinematic::RobotKinematic const* const kinematic = connection.Kinematic();
    // A change of the modules published the live view before it returned.
    LiveView::Snapshot const live = connection.Robot().Live();
    // This refers into the snapshot, so live has to stay in scope until the line is built.
    std::optional<HardwareStatus> const& hardware = live->hardware;
    if (kinematic == nullptr || !hardware) {
        return;
    }
    Kinematic::LimitArray limits{};
    kinematic->GetMinMaxValues(limits);
    std::string line = "CONFIG Axes";
    // The bound of six keeps a robot axis from being printed with the limits of an external slot.
    for (unsigned j = 0; j < hardware->robotAxes.size() && j < EXTERNAL_SLOT; ++j) {
        AppendAxis(line, 'A', j, hardware->robotAxes[j].id, limits, *kinematic, j);
    }
    for (unsigned k = 0; k < hardware->externalAxes.size() && EXTERNAL_SLOT + k < limits.size(); ++k) {
        AppendAxis(line, 'E', k, hardware->externalAxes[k].id, limits, *kinematic, EXTERNAL_SLOT + k);
    }
    // Tool and platform axes carry only a one-based number and an id, for example " T1 32", so a
    // reader of the line must not expect limits after them.
    for (std::size_t l = 0; l < hardware->toolAxes.size(); ++l) {
        line += " T" + std::to_string(l + 1) + " " + std::to_string(hardware->toolAxes[l].id);
    }
    for (std::size_t m = 0; m < hardware->platformAxes.size(); ++m) {
        line += " P" + std::to_string(m + 1) + " " + std::to_string(hardware->platformAxes[m].id);
    }
    connection.SendToClient(std::move(line));
}

// Without hardware status the client still gets an answer, "CONFIG DIOModules 0", unlike the axis
// line, which is then left out.
void ConfigReplies::SendDIOModulesConfig(RequestContext& connection)
{
    LiveView::Snapshot const live = connection.Robot().Live();
    std::optional<HardwareStatus> const& hardware = live->hardware;
    std::string line = "CONFIG DIOModules " + std::to_string(hardware ? hardware->digitalIO.size() : 0U);
    if (hardware) {
        for (DigitalIOModuleStatus const& module : hardware->digitalIO) {
            if (!module.present) {
                continue;
            }
            line += " MODULE " + std::to_string(module.id) + " " + std::to_string(module.inputs) + " " +
                std::to_string(module.outputs) + " " + std::to_string(module.firstInput) + " " +
                std::to_string(module.firstOutput);
        }
    }
    connection.SendToClient(std::move(line));
}

// Packs the states as SetDOutDefaults unpacks them: words 0 and 1 hold the reset states, words 2
// and 3 the error states. Output 33 falls in the second word of each pair, because 33 / 32 is 1,
// at shift 2 * (33 % 32) = 2. A change to this layout has to be made in both places.
std::string ConfigReplies::DOutDefaultsLine(ConfigurationSnapshot const& view)
{
    unsigned long long words[4] = {};
    for (std::size_t n = 0; n < OUTPUTS; ++n) {
        std::size_t const word = n / OUTPUTS_PER_WORD;
        unsigned const shift = static_cast<unsigned>(2 * (n % OUTPUTS_PER_WORD));
        int const channel = static_cast<int>(n);
        words[word] |= static_cast<unsigned long long>(DOutTargetStateToUInt(view.DOutReset(channel))) << shift;
        words[2 + word] |= static_cast<unsigned long long>(DOutTargetStateToUInt(view.DOutError(channel))) << shift;
    }
    // The longest line is 20 characters of text, four words of 16 hex digits and three spaces, 87
    // in total, so it fits with its terminator.
    char line[128];
    std::snprintf(line, sizeof(line), "CONFIG DOutDefaults %llx %llx %llx %llx", words[0], words[1], words[2],
                  words[3]);
    return line;
}

void ConfigReplies::SendDOutDefaults(RequestContext& connection)
{
    connection.SendToClient(DOutDefaultsLine(*connection.Robot().View()));
}

void ConfigReplies::SendNames(RequestContext& connection, ControllerShell::NameKind kind)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    if (!shell) {
        return;
    }
    std::string line;
    switch (kind) {
    case ControllerShell::NameKind::Inputs:
        line = "CONFIG InputNames";
        break;
    case ControllerShell::NameKind::Outputs:
        line = "CONFIG OutputNames";
        break;
    case ControllerShell::NameKind::GlobalSignals:
        line = "CONFIG GSigNames";
        break;
    }
    for (std::string const& name : shell->Names(kind)) {
        // The quotes keep a name with spaces together as one field, and backslashes are escaped
        // before the quotes are put round it.
        line.append(" ").append(Quote(StringUtils::EscapeBackslash(name)));
    }
    connection.SendToClient(std::move(line));
}

void ConfigReplies::SendKinematicLimits(RequestContext& connection)
{
    // The optional is copied because the snapshot returned by View is a temporary that is released
    // at the end of this statement.
    std::optional<RobotOperations::JointLimits> const joints = connection.Robot().View()->jointLimits;
    if (!joints) {
        return;
    }
    std::string line = "CONFIG KinematicLimits";
    // Only the robot's own joints are listed, at most six, as minimum and maximum in turn. Limits
    // of external axes appear in the E entries of the axis line instead.
    for (int j = 0; j < joints->jointCount && j < static_cast<int>(EXTERNAL_SLOT); ++j) {
        auto const slot = static_cast<std::size_t>(j);
        line.append(" ").append(ConfigFields::General5(joints->limits[slot][0]));
        line.append(" ").append(ConfigFields::General5(joints->limits[slot][1]));
    }
    connection.SendToClient(std::move(line));
}

void ConfigReplies::SendGantryLengths(RequestContext& connection)
{
    std::array<double, 3> const lengths = connection.Robot().View()->variableJoints;
    char line[160];
    std::snprintf(line, sizeof(line), "CONFIG GantryLength %f %f %f", lengths[0], lengths[1], lengths[2]);
    connection.SendToClient(line);
}

void ConfigReplies::SendBrakeConfig(RequestContext& connection)
{
    char line[96];
    // The snapshot is kept while its values are read.
    RobotView::Snapshot const view = connection.Robot().View();
    RobotConfig const& config = view->config;
    std::snprintf(line, sizeof(line), "CONFIG Brake %d %d %d", config.brakeDOut, config.brakeDelayMS,
                  config.eStopDIn);
    connection.SendToClient(line);
}

// Without a shell the answer is 0, the same as for a project that does not stop on an error.
void ConfigReplies::SendProgramDefaultState(RequestContext& connection)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    bool const stop = shell && shell->ProgramStopOnError();
    connection.SendToClient(stop ? "CONFIG ProgramDefaultState 1" : "CONFIG ProgramDefaultState 0");
}

// An empty gripper name is sent as "none", so the button flag stays the second field after "Tool".
// Without a shell the flag is "false".
void ConfigReplies::SendToolConfig(RequestContext& connection)
{
    std::string tool = connection.Robot().View()->identity.gripper;
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    bool const buttons = shell && shell->ShowGripperButtons();
    connection.SendToClient("CONFIG Tool " + (tool.empty() ? std::string("none") : tool) + " " +
                            (buttons ? "true" : "false"));
}

void ConfigReplies::PublishReferencingProgramConfig(RequestContext& connection)
{
    RobotView::Snapshot const view = connection.Robot().View();
    std::string const& program = view->referencingProgram;
    // The "n/a" holds the place of an empty program name, so the flag after it keeps its position.
    connection.SendToClient("CONFIG ReferencingProgram " + (program.empty() ? std::string("n/a") : program) + " " +
                            (view->runProgramAfterRefAll ? "true" : "false"));
}

// The box is reported only when the view has a kinematic model. The numbers go out as a minimum
// and maximum per axis, x first, then y and z.
void ConfigReplies::SendVirtualBoxConfig(RequestContext& connection)
{
    RobotView::Snapshot const view = connection.Robot().View();
    if (!view->kinematicModel) {
        return;
    }
    VirtualBox const& box = view->virtualBox;
    std::string line = std::string("CONFIG VBox ") + ReplyTrueFalse(box.active);
    for (double const value : {box.min.x, box.max.x, box.min.y, box.max.y, box.min.z, box.max.z}) {
        line.append(" ").append(ConfigFields::General6(static_cast<float>(value)));
    }
    connection.SendToClient(std::move(line));
}

// "CONFIG Camera 0" lets the client tell an answer without cameras from no answer;
// PublishCameraConfig alone would send nothing for an empty list.
void ConfigReplies::SendCameraConfig(RequestContext& connection)
{
    Camera::CameraManager const* const cameras = CamerasOf(connection.Shell());
    std::list<std::string> const lines =
        cameras ? CameraConfigText::Lines(cameras->GetCameras()) : std::list<std::string>{};
    if (lines.empty()) {
        connection.SendToClient("CONFIG Camera 0");
        return;
    }
    PublishCameraConfig(connection, lines);
}

void ConfigReplies::PublishCameraConfig(RequestContext& connection, std::list<std::string> const& lines)
{
    for (std::string const& line : lines) {
        connection.SendToClient(line);
    }
}

// The three flags come in a fixed order: enabled, credentials set, connected. Credentials are
// reported only as being set or not.
void ConfigReplies::PublishCloudInfo(RequestContext& connection)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    std::optional<ControllerShell::CloudInfo> const cloud = shell ? shell->GetCloudInfo() : std::nullopt;
    if (!cloud) {
        return;
    }
    std::string line = "CONFIG Cloud ";
    line += ReplyTrueFalse(cloud->enabled);
    line += " ";
    line += ReplyTrueFalse(cloud->credentialsSet);
    line += " ";
    line += ReplyTrueFalse(cloud->connected);
    // The quotes give an empty text a field of its own, so the texts after it do not move forward.
    for (std::string const& text : {cloud->clientId, cloud->robotName, cloud->robotOwner, cloud->cameraEnvironment,
                                    cloud->cameraWorkarea}) {
        line.append(" ").append(Quote(text));
    }
    connection.SendToClient(std::move(line));
}

// Sends nothing when there is no shell or the shell has no broker data. Both texts are escaped and
// quoted, since a file path can hold backslashes and spaces.
void ConfigReplies::SendCloudBroker(RequestContext& connection)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    std::optional<ControllerShell::CloudBroker> const cloud = shell ? shell->GetCloudBroker() : std::nullopt;
    if (!cloud) {
        return;
    }
    connection.SendToClient("CONFIG CloudBroker " + Quote(StringUtils::EscapeBackslash(cloud->broker)) + " " +
                            Quote(StringUtils::EscapeBackslash(cloud->caFile)));
}

} // namespace Corvane::Cri
