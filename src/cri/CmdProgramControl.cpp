/*
 * Serves the requests that load, start, pause, stop, delete and report on the main and logic
 * programs. Handlers parse their fields from word 4 on, submit a command to the robot operations
 * and turn its result into the reply. The two info requests send a text line instead, and
 * LoadProgram goes through the program browser. A file name passes ReadFileName before it is used.
 * Where a handler saves the project configuration, it does so only after the load or delete has
 * succeeded.
 */
#include "cri/CmdProgramControl.h"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "cri/CmdFileTransfer.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "motion/IPO.h"
#include "motion/IpoResult.h"
#include "robotmaster/ProgramBrowser.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

using Access = CmdGroup::Access;

// The two info requests are open because they only read state, so passive connections may send
// them too. The array size must equal the number of rows: a spare slot would hold an empty name
// and a null handler, which CmdGroup::Find could still return.
constexpr std::array<CmdGroup::SubCommand, 12> PROGRAM_CONTROL_TABLE{{
    {"StartProgram", Access::Gated, &CmdProgramControl::StartProgram},
    {"StartProgramWithOffset", Access::Gated, &CmdProgramControl::StartProgramWithOffset},
    {"PauseProgram", Access::Gated, &CmdProgramControl::PauseProgram},
    {"StopProgram", Access::Gated, &CmdProgramControl::StopProgram},
    {"DeleteProgram", Access::Gated, &CmdProgramControl::DeleteProgram},
    {"DeleteLogicProgram", Access::Gated, &CmdProgramControl::DeleteLogicProgram},
    {"DeleteProgramFromFileSystem", Access::Gated, &CmdProgramControl::DeleteProgramFromFileSystem},
    {"GetProgramInfo", Access::Open, &CmdProgramControl::GetProgramInfo},
    {"GetLogicProgramInfo", Access::Open, &CmdProgramControl::GetLogicProgramInfo},
    {"LoadProgram", Access::Gated, &CmdProgramControl::LoadProgram},
    {"LoadLogicProgram", Access::Gated, &CmdProgramControl::LoadLogicProgram},
    {"StartAt", Access::Gated, &CmdProgramControl::StartAt},
}};

// Arguments start right after the sub-command, which is word 3.
constexpr std::size_t FIELD_1 = 4;
constexpr std::size_t FIELD_2 = 5;
constexpr auto USER = Programs::IPO::USER;

// The file name field: empty when missing.
enum class NameRead { Missing, TooLong, Ok };

// Writes `out` only when it returns Ok. A name refused for its characters also returns TooLong, so
// callers need no separate case for it; the log line tells the two apart.
NameRead ReadFileName(Request const& request, std::string& out)
{
    std::optional<std::string_view> const name = request.Name(FIELD_1);
    if (!name) {
        return NameRead::Missing;
    }
    if (name->size() > CmdProgramControl::MAX_FILE_NAME) {
        Log::addError("CRI-Server: Program file name too long");
        return NameRead::TooLong;
    }
    // Answered as a name too long is.
    if (!CmdFileTransfer::AcceptableFileName(*name)) {
        CmdFileTransfer::LogRefusedFileName(request.dispatchWord, *name);
        return NameRead::TooLong;
    }
    out = std::string(*name);
    return NameRead::Ok;
}

// Keeps the info line's word positions fixed, since an empty name would leave two spaces in a row
// and no word between them.
std::string OrNone(std::string name) { return name.empty() ? "none" : name; }

// Sends one line made of the head, main file, active file, command count and current command. The
// head must end with a space, as none is added after it. With both names empty, 12 commands and
// current command 3, the main program's line reads "INFO ProgramInfo none none 12 3".
void SendProgramInfo(RequestContext& connection, char const* head, RobotOperations::Interpreter which)
{
    RobotOperations& robot = connection.Robot();
    RobotOperations::ProgramRunInfo const info = robot.ReadProgramRunInfo(which, robot.Status());
    std::string text = head;
    text.append(OrNone(info.mainFile))
        .append(" ")
        .append(OrNone(info.activeFile))
        .append(" ")
        .append(std::to_string(info.commandCount))
        .append(" ")
        .append(std::to_string(info.currentCommand));
    connection.SendToClient(std::move(text));
}

// Starts the main program. The start's own event goes out before the
// answer, the program's next ones after it: the answer goes out from
// within the start. A refused start is answered with its reason.
CmdReply Start(RequestContext& connection, Request const& request)
{
    // The inner callback holds `answer` by reference, so it may run only while this outer lambda
    // is still running, not at some later time.
    return connection.AnswerWithin(request.id, [&connection](RequestContext::AnswerNow const& answer) {
        return connection.Robot().Submit(Commands::StartProgram{}, [&answer](CommandResult const& result) {
            answer(CmdReply(result).AfterEvents());
        });
    });
}

} // namespace

std::span<CmdGroup::SubCommand const> CmdProgramControl::Table() { return PROGRAM_CONTROL_TABLE; }

CmdReply CmdProgramControl::StartProgram(RequestContext& connection, Request const& request)
{
    RobotOperations& robot = connection.Robot();
    // A plain start always runs without user offset.
    robot.Submit(Commands::SetMainProgramOffset{});
    return Start(connection, request);
}

CmdReply CmdProgramControl::StartProgramWithOffset(RequestContext& connection, Request const& request)
{
    // Nine joint offsets, then X Y Z A B C; the offsets up to the first one
    // that does not read, 0 for the rest.
    std::array<float, 9> joint{};
    std::array<float, 6> cart{};
    std::size_t field = FIELD_1;
    // Words 4 to 12 fill the joints and words 13 to 18 the Cartesian part: word 13 is i = 9 and
    // lands in cart[0], the X offset. If word 6 does not read, the first two joint offsets are
    // kept, the other values stay 0 and later words are not looked at.
    for (std::size_t i = 0; i < joint.size() + cart.size(); ++i, ++field) {
        std::optional<float> const value = request.Float(field);
        if (!value) {
            break;
        }
        (i < joint.size() ? joint[i] : cart[i - joint.size()]) = *value;
    }
    RobotOperations& robot = connection.Robot();
    // Must come before the start, because the start command carries no offsets of its own.
    robot.Submit(Commands::SetMainProgramOffset{joint, cart});
    return Start(connection, request);
}

CmdReply CmdProgramControl::PauseProgram(RequestContext& connection, Request const&)
{
    CommandResult const result = connection.Robot().Submit(Commands::PauseProgram{USER});
    // AfterEvents places the acknowledgement behind the events the pause causes, as for the start
    // of a program.
    return CmdReply(result).AfterEvents();
}

CmdReply CmdProgramControl::StopProgram(RequestContext& connection, Request const&)
{
    CommandResult const result = connection.Robot().Submit(Commands::StopProgram{USER});
    return CmdReply(result).AfterEvents();
}

CmdReply CmdProgramControl::DeleteProgram(RequestContext& connection, Request const&)
{
    CommandResult const result = connection.Robot().Submit(Commands::DeleteProgram{});
    // A refused delete leaves the saved configuration as it was and passes its reason on to the
    // client.
    if (result.Succeeded()) {
        connection.SaveProjectConfig();
    }
    return result;
}

CmdReply CmdProgramControl::DeleteLogicProgram(RequestContext& connection, Request const&)
{
    CommandResult const result = connection.Robot().Submit(Commands::DeleteLogicProgram{});
    if (result.Succeeded()) {
        connection.SaveProjectConfig();
    }
    return result;
}

CmdReply CmdProgramControl::DeleteProgramFromFileSystem(RequestContext& connection, Request const& request)
{
    std::string name;
    switch (ReadFileName(request, name)) {
    case NameRead::Missing:
    case NameRead::TooLong:
        return CmdReply::Error("Could not delete program");
    case NameRead::Ok:
        break;
    }
    // The interpreter removes only a regular file inside its program
    // directory, whatever the name or its links point at.
    if (connection.Robot().Submit(Commands::DeleteProgramFile{name}).Succeeded()) {
        return CommandResult::Done();
    }
    // The client gets the same text as for a bad name; the reason in the command's result is not
    // passed on.
    return CmdReply::Error("Could not delete program");
}

CmdReply CmdProgramControl::GetProgramInfo(RequestContext& connection, Request const&)
{
    SendProgramInfo(connection, "INFO ProgramInfo ", RobotOperations::Interpreter::Main);
    // The info line was already handed to SendToClient, so Sent is returned here rather than Done,
    // which acknowledges a command.
    return CmdReply::Sent();
}

CmdReply CmdProgramControl::GetLogicProgramInfo(RequestContext& connection, Request const&)
{
    SendProgramInfo(connection, "INFO LogicProgramInfo ", RobotOperations::Interpreter::Logic);
    return CmdReply::Sent();
}

CmdReply CmdProgramControl::LoadProgram(RequestContext& connection, Request const& request)
{
    std::string name;
    switch (ReadFileName(request, name)) {
    case NameRead::Missing:
    case NameRead::TooLong:
        return CmdReply::Error("invalid program name");
    case NameRead::Ok:
        break;
    }
    // The local shared_ptr holds the shell until the method returns, while the raw browser pointer
    // obtained from it is in use.
    std::shared_ptr<ControllerShell> const shell = connection.Shell();
    ProgramBrowser* const browser = shell ? shell->Browser() : nullptr;
    if (browser == nullptr) {
        return CmdReply::Error("no program browser");
    }
    RobotOperations& robot = connection.Robot();
    // A directory name only changes the browser's directory; a name that
    // leaves the program directory is refused before anything is stopped.
    // A program is answered once its parse is over: a file that does not
    // load is refused with the loader's reason.
    ProgramBrowser::Opened const opened = browser->Open(robot, name, true);
    if (!opened.result.Succeeded()) {
        return opened.result;
    }
    // Reached only once the browser has opened the name, so a refused one returns before this stop
    // and save. A directory change skips both: it selects no program, and a running one is left
    // alone.
    if (!opened.directory) {
        robot.Submit(Commands::StopProgram{USER});
        connection.SaveProjectConfig();
    }
    return CommandResult::Done();
}

CmdReply CmdProgramControl::LoadLogicProgram(RequestContext& connection, Request const& request)
{
    std::string name;
    switch (ReadFileName(request, name)) {
    case NameRead::Missing:
    case NameRead::TooLong:
        return CmdReply::Error("could not load logic program");
    case NameRead::Ok:
        break;
    }
    // Logged before the command is submitted, so the line also appears for a load that is then
    // refused.
    Log::instance().addInternal(Logging::INFO, "CRI-Server: Loading logic program %s", name);
    CommandResult const result = connection.Robot().Submit(Commands::LoadLogicProgramAndStart{name, USER});
    if (result.Succeeded()) {
        connection.SaveProjectConfig();
    }
    return result;
}

CmdReply CmdProgramControl::StartAt(RequestContext& connection, Request const& request)
{
    std::string name;
    std::optional<int> const command = request.Decimal(FIELD_2);
    // ReadFileName comes first in the test, so a refused name is logged even when the command
    // number in word 5 is missing as well.
    if (ReadFileName(request, name) != NameRead::Ok || !command) {
        return CmdReply::Error("invalid command");
    }
    CommandResult result = CommandResult::Done();
    // An exception from the start becomes an error reply with its text. Without the catch it would
    // pass through CmdGroup::Handle, which catches nothing, and the request would get no answer
    // from there.
    try {
        result = connection.Robot().Submit(Commands::StartMainProgramAt{name, *command});
    } catch (std::exception const& e) {
        return CmdReply::Error(e.what());
    }
    return result;
}

} // namespace Corvane::Cri
