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

    static void SaveConfig(CRIServer& connection, Request const& request);
    static void ListFiles(CRIServer& connection, Request const& request);
    static void Connect(CRIServer& connection, Request const& request);
    static void Disconnect(CRIServer& connection, Request const& request);
    static void GetVersion(CRIServer& connection, Request const& request);
    static void DigitalOutput(CRIServer& connection, Request const& request);
    static void DigitalInput(CRIServer& connection, Request const& request);
    static void GlobalSignal(CRIServer& connection, Request const& request);
    static void ProgramReplayMode(CRIServer& connection, Request const& request);
    static void Reset(CRIServer& connection, Request const& request);
    static void Enable(CRIServer& connection, Request const& request);
    static void Disable(CRIServer& connection, Request const& request);
    static void SetJointsToZero(CRIServer& connection, Request const& request);
    static void ReferenceAllJoints(CRIServer& connection, Request const& request);
    static void ReferenceSingleJoint(CRIServer& connection, Request const& request);
    static void ReferenceWithProg(CRIServer& connection, Request const& request);
    static void GetReferencingInfo(CRIServer& connection, Request const& request);
    static void Override(CRIServer& connection, Request const& request);
    static void MotionTypeJoint(CRIServer& connection, Request const& request);
    static void MotionTypeCartBase(CRIServer& connection, Request const& request);
    static void MotionTypeCartTool(CRIServer& connection, Request const& request);
    static void MotionTypePlatform(CRIServer& connection, Request const& request);
    static void ZeroTorque(CRIServer& connection, Request const& request);
    static void Gripper(CRIServer& connection, Request const& request);
    static void GetActive(CRIServer& connection, Request const& request);
    static void SetActive(CRIServer& connection, Request const& request);
};

} // namespace Corvane::Cri
