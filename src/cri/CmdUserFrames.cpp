#include "cri/CmdUserFrames.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "foundation/UserFrame.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Cri {

namespace {

using Access = CmdGroup::Access;

constexpr std::array<CmdGroup::SubCommand, 4> USER_FRAMES_TABLE{{
    {"DefineUserFrame", Access::Gated, &CmdUserFrames::DefineUserFrame},
    {"RequestUserFrames", Access::Open, &CmdUserFrames::RequestUserFrames},
    {"DeleteUserFrame", Access::Gated, &CmdUserFrames::DeleteUserFrame},
    {"SelectUserFrame", Access::Gated, &CmdUserFrames::SelectUserFrame},
}};

constexpr std::size_t USER_FRAMES_NAME_WORD = 4;

// The frame name; empty when it is missing (nothing is answered) or too
// long (refused with "invalid frame name").
std::optional<std::string> ReadFrameName(RequestContext& connection, Request const& request)
{
    std::optional<std::string_view> const name = request.Name(USER_FRAMES_NAME_WORD);
    if (!name) {
        return std::nullopt;
    }
    if (name->size() > CmdUserFrames::MAX_FRAME_NAME) {
        Log::addError("CRI-Server: User frame name too long");
        connection.SendCmdError(request.id, "invalid frame name");
        return std::nullopt;
    }
    return std::string(*name);
}

// Runs an operation on a named frame of the controller's store; an unknown
// frame (or no store) is answered with CMDERROR and false.
template <typename Operation> bool FrameKnown(RequestContext& connection, Request const& request, Operation operation)
{
    try {
        UserFrameStore* const frames = connection.UserFrames();
        if (frames == nullptr) {
            throw UserFrameNotFoundException(std::string(request.Name(USER_FRAMES_NAME_WORD).value_or("")));
        }
        operation(*frames);
    } catch (UserFrameNotFoundException const& e) {
        Log::addError(std::string("CRI-Server: ") + e.what());
        connection.SendCmdError(request.id, "user frame not found");
        return false;
    }
    return true;
}

DataTypes::Vector3 Point(RobotOperations const& robot, std::string_view variable)
{
    std::optional<Programs::MemoryPosition> const position = robot.ReadVariable(variable);
    if (!position) {
        throw Programs::ProgramMemory::VariableNotDefined(variable);
    }
    return position->state.tcp.GetTranslation();
}

} // namespace

std::span<CmdGroup::SubCommand const> CmdUserFrames::Table() { return USER_FRAMES_TABLE; }

void CmdUserFrames::DefineUserFrame(RequestContext& connection, Request const& request)
{
    std::optional<std::string> const name = ReadFrameName(connection, request);
    if (!name) {
        return;
    }
    Log::addInfo("CRI-Server: handling DefineUserFrame command...");
    RobotOperations const& robot = connection.Robot();
    try {
        // Only the points count; the orientations of the variables are not used.
        DataTypes::UserFrame const frame(Point(robot, Programs::SYSTEM_VARIABLE_USERFRAME_A),
                                         Point(robot, Programs::SYSTEM_VARIABLE_USERFRAME_B),
                                         Point(robot, Programs::SYSTEM_VARIABLE_USERFRAME_C));
        UserFrameStore* const frames = connection.UserFrames();
        if (frames == nullptr) {
            throw std::runtime_error("no user frame store");
        }
        frames->DefineUserFrame(*name, frame);
    } catch (Programs::ProgramMemory::VariableNotDefined const& e) {
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: User frame not defined, variable %s is missing",
                                    e.name);
        connection.SendCmdError(request.id, "frame variables not defined");
        return;
    } catch (std::runtime_error const& e) {
        // Points left unset (all at the origin) or three on one line span
        // no frame.
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: User frame not defined: %s", std::string(e.what()));
        connection.SendCmdError(request.id, "frame points unset or on one line");
        return;
    }
    connection.SendCmdAck(request.id);
}

void CmdUserFrames::RequestUserFrames(RequestContext& connection, Request const&) { connection.SendUserFrames(); }

void CmdUserFrames::DeleteUserFrame(RequestContext& connection, Request const& request)
{
    std::optional<std::string> const name = ReadFrameName(connection, request);
    if (!name) {
        return;
    }
    Log::addInfo("CRI-Server: handling DeleteUserFrame command...");
    if (!FrameKnown(connection, request, [&name](UserFrameStore& frames) { frames.DeleteUserFrame(*name); })) {
        return;
    }
    connection.SendCmdAck(request.id);
}

void CmdUserFrames::SelectUserFrame(RequestContext& connection, Request const& request)
{
    std::optional<std::string> const name = ReadFrameName(connection, request);
    if (!name) {
        return;
    }
    Log::addInfo("CRI-Server: handling SelectUserFrame command...");
    if (!FrameKnown(connection, request, [&name](UserFrameStore& frames) { frames.SetActiveFrame(*name); })) {
        return;
    }
    connection.SendCmdAck(request.id);
}

} // namespace Corvane::Cri
