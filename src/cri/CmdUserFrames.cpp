/*
 * Defines, lists, deletes and selects named user frames in the controller's frame store. Requests
 * that carry a name first pass ReadFrameName, which yields either the name or the finished
 * refusal. Deleting and selecting then run through OnFrame, which supplies the store and turns an
 * unknown frame into an error reply. Defining takes no coordinates from the request: it reads
 * three points from program variables, which must have been set beforehand. The exceptions named
 * in the catch clauses are turned into CMDERROR replies.
 */
#include "cri/CmdUserFrames.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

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

// The length must grow with the list, as a fifth entry would not compile.
constexpr std::array<CmdGroup::SubCommand, 4> USER_FRAMES_TABLE{{
    {"DefineUserFrame", Access::Gated, &CmdUserFrames::DefineUserFrame},
    {"RequestUserFrames", Access::Open, &CmdUserFrames::RequestUserFrames},
    {"DeleteUserFrame", Access::Gated, &CmdUserFrames::DeleteUserFrame},
    {"SelectUserFrame", Access::Gated, &CmdUserFrames::SelectUserFrame},
}};

constexpr std::size_t USER_FRAMES_NAME_WORD = 4;

// The frame name, or the reply to a request without a usable one
// ("invalid frame name": missing or too long).
std::variant<std::string, CmdReply> ReadFrameName(Request const& request)
{
    std::optional<std::string_view> const name = request.Name(USER_FRAMES_NAME_WORD);
    if (!name) {
        return CmdReply::Error("invalid frame name");
    }
    // A name of exactly 511 characters still passes; 512 is refused.
    if (name->size() > CmdUserFrames::MAX_FRAME_NAME) {
        Log::addError("CRI-Server: User frame name too long");
        return CmdReply::Error("invalid frame name");
    }
    return std::string(*name);
}

// Runs an operation on a named frame of the controller's store: done, or
// refused for an unknown frame (or no store).
template <typename Operation>
CmdReply OnFrame(RequestContext& connection, Request const& request, Operation operation)
{
    try {
        UserFrameStore* const frames = connection.UserFrames();
        if (frames == nullptr) {
            // A missing store is raised as an unknown frame, so both cases share the log line and
            // the reply below.
            throw UserFrameNotFoundException(std::string(request.Name(USER_FRAMES_NAME_WORD).value_or("")));
        }
        // Only UserFrameNotFoundException is handled here; anything else the operation throws
        // leaves this function.
        operation(*frames);
    } catch (UserFrameNotFoundException const& e) {
        Log::addError(std::string("CRI-Server: ") + e.what());
        return CmdReply::Error("user frame not found");
    }
    return CommandResult::Done();
}

// Returns just the position of the variable's tool centre point. An undefined variable throws
// instead of giving a default point, so no frame is built from a missing corner.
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

CmdReply CmdUserFrames::DefineUserFrame(RequestContext& connection, Request const& request)
{
    std::variant<std::string, CmdReply> const read = ReadFrameName(request);
    // A held CmdReply is the refusal and is returned unchanged. Past this point the variant holds
    // the string, so std::get cannot throw.
    if (CmdReply const* const refusal = std::get_if<CmdReply>(&read)) {
        return *refusal;
    }
    std::string const& name = std::get<std::string>(read);
    Log::addInfo("CRI-Server: handling DefineUserFrame command...");
    RobotOperations const& robot = connection.Robot();
    try {
        // Only the points count; the orientations of the variables are not used.
        DataTypes::UserFrame const frame(Point(robot, Programs::SYSTEM_VARIABLE_USERFRAME_A),
                                         Point(robot, Programs::SYSTEM_VARIABLE_USERFRAME_B),
                                         Point(robot, Programs::SYSTEM_VARIABLE_USERFRAME_C));
        // Looked up after the points are read, so an undefined variable is reported ahead of a
        // missing store.
        UserFrameStore* const frames = connection.UserFrames();
        if (frames == nullptr) {
            throw std::runtime_error("no user frame store");
        }
        frames->DefineUserFrame(name, frame);
    } catch (Programs::ProgramMemory::VariableNotDefined const& e) {
        // Handled separately from the errors below so that the log can name the variable that is
        // missing.
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: User frame not defined, variable %s is missing",
                                    e.name);
        return CmdReply::Error("frame variables not defined");
    } catch (std::runtime_error const& e) {
        // Points left unset (all at the origin) or three on one line span
        // no frame.
        Log::instance().addInternal(Logging::ERROR, "CRI-Server: User frame not defined: %s", std::string(e.what()));
        return CmdReply::Error("frame points unset or on one line");
    }
    return CommandResult::Done();
}

CmdReply CmdUserFrames::RequestUserFrames(RequestContext& connection, Request const&)
{
    connection.SendUserFrames();
    return CmdReply::Sent();
}

CmdReply CmdUserFrames::DeleteUserFrame(RequestContext& connection, Request const& request)
{
    std::variant<std::string, CmdReply> const read = ReadFrameName(request);
    if (CmdReply const* const refusal = std::get_if<CmdReply>(&read)) {
        return *refusal;
    }
    std::string const& name = std::get<std::string>(read);
    Log::addInfo("CRI-Server: handling DeleteUserFrame command...");
    // Capturing the name by reference is fine because OnFrame runs the operation before it
    // returns, while the name still exists.
    return OnFrame(connection, request, [&name](UserFrameStore& frames) { frames.DeleteUserFrame(name); });
}

CmdReply CmdUserFrames::SelectUserFrame(RequestContext& connection, Request const& request)
{
    std::variant<std::string, CmdReply> const read = ReadFrameName(request);
    if (CmdReply const* const refusal = std::get_if<CmdReply>(&read)) {
        return *refusal;
    }
    std::string const& name = std::get<std::string>(read);
    Log::addInfo("CRI-Server: handling SelectUserFrame command...");
    // Same path as deleting, with only the store call exchanged: the lambda is the one place where
    // the two handlers' work differs.
    return OnFrame(connection, request, [&name](UserFrameStore& frames) { frames.SetActiveFrame(name); });
}

} // namespace Corvane::Cri
