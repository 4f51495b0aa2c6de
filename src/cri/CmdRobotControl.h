#pragma once

#include <span>

#include "cri/CmdGroup.h"

namespace Corvane::Cri {

// The "CMD" sub-commands that control the robot's state: configuration
// saving, file listing, version, digital outputs and inputs, global
// signals, replay mode, reset, enabling, zeroing, referencing, override,
// motion type, zero-torque mode, gripper and the active/passive request.
class CmdRobotControl {
public:
    static constexpr int VERSION = 17;
    static constexpr int IO_CHANNELS = 64;
    static constexpr int GLOBAL_SIGNALS = 100;

    static std::span<CmdGroup::SubCommand const> Table();

    static void SaveConfig(RequestContext& connection, Request const& request);
    static void ListFiles(RequestContext& connection, Request const& request);
    static void Connect(RequestContext& connection, Request const& request);
    static void Disconnect(RequestContext& connection, Request const& request);
    static void GetVersion(RequestContext& connection, Request const& request);
    static void DigitalOutput(RequestContext& connection, Request const& request);
    static void DigitalInput(RequestContext& connection, Request const& request);
    static void GlobalSignal(RequestContext& connection, Request const& request);
    static void ProgramReplayMode(RequestContext& connection, Request const& request);
    static void Reset(RequestContext& connection, Request const& request);
    static void Enable(RequestContext& connection, Request const& request);
    static void Disable(RequestContext& connection, Request const& request);
    static void SetJointsToZero(RequestContext& connection, Request const& request);
    static void ReferenceAllJoints(RequestContext& connection, Request const& request);
    static void ReferenceSingleJoint(RequestContext& connection, Request const& request);
    static void ReferenceWithProg(RequestContext& connection, Request const& request);
    static void GetReferencingInfo(RequestContext& connection, Request const& request);
    static void Override(RequestContext& connection, Request const& request);
    static void MotionTypeJoint(RequestContext& connection, Request const& request);
    static void MotionTypeCartBase(RequestContext& connection, Request const& request);
    static void MotionTypeCartTool(RequestContext& connection, Request const& request);
    static void MotionTypePlatform(RequestContext& connection, Request const& request);
    static void ZeroTorque(RequestContext& connection, Request const& request);
    static void Gripper(RequestContext& connection, Request const& request);
    static void GetActive(RequestContext& connection, Request const& request);
    static void SetActive(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
