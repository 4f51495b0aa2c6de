/*
 * Answers the "CONFIG" requests for axes, digital IO, names, limits, gantry, brake, program state
 * and external axes. A setter reads its fields, checks them before anything is changed, then
 * submits a command to the robot or updates the ControllerShell, and finally has ConfigReplies
 * send the stored state back. There are two ways to persist a change: limits, gantry lengths and
 * brake submit SaveRobotFile, while IO modules, output defaults, program state and external axes
 * call SaveProjectConfig. Checks come first because several settings need more than one command,
 * and a late parse error would leave them half changed.
 */
#include "cri/ConfigRobot.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/ConfigFields.h"
#include "cri/ConfigReplies.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "kinematics/RobotKinematic.h"
#include "robotmaster/RobotOperations.h"
#include "hardware/HardwareProtocol.h"

namespace Corvane::Cri {

namespace {

using NameKind = ControllerShell::NameKind;

constexpr std::size_t MAX_DIO_MODULES = 10;
// These two describe the same packing that ConfigReplies::DOutDefaultsLine writes, two bits per
// output and 32 outputs per word, and must stay equal to its constants.
constexpr std::size_t CONFIG_ROBOT_OUTPUTS = 64;
constexpr std::size_t CONFIG_ROBOT_OUTPUTS_PER_WORD = 32;
// The limit table has slots 0 to 5 for the robot's axes and 6 to 8 for E1 to E3, so LIMIT_SLOTS -
// ROBOT_SLOTS gives the three external axes.
constexpr std::size_t LIMIT_SLOTS = 9;
constexpr std::size_t ROBOT_SLOTS = 6;
constexpr int MAX_CHANNEL = 63;
constexpr int MAX_EXTERNAL_AXES = 3;
// N, Number, file word, kinematic word, motion mode word, then the id and
// ten numbers.
constexpr std::size_t EXTERNAL_AXIS_FIELDS = 16;
// The longest brake release delay a robot is given, in ms.
constexpr int MAX_BRAKE_DELAY_MS = 10000;
// The longest gantry axis, in mm.
constexpr double MAX_GANTRY_LENGTH = 100000.0;

// The reply is read back from the shell, so the client sees the names as stored and not as it sent
// them. Without a shell the request is dropped with no reply.
void SetNames(RequestContext& connection, Request const& request, NameKind kind)
{
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    if (!shell) {
        return;
    }
    shell->SetNames(kind, ConfigFields::Quoted(request));
    ConfigReplies::SendNames(connection, kind);
}

// Accepts -1, which means no channel, and the channels 0 to 63.
bool IsChannel(int value) { return value >= -1 && value <= MAX_CHANNEL; }

// A limit pair the kinematic model can hold: both ends fit a float and the
// minimum is not above the maximum.
bool IsLimitPair(double min, double max)
{
    // Equal ends are accepted, so an axis may be held at one position. A NaN at either end makes
    // the comparison false and the pair is refused.
    return ConfigFields::FitsFloat(min) && ConfigFields::FitsFloat(max) && min <= max;
}

void InvalidExternalAxis() { Log::addError("CRI-Server: Invalid SetExternalAxis message"); }

// The ten numbers of an external axis, in request order: gear scale, min,
// max, speed, acceleration, jerk, direction angle, lz0, direction, offset.
bool IsAxisRecord(std::vector<double> const& reals)
{
    using Rule = Kinematic::RobotKinematic::ValueRule;
    // FitsFloat is asked as well as the rule, because a value can be finite as a double and still
    // be too large for a float.
    auto const valid = [](double value, Rule rule) {
        return ConfigFields::FitsFloat(value) && Kinematic::RobotKinematic::IsValidValue(value, rule);
    };
    // The indexes are not checked here, so the caller must have made sure that all ten numbers are
    // present. A gear scale of 0 passes the Finite rule and needs its own test.
    return valid(reals[0], Rule::Finite) && reals[0] != 0.0 && IsLimitPair(reals[1], reals[2]) &&
        valid(reals[3], Rule::Positive) && valid(reals[4], Rule::Positive) && valid(reals[5], Rule::Positive) &&
        valid(reals[6], Rule::Finite) && valid(reals[7], Rule::Finite) && valid(reals[8], Rule::Direction) &&
        valid(reals[9], Rule::Finite);
}

} // namespace

// Asking for the axes also marks the connection through SetModernClientSeen, which no other
// handler here does. The mark is set after the reply is queued, even when SendAxisConfig had
// nothing to send.
void ConfigRobot::GetAxes(RequestContext& connection, Request const&)
{
    ConfigReplies::SendAxisConfig(connection);
    connection.SetModernClientSeen();
}

void ConfigRobot::GetDIOModules(RequestContext& connection, Request const&)
{
    ConfigReplies::SendDIOModulesConfig(connection);
}

// Takes a list of module ids that ends at the first id that is not positive: "16 32 0 48"
// configures 16 and 32. A list without any valid id is not an error but asks for no modules.
void ConfigRobot::SetDIOModules(RequestContext& connection, Request const& request)
{
    ConfigFields::Numbers<int> const numbers = ConfigFields::Integers(request, MAX_DIO_MODULES);
    if (numbers.malformed) {
        Log::addError("CRI-Server: Received SetDIOModules request but could not parse parameters");
        return;
    }
    std::vector<int> ids;
    std::string text;
    for (int const id : numbers.values) {
        if (id <= 0) {
            break;
        }
        ids.push_back(id);
        char part[48];
        // The id is shown in decimal and hex, for example " 16 (0x10)". It is positive here, so
        // the cast to unsigned keeps its value, and the longest text fits well within the 48
        // characters.
        std::snprintf(part, sizeof(part), " %d (0x%x)", id, static_cast<unsigned>(id));
        text += part;
    }
    if (ids.empty()) {
        Log::addInfo("CRI-Server: DIO module configuration changed, 0 modules");
    } else {
        Log::instance().addInternal(Logging::INFO, "CRI-Server: DIO module configuration changed, %d modules, IDs:%s",
                                    static_cast<int>(ids.size()), text);
    }
    RobotOperations& robot = connection.Robot();
    // Submit is called directly and not through Apply, so that the handler can use its own log
    // text; the client gets the same form of CONFIGERROR line.
    CommandResult const result = robot.Submit(Commands::SetDigitalIOModules{ids});
    if (!result.Succeeded()) {
        Log::addError("CRI-Server: DIO modules not changed: " + result.reason());
        // The client learns why, and sees the modules as they stay.
        connection.SendToClient(request.id, "CONFIGERROR SetDIOModules " + result.reason());
    }
    connection.SaveProjectConfig();
    ConfigReplies::SendDIOModulesConfig(connection);
}

void ConfigRobot::GetDOutDefaults(RequestContext& connection, Request const&)
{
    ConfigReplies::SendDOutDefaults(connection);
}

// Needs four hex words: the reset states of outputs 0 to 31 and 32 to 63, then the error states in
// the same split. This is the order GetDOutDefaults reports, so a client can send a reported line
// back unchanged.
void ConfigRobot::SetDOutDefaults(RequestContext& connection, Request const& request)
{
    unsigned long long words[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<std::string_view> const token = ConfigFields::Token(request, i);
        std::optional<unsigned long long> const value = token ? ConfigFields::ParseHex(*token) : std::nullopt;
        // One missing or unreadable word refuses the whole request, since no command has been
        // submitted yet.
        if (!value) {
            Log::addError("CRI-Server: Received SetDOutDefaults request but could not parse parameters");
            return;
        }
        words[i] = *value;
    }
    // Every output in one change: no reader sees some outputs set and
    // others not yet.
    Commands::SetDOutTargets targets;
    for (std::size_t n = 0; n < CONFIG_ROBOT_OUTPUTS; ++n) {
        // Output n is found at word n / 32 and bit 2 * (n % 32). With a first word of 0x4, output
        // 1 has shift 2 and (0x4 >> 2) & 3 = 1, while the other outputs of that word get 0.
        std::size_t const word = n / CONFIG_ROBOT_OUTPUTS_PER_WORD;
        unsigned const shift = static_cast<unsigned>(2 * (n % CONFIG_ROBOT_OUTPUTS_PER_WORD));
        targets.reset[n] = DOutTargetStateFromUInt(static_cast<unsigned>((words[word] >> shift) & 3U));
        targets.error[n] = DOutTargetStateFromUInt(static_cast<unsigned>((words[2 + word] >> shift) & 3U));
    }
    // A refused change is followed by the current defaults too, so the client can drop the values
    // it tried to set.
    if (!ConfigReplies::Apply(connection, request, "SetDOutDefaults", targets)) {
        ConfigReplies::SendDOutDefaults(connection);
        return;
    }
    Log::addInfo("CRI-Server: DOut defaults set");
    connection.SaveProjectConfig();
    ConfigReplies::SendDOutDefaults(connection);
}

void ConfigRobot::GetInputNames(RequestContext& connection, Request const&)
{
    ConfigReplies::SendNames(connection, NameKind::Inputs);
}

void ConfigRobot::GetOutputNames(RequestContext& connection, Request const&)
{
    ConfigReplies::SendNames(connection, NameKind::Outputs);
}

void ConfigRobot::GetGSigNames(RequestContext& connection, Request const&)
{
    ConfigReplies::SendNames(connection, NameKind::GlobalSignals);
}

void ConfigRobot::SetInputNames(RequestContext& connection, Request const& request)
{
    SetNames(connection, request, NameKind::Inputs);
}

void ConfigRobot::SetOutputNames(RequestContext& connection, Request const& request)
{
    SetNames(connection, request, NameKind::Outputs);
}

void ConfigRobot::SetGSigNames(RequestContext& connection, Request const& request)
{
    SetNames(connection, request, NameKind::GlobalSignals);
}

void ConfigRobot::GetKinematicLimits(RequestContext& connection, Request const&)
{
    ConfigReplies::SendKinematicLimits(connection);
}

// Takes minimum and maximum pairs, the robot's axes first and the external axes directly after
// them. All pairs are checked before the table is built, so one bad pair leaves every limit as it
// was. Fewer than two values, or a robot without joint limits, end the request without a reply.
void ConfigRobot::SetKinematicLimits(RequestContext& connection, Request const& request)
{
    // Every value is read, so pairs beyond the table are seen and refused.
    ConfigFields::Numbers<double> const numbers = ConfigFields::Reals(request, ConfigFields::FieldCount(request));
    if (numbers.malformed) {
        Log::addError("CRI-Server: Invalid SetKinematicLimits message, limits not changed");
        return;
    }
    std::size_t const n = numbers.values.size();
    if (n < 2) {
        return;
    }
    RobotOperations& robot = connection.Robot();
    std::optional<RobotOperations::JointLimits> const joints = robot.View()->jointLimits;
    if (!joints) {
        return;
    }
    // The clamp keeps a negative count from turning into a huge unsigned number, and a count above
    // six from reaching into the external slots.
    std::size_t const robotAxes = static_cast<std::size_t>(std::clamp(joints->jointCount, 0, 6));
    // The division drops a last value without a partner: five values give two pairs.
    std::size_t const pairs = n / 2;
    // Pairs after the robot's axes go to E1..E3; more than those are refused
    // as a whole, so no pair lands in a slot it was not meant for.
    if (pairs > robotAxes + (LIMIT_SLOTS - ROBOT_SLOTS)) {
        // With four robot axes up to seven pairs are accepted, four for the robot and three for E1
        // to E3.
        Log::instance().addInternal(
            Logging::ERROR,
            "CRI-Server: Invalid SetKinematicLimits message, %d limit pairs for %d axes, limits "
            "not changed",
            static_cast<int>(pairs), static_cast<int>(robotAxes + LIMIT_SLOTS - ROBOT_SLOTS));
        return;
    }
    for (std::size_t i = 0; i < pairs; ++i) {
        if (!IsLimitPair(numbers.values[2 * i], numbers.values[2 * i + 1])) {
            Log::instance().addInternal(Logging::ERROR,
                                        "CRI-Server: Invalid SetKinematicLimits message, limits of axis %d out of "
                                        "range or minimum above maximum, limits not changed",
                                        static_cast<int>(i) + 1);
            return;
        }
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: Setting kinematic limits, number of received values: %d",
                                static_cast<int>(n));
    Kinematic::LimitArray limits{};
    for (std::size_t i = 0; i < pairs; ++i) {
        double const min = numbers.values[2 * i];
        double const max = numbers.values[2 * i + 1];
        Log::instance().addInternal(Logging::INFO, "CRI-Server: Kin limits axis %d: %f %f",
                                    static_cast<int>(i) + 1, min, max);
        // Pairs after the robot's axes jump over its unused slots. With four axes, pair 3 stays in
        // slot 3, and pair 4 goes to 4 + 6 - 4 = 6, the slot of E1.
        std::size_t const slot = i < robotAxes ? i : i + ROBOT_SLOTS - robotAxes;
        limits[slot] = {static_cast<float>(min), static_cast<float>(max)};
    }
    if (!ConfigReplies::Apply(connection, request, "SetKinematicLimits", Commands::SetJointLimits{limits})) {
        return;
    }
    // The new limits are already active here. If saving is refused, the client gets a CONFIGERROR
    // line and then still the limits now in use.
    ConfigReplies::Apply(connection, request, "SetKinematicLimits", Commands::SaveRobotFile{});
    ConfigReplies::SendKinematicLimits(connection);
}

void ConfigRobot::GetGantryLength(RequestContext& connection, Request const&)
{
    ConfigReplies::SendGantryLengths(connection);
}

// Every outcome, also an invalid message, ends with the current lengths being sent. One to three
// lengths may be given, and a missing one is taken as 0, not as unchanged.
void ConfigRobot::SetGantryLength(RequestContext& connection, Request const& request)
{
    ConfigFields::Numbers<double> const numbers = ConfigFields::Reals(request, 3);
    if (numbers.malformed) {
        Log::addError("CRI-Server: Invalid SetGantryLength message, lengths not changed");
    } else if (numbers.values.empty()) {
        Log::addError("CRI-Server: Got gantry axis lengths message without parameters");
    } else if (std::any_of(numbers.values.begin(), numbers.values.end(),
                           [](double length) { return length < 0.0 || length > MAX_GANTRY_LENGTH; })) {
        Log::addError("CRI-Server: Invalid SetGantryLength message, a length is outside 0 to 100000 mm, lengths not "
                      "changed");
    } else {
        double lengths[3] = {};
        // The copy has no bound of its own; it relies on the limit of three passed to Reals to
        // match the size of the array.
        std::copy(numbers.values.begin(), numbers.values.end(), lengths);
        if (std::shared_ptr<ControllerShell> const shell = connection.Shell()) {
            // The plate reaches 500 below zero and 350 beyond the first two lengths: a first
            // length of 2000 gives -500 to 2350. The third length has no part in it.
            shell->SetGroundPlate(-500, lengths[0] + 350, -500, lengths[1] + 350);
        }
        // The file is saved only after the lengths were accepted, so a refused change is not
        // followed by a save.
        if (ConfigReplies::Apply(connection, request, "SetGantryLength",
                                 Commands::SetVariableJoints{lengths[0], lengths[1], lengths[2]})) {
            ConfigReplies::Apply(connection, request, "SetGantryLength", Commands::SaveRobotFile{});
        }
    }
    ConfigReplies::SendGantryLengths(connection);
}

void ConfigRobot::GetBrake(RequestContext& connection, Request const&) { ConfigReplies::SendBrakeConfig(connection); }

// The fields are brake output, release delay in ms and emergency stop input, the order in which
// SendBrakeConfig reports them. A request with only "5" sets output 5, keeps the delay and sets
// the stop input to none.
void ConfigRobot::SetBrake(RequestContext& connection, Request const& request)
{
    ConfigFields::Numbers<int> const numbers = ConfigFields::Integers(request, 3);
    if (numbers.malformed) {
        Log::addError("CRI-Server: Invalid SetBrake message, brake not changed");
        return;
    }
    std::vector<int> const& values = numbers.values;
    // A missing channel means none; a missing delay keeps the delay.
    int const brake = values.empty() ? -1 : values[0];
    int const eStop = values.size() < 3 ? -1 : values[2];
    // The delay is checked only if it was sent, as values[1] does not exist otherwise.
    if (!IsChannel(brake) || !IsChannel(eStop) ||
        (values.size() >= 2 && (values[1] < 0 || values[1] > MAX_BRAKE_DELAY_MS))) {
        Log::addError("CRI-Server: Invalid SetBrake message, a channel is outside -1 to 63 or the delay outside 0 to "
                      "10000 ms, brake not changed");
        return;
    }
    // An empty optional tells the command to leave the delay alone; a 0 would be a real delay of
    // no time.
    Commands::SetBrakeConfig const command{
        brake, values.size() >= 2 ? std::optional<int>(values[1]) : std::nullopt, eStop};
    if (!ConfigReplies::Apply(connection, request, "SetBrake", command)) {
        ConfigReplies::SendBrakeConfig(connection);
        return;
    }
    Log::addInfo("CRI-Server: Brake DOut set to " + std::to_string(brake));
    ConfigReplies::Apply(connection, request, "SetBrake", Commands::SaveRobotFile{});
    ConfigReplies::SendBrakeConfig(connection);
}

void ConfigRobot::GetProgramDefaultState(RequestContext& connection, Request const&)
{
    ConfigReplies::SendProgramDefaultState(connection);
}

// A request without a value means PAUSE, and any number other than 0 means STOP. Text that is not
// a number is refused and changes nothing.
void ConfigRobot::SetProgramDefaultState(RequestContext& connection, Request const& request)
{
    std::optional<std::string_view> const token = ConfigFields::Token(request, 0);
    bool stop = false;
    if (token && ConfigFields::FieldCount(request) > 0) {
        std::optional<int> const value = Request::ParseDecimal(*token);
        if (!value) {
            Log::addError("CRI-Server: Invalid SetProgramDefaultState message");
            return;
        }
        stop = *value != 0;
    }
    Log::addInfo(stop ? "CRI-Server: Program default state set to STOP"
                      : "CRI-Server: Program default state set to PAUSE");
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    // When the state is already the wanted one, the handler neither saves nor replies, so a client
    // must not wait for an answer to a repeated request.
    if (!shell || shell->ProgramStopOnError() == stop) {
        return;
    }
    shell->SetProgramStopOnError(stop);
    connection.SaveProjectConfig();
    ConfigReplies::SendProgramDefaultState(connection);
}

// Maps an angle in degrees to 0, 90, 180 or 270. The borders lie one degree before each quarter
// turn, so an angle that rounding left just short still counts: 89.5 gives 90, while 88 gives 0. A
// negative angle is first turned once round, so -90 becomes 270.
int ConfigRobot::DirectionQuadrant(float angle)
{
    if (angle < 0) {
        angle += 360;
    }
    if (angle >= 0 && angle < 89) {
        return 0;
    }
    if (angle < 179) {
        return 90;
    }
    if (angle < 269) {
        return 180;
    }
    return 270;
}

// Sets one external axis and at the same time the number of axes wanted. A count of 0 clears them
// all; otherwise the full record of 16 fields is needed, and axes beyond the count are removed
// before this one is set. Parsing, range checks and the check for a configured robot all come
// before the first command, so an invalid message removes no axis.
void ConfigRobot::SetExternalAxis(RequestContext& connection, Request const& request)
{
    RobotOperations& robot = connection.Robot();
    std::size_t const fields = ConfigFields::FieldCount(request);
    // The field count is tested before the word is read, so a request without fields gives no
    // number and is refused below.
    std::optional<int> const wanted =
        fields >= 1 ? Request::ParseDecimal(request.Word(ConfigFields::FIRST)) : std::nullopt;
    if (!wanted || *wanted < 0 || *wanted > MAX_EXTERNAL_AXES) {
        InvalidExternalAxis();
        return;
    }
    // No axis wanted: every external axis goes, whatever follows the count.
    if (*wanted == 0 || fields < EXTERNAL_AXIS_FIELDS) {
        // A short record is valid only for clearing, and then a second field must follow the
        // count: "0 0" clears, while "0" alone or "2 0" is refused.
        if (*wanted != 0 || fields < 2) {
            InvalidExternalAxis();
            return;
        }
        Log::addInfo("CRI-Server: Clearing external axes");
        // With no robot configured or no external axes, there is nothing to clear, and the request
        // ends without a reply or a save.
        if (RobotView::Snapshot const view = robot.View(); view->robotConfigured && !view->externalAxes.empty()) {
            bool const cleared = ConfigReplies::Apply(connection, request, "SetExternalAxis",
                                                      Commands::ClearExternalAxes{});
            ConfigReplies::SendAxisConfig(connection);
            if (cleared) {
                connection.SaveProjectConfig();
            }
        }
        return;
    }
    // Counted from first, word 1 is the axis number, 2 the file, 3 the kinematic, 4 the motion
    // mode, 5 the id, and 6 to 15 are the ten numbers.
    std::size_t const first = ConfigFields::FIRST;
    std::optional<int> const number = Request::ParseDecimal(request.Word(first + 1));
    std::optional<int> const id = Request::ParseDecimal(request.Word(first + 5));
    std::vector<double> reals;
    for (std::size_t i = 6; i < EXTERNAL_AXIS_FIELDS; ++i) {
        std::optional<double> const value = ConfigFields::ParseReal(request.Word(first + i));
        if (!value) {
            // Stopping at the first unreadable number leaves the list short, and the size check
            // below then refuses the record.
            break;
        }
        reals.push_back(*value);
    }
    // Axis numbers start at 0 and must lie below the count: with a count of 2 only 0 and 1 are
    // accepted. This check also guarantees the ten entries that IsAxisRecord and the assignments
    // below index.
    if (!number || *number < 0 || *number >= *wanted || !id || *id < 0 || reals.size() != EXTERNAL_AXIS_FIELDS - 6 ||
        request.Word(first + 2).size() > Request::MAX_WORD) {
        InvalidExternalAxis();
        return;
    }
    if (!IsAxisRecord(reals)) {
        Log::addError("CRI-Server: Invalid SetExternalAxis message, a value is out of range (gear scale 0, minimum "
                      "above maximum, speed, acceleration or jerk not above 0, direction not 1 or -1), axis not "
                      "changed");
        return;
    }
    if (!robot.View()->robotConfigured) {
        Log::addError("CRI-Server: External axis not changed, the robot is not configured");
        return;
    }
    Hardware::ExternalAxis axis;
    axis.Number = *number;
    std::string file(request.Word(first + 2));
    axis.Kinematic = Hardware::ExternalAxis::KinematicFromString(std::string(request.Word(first + 3)));
    axis.MotionMode = Hardware::ExternalAxis::MotionModeFromString(std::string(request.Word(first + 4)));
    axis.Id = Hardware::CanId(static_cast<std::uint32_t>(*id));
    axis.GearScale = reals[0];
    axis.Min = reals[1];
    axis.Max = reals[2];
    axis.VelMax = reals[3];
    axis.Acc = reals[4];
    axis.AccInc = reals[5];
    // The angle is stored as a quarter turn, so a later query can report another value than was
    // sent: 45 comes back as 0.
    axis.DirectionAngleToY = DirectionQuadrant(static_cast<float>(reals[6]));
    axis.lz0 = reals[7];
    axis.Direction = reals[8];
    axis.Offset = reals[9];
    // "na" stands for no file and is stored as an empty type; GetExternalAxes turns it back into
    // "na".
    if (file == "na") {
        file.clear();
    }
    std::replace(file.begin(), file.end(), '\\', '/');
    // A file name is logged as an error but does not refuse the axis; the name is kept as its
    // type.
    if (!file.empty()) {
        Log::addError("CRI-Server: Configuration file for external axis is not supported anymore");
    }
    axis.Type = file;
    // The axes beyond the count wanted go, the last first.
    for (int n = static_cast<int>(robot.View()->externalAxes.size()) - 1; n >= *wanted; --n) {
        if (!ConfigReplies::Apply(connection, request, "SetExternalAxis", Commands::RemoveExternalAxis{n})) {
            ConfigReplies::SendAxisConfig(connection);
            return;
        }
    }
    // Runs after the removals, so the number of the axis is applied to a list already cut to the
    // wanted count.
    if (!ConfigReplies::Apply(connection, request, "SetExternalAxis", Commands::SetExternalAxis{axis})) {
        // The client learns why, and sees the axes as they stay.
        ConfigReplies::SendAxisConfig(connection);
        return;
    }
    ConfigReplies::SendAxisConfig(connection);
    connection.SaveProjectConfig();
}

// Sends one line per axis, with the fields in the order SetExternalAxis reads them: count,
// zero-based number, type, kinematic, motion mode, id and the ten numbers.
void ConfigRobot::GetExternalAxes(RequestContext& connection, Request const&)
{
    // Every line from one snapshot: the count and the axes agree.
    RobotView::Snapshot const view = connection.Robot().View();
    int const n = static_cast<int>(view->externalAxes.size());
    if (n < 1) {
        // An empty list is answered with "0 0", so the client gets a line in any case; the same
        // two fields sent to SetExternalAxis clear the axes.
        connection.SendToClient("CONFIG ExternalAxis 0 0");
        return;
    }
    for (int i = 0; i < n; ++i) {
        Hardware::ExternalAxis const& axis = view->externalAxes[static_cast<std::size_t>(i)];
        std::string line = "CONFIG ExternalAxis " + std::to_string(n) + " " + std::to_string(i) + " " +
            (axis.Type.empty() ? std::string("na") : axis.Type) + " " +
            Hardware::ExternalAxis::KinematicToString(axis.Kinematic) + " " +
            Hardware::ExternalAxis::MotionModeToString(axis.MotionMode) + " " + std::to_string(axis.Id.Id());
        for (double const value : {axis.GearScale, axis.Min, axis.Max, axis.VelMax, axis.Acc, axis.AccInc}) {
            line.append(" ").append(ConfigFields::General6(value));
        }
        // The direction angle is a whole number of degrees and is written without General6, which
        // is why the ten numbers are split over two loops.
        line.append(" ").append(std::to_string(axis.DirectionAngleToY));
        for (double const value : {axis.lz0, axis.Direction, axis.Offset}) {
            line.append(" ").append(ConfigFields::General6(value));
        }
        connection.SendToClient(std::move(line));
    }
}

} // namespace Corvane::Cri
