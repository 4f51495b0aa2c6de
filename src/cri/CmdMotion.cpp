#include "cri/CmdMotion.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "camera/CameraInterface.h"
#include "camera/CameraManager.h"
#include "cri/ControllerShell.h"
#include "cri/RequestContext.h"
#include "cri/Request.h"
#include "foundation/Log.h"
#include "foundation/Vector3.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Cri {

namespace {

using Access = CmdGroup::Access;

constexpr std::array<CmdGroup::SubCommand, 2> MOTION_TABLE{{
    {"Move", Access::Gated, &CmdMotion::Move},
    {"TriggerCamera", Access::Gated, &CmdMotion::TriggerCamera},
}};

constexpr std::size_t KIND_WORD = 4;
constexpr std::size_t FIRST_NUMBER = 5;
constexpr std::size_t NUMBERS = 10;
constexpr std::size_t FRAME_WORD = FIRST_NUMBER + NUMBERS;
constexpr std::size_t CAMERA_WORD = 4;
constexpr char const* BASE_FRAME = "#base";

// The ten numbers of a move: nine joint values (or X Y Z A B C E1 E2 E3),
// then the velocity.
struct MoveFields {
    std::array<float, 9> values{};
    float velocity = 0.0F;
    std::string frame = BASE_FRAME;

    DataTypes::Vector3 Position() const { return {values[0], values[1], values[2]}; }
    DataTypes::Vector3 Abc() const { return {values[3], values[4], values[5]}; }
    std::array<float, 3> External() const { return {values[6], values[7], values[8]}; }
};

// All ten numbers, and the frame name after them when the kind takes one
// (missing: "#base"). Empty when a number is missing or malformed, or the
// frame name is too long.
std::optional<MoveFields> ReadMove(Request const& request, bool withFrame)
{
    MoveFields fields;
    for (std::size_t i = 0; i < NUMBERS; ++i) {
        std::optional<float> const value = request.Float(FIRST_NUMBER + i);
        if (!value) {
            return std::nullopt;
        }
        (i < fields.values.size() ? fields.values[i] : fields.velocity) = *value;
    }
    if (withFrame) {
        if (std::optional<std::string_view> const frame = request.Name(FRAME_WORD)) {
            if (frame->size() > CmdMotion::MAX_FRAME_NAME) {
                return std::nullopt;
            }
            fields.frame = std::string(*frame);
        }
    }
    return fields;
}

using MoveKind = RobotOperations::DirectMove::Kind;

// A kind of move; Stop has none and stops the move under way.
struct KindEntry {
    std::string_view name;
    std::optional<MoveKind> kind;
    bool withFrame;
};

constexpr std::array<KindEntry, 6> KINDS{{
    {"Joint", MoveKind::Joint, false},
    {"Cart", MoveKind::Linear, true},
    {"RelativeJoint", MoveKind::RelativeJoint, false},
    {"RelativeBase", MoveKind::RelativeBase, true},
    {"RelativeTool", MoveKind::RelativeTool, false},
    {"Stop", std::nullopt, false},
}};

RobotOperations::DirectMove DirectMoveOf(MoveKind kind, MoveFields const& f)
{
    RobotOperations::DirectMove move;
    move.kind = kind;
    move.position = f.Position();
    move.orientation = f.Abc();
    move.external = f.External();
    move.joints = f.values;
    move.velocity = f.velocity;
    move.frame = f.frame;
    return move;
}

} // namespace

std::span<CmdGroup::SubCommand const> CmdMotion::Table() { return MOTION_TABLE; }

CmdReply CmdMotion::Move(RequestContext& connection, Request const& request)
{
    std::string_view const name = request.Word(KIND_WORD);
    KindEntry const* entry = nullptr;
    for (KindEntry const& candidate : KINDS) {
        if (candidate.name == name) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        Log::addError("CRI-Server: Invalid Move command");
        return CmdReply::Error("invalid move command");
    }
    RobotOperations& robot = connection.Robot();
    if (!entry->kind) {
        CommandResult const result = robot.Submit(Commands::StopDirectMove{});
        // The stop is applied by the cycle's next step, whose end line
        // leaves the cycle's feed before the acknowledgement.
        return CmdReply(result).AfterEvents();
    }
    std::optional<MoveFields> const fields = ReadMove(request, entry->withFrame);
    if (!fields) {
        Log::addError("CRI-Server: Incomplete Move " + std::string(name) + " command");
        return CmdReply::Error("incomplete move command");
    }
    // The cycle starts the move (or keeps it until the move under way has
    // come to rest along its path); a refusal is answered with its reason.
    CommandResult const result = robot.Submit(DirectMoveOf(*entry->kind, *fields));
    if (!result.Succeeded()) {
        return result;
    }
    // The start's line leaves the cycle's feed before the acknowledgement.
    return CmdReply(CommandResult::Done()).AfterEvents();
}

CmdReply CmdMotion::TriggerCamera(RequestContext& connection, Request const& request)
{
    std::optional<std::string_view> const name = request.Name(CAMERA_WORD);
    if (!name || name->size() > MAX_CAMERA_NAME) {
        return CmdReply::Error("invalid TriggerCamera command");
    }
    Camera::CameraManager* const cameras = CamerasOf(connection.Shell());
    std::shared_ptr<Camera::CameraInterface> const camera = cameras ? cameras->Get(std::string(*name)) : nullptr;
    if (!camera) {
        return CmdReply::Error("could not find camera");
    }
    camera->TriggerImageRecognition();
    return CommandResult::Done();
}

} // namespace Corvane::Cri
