#pragma once

#include <span>

#include "cri/CmdGroup.h"

namespace Corvane::Cri {

// The "CMD" sub-commands that start, pause, stop, load and delete the robot
// and logic programs and report what the interpreters hold. Refusals of the
// robot master or an interpreter are reported by them (log, operator
// message); the request is acknowledged as handed over, except "StartAt",
// whose refusal is the reply.
class CmdProgramControl {
public:
    // Longest program file name a request may carry.
    static constexpr std::size_t MAX_FILE_NAME = 511;

    static std::span<CmdGroup::SubCommand const> Table();

    static CmdReply StartProgram(RequestContext& connection, Request const& request);
    static CmdReply StartProgramWithOffset(RequestContext& connection, Request const& request);
    static CmdReply PauseProgram(RequestContext& connection, Request const& request);
    static CmdReply StopProgram(RequestContext& connection, Request const& request);
    static CmdReply DeleteProgram(RequestContext& connection, Request const& request);
    static CmdReply DeleteLogicProgram(RequestContext& connection, Request const& request);
    static CmdReply DeleteProgramFromFileSystem(RequestContext& connection, Request const& request);
    static CmdReply GetProgramInfo(RequestContext& connection, Request const& request);
    static CmdReply GetLogicProgramInfo(RequestContext& connection, Request const& request);
    static CmdReply LoadProgram(RequestContext& connection, Request const& request);
    static CmdReply LoadLogicProgram(RequestContext& connection, Request const& request);
    static CmdReply StartAt(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
