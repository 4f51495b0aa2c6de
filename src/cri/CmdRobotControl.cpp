/*
 * Serves the requests that change or report the robot's state, with one static handler for each
 * table entry. A handler reads its words from the request, checks them, logs the action and
 * typically submits a command struct to the robot, whose result it returns as the reply. Handlers
 * that answer with data send their own line through the connection and return Sent, so no CMDACK
 * follows. Argument checks come before Submit, so a malformed request is answered without reaching
 * the robot. The handlers keep nothing between calls; what they need to know comes from the
 * robot's View, Status and Live.
 */
#include "cri/CmdRobotControl.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "cri/CmdFileTransfer.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/ReferencingReport.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "foundation/StringUtils.h"
#include "robotmaster/MainCommands.h"
#include "robotmaster/RobotOperations.h"
#include "hardware/HardwareProtocol.h"
#include "motion/IPO.h"

namespace Corvane::Cri {

namespace {

using Access = CmdGroup::Access;

// Fields of a "CMD" request: word 4 onwards.
constexpr std::size_t ROBOT_FIELD_1 = 4;
constexpr std::size_t ROBOT_FIELD_2 = 5;

// The length is part of the type. A new sub-command needs the 26 raised with it: a longer list
// does not compile, and a length larger than the list leaves value-initialised entries without a
// handler at the end.
constexpr std::array<CmdGroup::SubCommand, 26> ROBOT_CONTROL_TABLE{{
    {"SaveConfig", Access::Open, &CmdRobotControl::SaveConfig},
    {"ListFiles", Access::Open, &CmdRobotControl::ListFiles},
    {"Connect", Access::Gated, &CmdRobotControl::Connect},
    {"Disconnect", Access::Gated, &CmdRobotControl::Disconnect},
    {"GetVersion", Access::Open, &CmdRobotControl::GetVersion},
    {"DOUT", Access::Gated, &CmdRobotControl::DigitalOutput},
    {"DIN", Access::Gated, &CmdRobotControl::DigitalInput},
    {"GSIG", Access::Open, &CmdRobotControl::GlobalSignal},
    {"ProgramReplayMode", Access::Open, &CmdRobotControl::ProgramReplayMode},
    {"Reset", Access::Gated, &CmdRobotControl::Reset},
    {"Enable", Access::Gated, &CmdRobotControl::Enable},
    {"Disable", Access::Gated, &CmdRobotControl::Disable},
    {"SetJointsToZero", Access::Gated, &CmdRobotControl::SetJointsToZero},
    {"ReferenceAllJoints", Access::Gated, &CmdRobotControl::ReferenceAllJoints},
    {"ReferenceSingleJoint", Access::Gated, &CmdRobotControl::ReferenceSingleJoint},
    {"ReferenceWithProg", Access::Gated, &CmdRobotControl::ReferenceWithProg},
    {"GetReferencingInfo", Access::Open, &CmdRobotControl::GetReferencingInfo},
    {"Override", Access::Gated, &CmdRobotControl::Override},
    {"MotionTypeJoint", Access::Gated, &CmdRobotControl::MotionTypeJoint},
    {"MotionTypeCartBase", Access::Gated, &CmdRobotControl::MotionTypeCartBase},
    {"MotionTypeCartTool", Access::Gated, &CmdRobotControl::MotionTypeCartTool},
    {"MotionTypePlatform", Access::Gated, &CmdRobotControl::MotionTypePlatform},
    // The change is gated inside; the answer is open.
    {"ZeroTorque", Access::Open, &CmdRobotControl::ZeroTorque},
    {"Gripper", Access::Gated, &CmdRobotControl::Gripper},
    {"GetActive", Access::Open, &CmdRobotControl::GetActive},
    {"SetActive", Access::Open, &CmdRobotControl::SetActive},
}};

// Log lines number outputs, inputs and signals from 1.
long long Human(int number) { return static_cast<long long>(number) + 1; }

// Used for log text only; the commands carry the bool itself.
char const* OnOff(bool on) { return on ? "TRUE" : "FALSE"; }

// Lets ZeroTorque and SetActive take "True", "TRUE" and "true" alike. The DOUT, DIN and GSIG
// values do not pass through here.
std::string Lower(std::string_view word) { return StringUtils::ToLower(std::string(word)); }

// An output, input or signal request: number and value word.
struct Switch {
    // 0-based as on the wire and not yet range-checked: the limit differs between the
    // sub-commands, so each handler tests it against its own count before using it.
    int number = 0;
    bool value = false;
};

// Empty when the number does not read as an integer or the value word is missing, which the
// callers answer with "could not parse command". Both fields are needed, so a number alone does
// not fall back to switching off.
std::optional<Switch> ReadSwitch(Request const& request)
{
    std::optional<int> const number = request.Int(ROBOT_FIELD_1);
    std::optional<std::string_view> const value = request.Field(ROBOT_FIELD_2);
    if (!number || !value) {
        return std::nullopt;
    }
    // Only the exact lower-case word "true" switches on. Any other word is not an error but means
    // false: "5 true" gives {5, true}, while "5 1" gives {5, false}.
    return Switch{*number, *value == "true"};
}

// Half-open range: with a count of 64 the numbers 0 to 63 pass and 64 does not. The lower test
// matters because the number is signed and is later used as an index or channel.
bool InRange(int number, int count) { return number >= 0 && number < count; }

// The entries of a directory below the Data directory, as the clients list
// them: forward slashes, relative to the Data directory.
std::string EntryName(std::filesystem::path const& entry, std::string const& dataPrefix)
{
    std::string name = entry.generic_string();
    // A quote inside a file name is dropped, so the listed name can differ from the one on disk.
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    // Where the backslash is not a path separator, generic_string() leaves it in place, so it is
    // replaced here as well.
    std::replace(name.begin(), name.end(), '\\', '/');
    // The prefix ends in a slash, so the cut leaves no leading one: with the prefix "/srv/Data/",
    // the entry "/srv/Data/Programs/a.xml" becomes "Programs/a.xml". An entry that does not
    // contain the prefix keeps its full path.
    std::size_t const at = name.find(dataPrefix);
    if (at != std::string::npos) {
        name.erase(0, at + dataPrefix.size());
    }
    return name;
}

// Shared by the four MotionType handlers. The log line is written whether or not the robot accepts
// the mode; only the returned result tells that. For the platform the line follows the submission,
// for the other types it precedes it, which fixes its place among lines logged while the command
// is submitted.
CommandResult SetMotionType(RequestContext& connection, RobotOperations::MotionType type, char const* name)
{
    std::string const line = std::string("CRI-Server: Set motion type to: ") + name;
    if (type != RobotOperations::PLATFORM) {
        Log::addInfo(line);
    }
    CommandResult const result = connection.Robot().Submit(Commands::SetMotionMode{type});
    if (type == RobotOperations::PLATFORM) {
        Log::addInfo(line);
    }
    return result;
}

} // namespace

// The table has static storage, so the span stays valid for the whole run and callers may keep it.
std::span<CmdGroup::SubCommand const> CmdRobotControl::Table() { return ROBOT_CONTROL_TABLE; }

CmdReply CmdRobotControl::SaveConfig(RequestContext& connection, Request const&)
{
    // The local shared_ptr keeps the shell alive until the save has returned, even if the
    // connection's owner lets go of it meanwhile.
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    if (!shell) {
        return CmdReply::Error("project manager not available");
    }
    Log::addInfo("CRI-Server: Saving configuration on request");
    // The optional is filled on failure: its presence means the project was not saved, and its
    // text goes both to the log and into the CMDERROR reason.
    if (std::optional<std::string> const failure = shell->SaveProject()) {
        Log::addError("CRI-Server: Configuration not saved: " + *failure);
        return CmdReply::Error(*failure);
    }
    return CommandResult::Done();
}

CmdReply CmdRobotControl::ListFiles(RequestContext& connection, Request const& request)
{
    std::optional<std::string_view> const word = request.Field(ROBOT_FIELD_1);
    // A name refused here gets the same reply as a directory that does not exist, so the client
    // cannot tell the two apart; only the log can.
    if (word && !CmdFileTransfer::AcceptableFileName(*word)) {
        CmdFileTransfer::LogRefusedFileName("ListFiles", *word);
        return CmdReply::Error("path does not exist");
    }
    if (!word) {
        return CmdReply::Error("invalid format");
    }
    std::filesystem::path const data = connection.Robot().View()->dataDirectory;
    // The error_code overloads keep file system failures from throwing. If the Data directory
    // itself cannot be resolved, the block below is skipped, the directory stays empty and the
    // request is refused.
    std::error_code error;
    std::filesystem::path const base = std::filesystem::canonical(data, error);
    std::filesystem::path directory;
    if (!error) {
        std::filesystem::path const name(*word);
        // The Data directory itself may be listed with ".", which is answered with the base
        // directly. Other names have to pass ResolveInside; when that yields nothing, the
        // directory stays empty.
        if (name.is_relative() && name.lexically_normal() == ".") {
            directory = base;
        } else if (Foundation::ResolvedPath const resolved = Foundation::ResolveInside(base, name)) {
            directory = resolved.path;
        }
    }
    // The empty path must be tested first: it stands for a name that did not resolve. A name that
    // leads to a file instead of a directory is refused in the same way.
    if (directory.empty() || !std::filesystem::is_directory(directory, error)) {
        return CmdReply::Error("path does not exist");
    }
    // Built from the canonical base, the same path the listing starts from, because the prefix is
    // compared as text and a differently spelled path would not match.
    std::string const dataPrefix = base.generic_string() + "/";
    // The reply repeats the requested word as it was sent, then adds the entries, each after one
    // blank. Listing "Programs" with one file gives "INFO FileList Programs Programs/a.xml". An
    // empty directory gives only the repeated word.
    std::string text = "INFO FileList ";
    text.append(*word);
    std::filesystem::directory_iterator entries(directory, error);
    // The listing covers one level, in whatever order the file system returns. Advancing with
    // increment(error) instead of ++ reports a failure through the error code, which ends the
    // loop.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        text.append(" ").append(EntryName(entries->path(), dataPrefix));
    }
    // A failure on opening or halfway through discards the text collected so far, so the client
    // gets a complete listing or an error, not a partial list.
    if (error) {
        return CmdReply::Error("path does not exist");
    }
    connection.SendToClient(request.id, std::move(text));
    return CmdReply::Sent();
}

CmdReply CmdRobotControl::Connect(RequestContext&, Request const&)
{
    Log::addError("CRI-Server: Connect command not available");
    return CommandResult::Refused("not available");
}

CmdReply CmdRobotControl::Disconnect(RequestContext&, Request const&)
{
    Log::addError("CRI-Server: Disconnect command not available");
    return CommandResult::Refused("not available");
}

CmdReply CmdRobotControl::GetVersion(RequestContext& connection, Request const&)
{
    connection.SendToClient("INFO Version Corvane " + std::to_string(VERSION));
    return CmdReply::Sent();
}

CmdReply CmdRobotControl::DigitalOutput(RequestContext& connection, Request const& request)
{
    std::optional<Switch> const output = ReadSwitch(request);
    if (!output) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Could not parse CMD DOUT message: '%s'",
                                    std::string(request.Text()));
        return CmdReply::Error("could not parse command");
    }
    if (!InRange(output->number, IO_CHANNELS)) {
        // Human widens before adding 1, so even the largest int can be logged: 2147483647 appears
        // as 2147483648. The %lld in the format has to match that type.
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Invalid DOut number %lld!", Human(output->number));
        return CmdReply::Error("invalid DOut number");
    }
    // Only a running main program blocks the output; the other run states let it pass. The state
    // is the published status, read after the parse and range checks, so a bad number is reported
    // as such even while a program runs.
    if (connection.Robot().Status().main.runState == Programs::IPO::RUNNING) {
        return CmdReply::Error("can not set DOut while program is running");
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: Setting DOut%lld to %s", Human(output->number),
                                OnOff(output->value));
    return connection.Robot().Submit(Commands::SetManualDOut{output->number, output->value});
}

CmdReply CmdRobotControl::DigitalInput(RequestContext& connection, Request const& request)
{
    std::optional<Switch> const input = ReadSwitch(request);
    if (!input) {
        Log::addError("CRI-Server: Could not parse CMD DIN message");
        return CmdReply::Error("could not parse command");
    }
    // Tested before the range, so outside simulation a request with a bad number is also answered
    // with "only allowed in simulation mode".
    if (!connection.Robot().View()->simulation) {
        Log::addError("CRI-Server: Tried to set digital input. This is only allowed in simulation mode!");
        return CmdReply::Error("only allowed in simulation mode");
    }
    if (!InRange(input->number, IO_CHANNELS)) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Invalid DIn number %lld!", Human(input->number));
        return CmdReply::Error("invalid DIn number");
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: Setting DIn%lld to %s", Human(input->number),
                                OnOff(input->value));
    return connection.Robot().Submit(Commands::SetSimulatedDIn{input->number, input->value});
}

CmdReply CmdRobotControl::GlobalSignal(RequestContext& connection, Request const& request)
{
    std::optional<Switch> const signal = ReadSwitch(request);
    if (!signal) {
        Log::addError("CRI-Server: Could not parse CMD GSIG message");
        return CmdReply::Error("could not parse command");
    }
    if (!InRange(signal->number, GLOBAL_SIGNALS)) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Invalid GSig number %lld!", Human(signal->number));
        return CmdReply::Error("invalid GSig number");
    }
    Log::instance().addInternal(Logging::INFO, "CRI-Server: Setting GSig%lld to %s", Human(signal->number),
                                OnOff(signal->value));
    return connection.Robot().Submit(Commands::SetGlobalSignal{signal->number, signal->value});
}

CmdReply CmdRobotControl::ProgramReplayMode(RequestContext& connection, Request const& request)
{
    struct Mode {
        int code;
        char const* line;
    };
    static constexpr std::array<Mode, 3> MODES{{
        {MainCommands::REPLAY_SINGLE, "CRI-Server: Replay Mode set to Single"},
        {MainCommands::REPLAY_REPEAT, "CRI-Server: Replay Mode set to Repeat"},
        {MainCommands::REPLAY_STEP, "CRI-Server: Replay Mode set to Step"},
    }};
    // A missing or unreadable mode is refused like an unknown one.
    std::optional<int> const mode = request.Int(ROBOT_FIELD_1);
    // The range test has to come before the cast: a negative number turned into std::size_t would
    // index far outside the table.
    if (!mode || !InRange(*mode, static_cast<int>(MODES.size()))) {
        Log::addError("CRI-Server: Replay Mode not recongnized!");
        return CmdReply::Error("invalid replay mode");
    }
    // The number on the wire is the position in MODES: 0 is single, 1 repeat, 2 step. Reordering
    // the entries would change what existing clients get.
    Mode const& entry = MODES[static_cast<std::size_t>(*mode)];
    Log::addInfo(entry.line);
    // This goes through the connection's request instead of Submit, and no result comes back to
    // check. The acknowledgement therefore only says that the mode number was accepted and handed
    // on.
    connection.SetRequest(entry.code, *mode);
    return CommandResult::Done();
}

CmdReply CmdRobotControl::Reset(RequestContext& connection, Request const&)
{
    Log::addInfo("CRI-Server: Reset joints");
    return connection.Robot().Submit(Commands::Reset{});
}

CmdReply CmdRobotControl::Enable(RequestContext& connection, Request const&)
{
    Log::addInfo("CRI-Server: Enable joints");
    // Enabling includes the reset in one command, so a client need not send Reset first.
    return connection.Robot().Submit(Commands::ResetAndEnable{});
}

CmdReply CmdRobotControl::Disable(RequestContext& connection, Request const&)
{
    Log::addInfo("CRI-Server: Disable joints");
    return connection.Robot().Submit(Commands::EnableMotors{false});
}

CmdReply CmdRobotControl::SetJointsToZero(RequestContext& connection, Request const&)
{
    Log::addInfo("CRI-Server: Set joints to zero");
    return connection.Robot().Submit(Commands::SetJointsToZero{});
}

CmdReply CmdRobotControl::ReferenceAllJoints(RequestContext& connection, Request const&)
{
    // Always references, whatever the pendant's function button is set to.
    Log::addInfo("CRI-Server: Reference all joints");
    return connection.Robot().Submit(Commands::ReferenceAll{true});
}

CmdReply CmdRobotControl::ReferenceSingleJoint(RequestContext& connection, Request const& request)
{
    // An axis letter directly followed by the 0-based axis number: "A0".
    std::optional<std::string_view> const word = request.Field(ROBOT_FIELD_1);
    std::optional<int> number;
    // At least two characters are needed, the letter and one digit. This also makes substr(1)
    // non-empty and the later access to the first character valid.
    if (word && word->size() >= 2) {
        number = Request::ParseDecimal(word->substr(1));
    }
    // A number is present only if the word was, so past this test the word can be dereferenced.
    // Ruling out negative values keeps the cast to unsigned below from wrapping.
    if (!number || *number < 0) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Could not parse ReferenceSingleJoint command: '%s'",
                                    std::string(request.Text()));
        return CmdReply::Error("could not parse command");
    }
    char const letter = (*word)[0];
    Log::instance().addInternal(Logging::INFO, "CRI-Server: Reference Joint %c%lld", letter, Human(*number));
    static constexpr std::string_view LETTERS = "AETP";
    // The position in LETTERS is the axis type passed on: A is 0, E is 1, T is 2 and P is 3. "E2"
    // thus becomes type 1, number 2, and is logged as E3. Letters are matched in upper case only.
    // The axis number has no upper limit here; what the robot answers to it is the reply.
    std::size_t const type = LETTERS.find(letter);
    if (type == std::string_view::npos) {
        Log::addError("CRI-Server: Invalid axis type for referencing");
        return CmdReply::Error("invalid axis type");
    }
    return connection.Robot().Submit(
        Commands::ReferenceJoint{static_cast<int>(type), static_cast<unsigned>(*number)});
}

CmdReply CmdRobotControl::ReferenceWithProg(RequestContext& connection, Request const&)
{
    Log::addInfo("CRI-Server: Reference all joints with program");
    // Started, it is not answered (its progress is); a refusal is.
    CommandResult const result = connection.Robot().Submit(Commands::RunReferencingProgram{});
    if (!result.Succeeded()) {
        return result;
    }
    return CmdReply::Silent();
}

CmdReply CmdRobotControl::GetReferencingInfo(RequestContext& connection, Request const&)
{
    RobotOperations& robot = connection.Robot();
    // Held in a local so that the test for hardware and the report work on the same snapshot; a
    // second call to Live() could return another one.
    LiveView::Snapshot const live = robot.Live();
    if (!live->hardware) {
        return CmdReply::Error("not available");
    }
    connection.SendToClient(ReferencingReport::Text(*live->hardware, robot.View()->runProgramAfterRefAll,
                                                    robot.Status().referencingProgramRunning));
    return CmdReply::Sent();
}

CmdReply CmdRobotControl::Override(RequestContext& connection, Request const& request)
{
    std::optional<float> const value = request.Float(ROBOT_FIELD_1);
    if (!value) {
        return CmdReply::Error("could not parse command");
    }
    CommandResult const result = connection.Robot().Submit(Commands::SetOverride{*value, 0.0F, "CRI-Server"});
    // The project configuration is saved only for an override that was accepted and differs from
    // the one in force. Repeating the same value or being refused causes no save.
    if (result.Succeeded() && !result.ChangedNothing()) {
        connection.SaveProjectConfig();
    }
    return result;
}

CmdReply CmdRobotControl::MotionTypeJoint(RequestContext& connection, Request const&)
{
    return SetMotionType(connection, RobotOperations::ROBOT_JOINT, "Joint");
}

CmdReply CmdRobotControl::MotionTypeCartBase(RequestContext& connection, Request const&)
{
    return SetMotionType(connection, RobotOperations::ROBOT_CART_BASE, "CartBase");
}

CmdReply CmdRobotControl::MotionTypeCartTool(RequestContext& connection, Request const&)
{
    return SetMotionType(connection, RobotOperations::ROBOT_CART_TOOL, "CartTool");
}

CmdReply CmdRobotControl::MotionTypePlatform(RequestContext& connection, Request const&)
{
    return SetMotionType(connection, RobotOperations::PLATFORM, "Platform");
}

CmdReply CmdRobotControl::ZeroTorque(RequestContext& connection, Request const& request)
{
    RobotOperations& robot = connection.Robot();
    std::string_view const word = request.Word(ROBOT_FIELD_1);
    // The reply tells whether the mode may be and is on: a refusal shows
    // there. A switch that was made answers with the mode it set (the
    // published status may still be of a cycle before it); else the
    // published status tells.
    bool on = robot.Status().zeroTorque;
    // "CRIEND" in the argument's place counts as no argument, so the request is a plain query. A
    // client that is not active also gets only the current state: its word is ignored without an
    // error.
    if (!word.empty() && word != "CRIEND" && connection.IsActive()) {
        bool const wanted = Lower(word) == "true";
        if (robot.Submit(Commands::SetZeroTorqueMode{wanted}).Succeeded()) {
            on = wanted;
        }
    }
    // The first word tells whether the mode is allowed, the second whether it is on: "CMD
    // ZeroTorque True False" means allowed but off.
    std::string answer = "CMD ZeroTorque";
    answer += robot.View()->zeroTorqueAllowed ? " True" : " False";
    answer += on ? " True" : " False";
    connection.SendToClient(std::move(answer));
    return CmdReply::Sent();
}

CmdReply CmdRobotControl::Gripper(RequestContext& connection, Request const& request)
{
    std::optional<float> const value = request.Float(ROBOT_FIELD_1);
    if (!value) {
        return CmdReply::Error("could not parse command");
    }
    return connection.Robot().Submit(Commands::SetGripperPosition{*value});
}

CmdReply CmdRobotControl::GetActive(RequestContext& connection, Request const&)
{
    connection.PublishActiveState();
    return CmdReply::Sent();
}

CmdReply CmdRobotControl::SetActive(RequestContext& connection, Request const& request)
{
    // In CanBridge mode the wish is ignored, yet the state is still published, so the client
    // learns from the answer what applies. Otherwise any word but "true", in whatever case, asks
    // for passive.
    if (connection.Robot().Live()->operationMode != OperationMode::CanBridge) {
        connection.RequestActivate(Lower(request.Word(ROBOT_FIELD_1)) == "true");
    }
    connection.PublishActiveState();
    return CmdReply::Sent();
}

} // namespace Corvane::Cri
