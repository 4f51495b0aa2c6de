/*
 * Declares the handlers as static functions with one common signature, so that their addresses can
 * stand in a table next to the sub-command's name and access level. The dispatch side obtains that
 * table through Table(). A handler takes its arguments from the Request, reaches the robot and the
 * client through the RequestContext and reports the outcome as a CmdReply. The class has no data
 * members, so what lasts between requests lives in the context or the robot.
 */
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
    // Sent as a decimal number at the end of the GetVersion line.
    static constexpr int VERSION = 17;
    // Shared limit for DOUT and DIN: 0 to 63 on the wire, shown as 1 to 64 in the log.
    static constexpr int IO_CHANNELS = 64;
    // GSIG accepts 0 to 99, logged as 1 to 100.
    static constexpr int GLOBAL_SIGNALS = 100;

    // A new handler needs its declaration here and an entry in the table; without the entry
    // Table() does not offer it.
    static std::span<CmdGroup::SubCommand const> Table();

    static CmdReply SaveConfig(RequestContext& connection, Request const& request);
    static CmdReply ListFiles(RequestContext& connection, Request const& request);
    static CmdReply Connect(RequestContext& connection, Request const& request);
    static CmdReply Disconnect(RequestContext& connection, Request const& request);
    static CmdReply GetVersion(RequestContext& connection, Request const& request);
    static CmdReply DigitalOutput(RequestContext& connection, Request const& request);
    static CmdReply DigitalInput(RequestContext& connection, Request const& request);
    static CmdReply GlobalSignal(RequestContext& connection, Request const& request);
    static CmdReply ProgramReplayMode(RequestContext& connection, Request const& request);
    static CmdReply Reset(RequestContext& connection, Request const& request);
    static CmdReply Enable(RequestContext& connection, Request const& request);
    static CmdReply Disable(RequestContext& connection, Request const& request);
    static CmdReply SetJointsToZero(RequestContext& connection, Request const& request);
    static CmdReply ReferenceAllJoints(RequestContext& connection, Request const& request);
    static CmdReply ReferenceSingleJoint(RequestContext& connection, Request const& request);
    static CmdReply ReferenceWithProg(RequestContext& connection, Request const& request);
    static CmdReply GetReferencingInfo(RequestContext& connection, Request const& request);
    static CmdReply Override(RequestContext& connection, Request const& request);
    static CmdReply MotionTypeJoint(RequestContext& connection, Request const& request);
    static CmdReply MotionTypeCartBase(RequestContext& connection, Request const& request);
    static CmdReply MotionTypeCartTool(RequestContext& connection, Request const& request);
    static CmdReply MotionTypePlatform(RequestContext& connection, Request const& request);
    static CmdReply ZeroTorque(RequestContext& connection, Request const& request);
    static CmdReply Gripper(RequestContext& connection, Request const& request);
    static CmdReply GetActive(RequestContext& connection, Request const& request);
    static CmdReply SetActive(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
