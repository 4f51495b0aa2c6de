#pragma once

#include <list>
#include <string>

#include "cri/ControllerShell.h"

namespace Corvane {
class CRIServer;
class RobotOperations;
} // namespace Corvane

namespace Corvane::Cri {

// The "CONFIG ..." lines a connection sends in answer to the Get and Set
// requests. Each builds one line from the current values and queues it on
// the connection's normal send queue (its own message counter).
class ConfigReplies {
public:
    // "CONFIG Axes" with A, E, T and P entries; nothing without the
    // connection's kinematic or the robot's hardware protocol.
    static void SendAxisConfig(CRIServer& connection);
    static void SendDIOModulesConfig(CRIServer& connection);
    static void SendDOutDefaults(CRIServer& connection);
    static std::string DOutDefaultsLine(RobotOperations const& robot);
    // Nothing without the project (shell).
    static void SendNames(CRIServer& connection, ControllerShell::NameKind kind);
    static void SendKinematicLimits(CRIServer& connection);
    static void SendGantryLengths(CRIServer& connection);
    static void SendBrakeConfig(CRIServer& connection);
    static void SendProgramDefaultState(CRIServer& connection);

    static void SendToolConfig(CRIServer& connection);
    static void PublishReferencingProgramConfig(CRIServer& connection);
    static void SendVirtualBoxConfig(CRIServer& connection);
    // The camera lines, or "CONFIG Camera 0" without a camera.
    static void SendCameraConfig(CRIServer& connection);
    // Each given camera line; nothing for an empty list.
    static void PublishCameraConfig(CRIServer& connection, std::list<std::string> const& lines);
    // "CONFIG Cloud ..."; nothing without a cloud client. The user name and
    // the password are never sent.
    static void PublishCloudInfo(CRIServer& connection);
    static void SendCloudBroker(CRIServer& connection);
};

} // namespace Corvane::Cri
