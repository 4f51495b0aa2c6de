#pragma once

#include <list>
#include <string>

#include "cri/ControllerShell.h"
#include "robotmaster/RobotCommand.h"

namespace Corvane {
class RobotOperations;
struct ConfigurationSnapshot;
} // namespace Corvane

namespace Corvane::Cri {

class RequestContext;
class Request;

// The "CONFIG ..." lines a connection sends in answer to the Get and Set
// requests. Each builds one line from the current values and queues it on
// the connection's normal send queue (its own message counter).
class ConfigReplies {
public:
    // Hands a set-up command to the robot: true when it was carried out;
    // otherwise the client is sent "CONFIGERROR <word> <reason>" (with the
    // request id) and the refusal is logged.
    static bool Apply(RequestContext& connection, Request const& request, char const* word,
                      RobotCommand const& command);
    // "CONFIG Axes" with A, E, T and P entries; nothing without the
    // connection's kinematic or the robot's hardware protocol.
    static void SendAxisConfig(RequestContext& connection);
    static void SendDIOModulesConfig(RequestContext& connection);
    static void SendDOutDefaults(RequestContext& connection);
    static std::string DOutDefaultsLine(ConfigurationSnapshot const& view);
    // Nothing without the project (shell).
    static void SendNames(RequestContext& connection, ControllerShell::NameKind kind);
    static void SendKinematicLimits(RequestContext& connection);
    static void SendGantryLengths(RequestContext& connection);
    static void SendBrakeConfig(RequestContext& connection);
    static void SendProgramDefaultState(RequestContext& connection);

    static void SendToolConfig(RequestContext& connection);
    static void PublishReferencingProgramConfig(RequestContext& connection);
    static void SendVirtualBoxConfig(RequestContext& connection);
    // The camera lines, or "CONFIG Camera 0" without a camera.
    static void SendCameraConfig(RequestContext& connection);
    // Each given camera line; nothing for an empty list.
    static void PublishCameraConfig(RequestContext& connection, std::list<std::string> const& lines);
    // "CONFIG Cloud ..."; nothing without a cloud client. The user name and
    // the password are never sent.
    static void PublishCloudInfo(RequestContext& connection);
    static void SendCloudBroker(RequestContext& connection);
};

} // namespace Corvane::Cri
