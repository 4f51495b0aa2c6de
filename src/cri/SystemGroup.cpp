/*
 * Answers the SYSTEM requests of a client. Handle picks out the sub-command, SystemReply compares
 * it with the known names and carries it out, and the CmdReply it returns goes to the connection's
 * Answer under the request's id. Reads send their INFO line themselves and return Sent, while
 * Silent stands for requests that get no reply.
 */
#include "cri/SystemGroup.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "cri/RequestPattern.h"
#include "foundation/Log.h"
#include "foundation/SystemSupport.h"
#include "robotmaster/RobotOperations.h"
#include "hardware/HardwareProtocol.h"

namespace Corvane::Cri {

namespace {

// Words count from 0: in "CRISTART 7 SYSTEM Shutdown" the sub-command is word 3.
constexpr std::size_t SYSTEM_GROUP_SUB_COMMAND_WORD = 3;

using ShutdownCode = ControllerShell::ShutdownCode;

std::string ForwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

void Shutdown(RequestContext& connection, Request const& request)
{
    int id = 0;
    int code = -1;
    // Both numbers must be read; with the code missing the count stays below 2 and nothing is shut
    // down.
    if (RequestPattern::Read(request, "CRISTART %d SYSTEM Shutdown %d CRIEND", {&id, &code}) < 2) {
        Log::addError("CRI-Server: Incomplete or incorrect shutdown command");
        return;
    }
    // Handled ahead of the switch because the robot carries it out, not the shell, and it is no
    // ShutdownCode.
    if (code == SystemGroup::RESTART_MODULES) {
        Log::addInfo("CRI-Server: Received module restart request");
        // Not answered, as no shutdown is: a refusal is said in the log.
        CommandResult const result = connection.Robot().Submit(Commands::RestartModules{});
        if (!result.Succeeded()) {
            Log::instance().addInternal(Logging::WARN, "CRI-Server: Module restart refused: %s", result.reason());
        }
        return;
    }
    char const* line = nullptr;
    // The cast accepts any number, so the default branch is what keeps unknown codes from reaching
    // the shell.
    switch (static_cast<ShutdownCode>(code)) {
    case ShutdownCode::Software:
        line = "CRI-Server: Received software shutdown request";
        break;
    case ShutdownCode::System:
        line = "CRI-Server: Received system shutdown request";
        break;
    case ShutdownCode::Restart:
        line = "CRI-Server: Received system restart request";
        break;
    default:
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: Unknown shutdown code %d", code);
        return;
    }
    Log::addInfo(line);
    // If the shell is already gone, the request is logged but has no further effect.
    if (std::shared_ptr<ControllerShell> const shell = connection.Shell()) {
        shell->Shutdown(static_cast<ShutdownCode>(code));
    }
}

// The temperatures of the state the control cycle published last.
void Temperatures(RequestContext& connection, bool board)
{
    // One copy serves the whole line, so its values belong to the same state.
    DataTypes::RobotState const state = connection.Robot().Snapshot();
    std::string text = board ? "INFO BoardTemp " : "INFO MotorTemp ";
    for (float const value : board ? state.boardTemperatures : state.motorTemperatures) {
        // Even the largest float needs only 48 characters here: a sign, 39 digits, the point, six
        // decimals and the space.
        char number[64];
        std::snprintf(number, sizeof number, "%f ", static_cast<double>(value));
        text += number;
    }
    connection.SendToClient(std::move(text));
}

// Carries out a SYSTEM request: a shutdown is not answered, a read answers
// with its line, an unknown request from the active client is refused.
CmdReply SystemReply(RequestContext& connection, Request const& request)
{
    std::string_view const name = request.dispatchWord;
    bool const active = connection.IsActive();
    // A passive connection's Shutdown matches no later name either and ends at the silent return
    // for inactive connections.
    if (name == "Shutdown" && active) {
        Shutdown(connection, request);
        return CmdReply::Silent();
    }
    if (name == "GetBoardTemp" || name == "GetMotorTemp") {
        Temperatures(connection, name == "GetBoardTemp");
        return CmdReply::Sent();
    }
    if (name == "GetDataDirectory") {
        std::filesystem::path const data = connection.Robot().View()->dataDirectory;
        connection.SendToClient("INFO DataDirectory " + ForwardSlashes(data.string()));
        return CmdReply::Sent();
    }
    if (name == "GetProjectFile") {
        // Set before the file is looked up, so the request counts even when there is no project to
        // name.
        connection.SetModernClientSeen();
        std::shared_ptr<ControllerShell> const shell = connection.Shell();
        std::optional<std::string> const file = shell ? shell->ProjectFile() : std::nullopt;
        // A missing shell and a missing file look the same to the client: no line comes.
        if (!file) {
            return CmdReply::Silent();
        }
        connection.SendToClient("INFO ProjectFile " + ForwardSlashes(*file));
        return CmdReply::Sent();
    }
    if (name == "GetPlatform") {
        connection.SendToClient("INFO Platform Linux " +
                                Hardware::SystemSupport::SystemTypeToString(Hardware::SystemSupport::GetSystemType()));
        return CmdReply::Sent();
    }
    // Comes after the reads, which passive connections may use, and before the error, which they
    // must not get.
    if (!active) {
        return CmdReply::Silent();
    }
    Log::instance().addInternal(Logging::ERROR, "CRI-Server: ERROR Could not parse system command '%s'",
                                std::string(request.Text()));
    return CmdReply::Error("unknown_command");
}

} // namespace

void SystemGroup::Handle(RequestContext& connection, Request& request)
{
    // Must be stored before SystemReply runs, which reads the sub-command from the request.
    request.dispatchWord = request.Word(SYSTEM_GROUP_SUB_COMMAND_WORD);
    connection.Answer(request.id, SystemReply(connection, request));
}

} // namespace Corvane::Cri
