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

    static void StartProgram(RequestContext& connection, Request const& request);
    static void StartProgramWithOffset(RequestContext& connection, Request const& request);
    static void PauseProgram(RequestContext& connection, Request const& request);
    static void StopProgram(RequestContext& connection, Request const& request);
    static void DeleteProgram(RequestContext& connection, Request const& request);
    static void DeleteLogicProgram(RequestContext& connection, Request const& request);
    static void DeleteProgramFromFileSystem(RequestContext& connection, Request const& request);
    static void GetProgramInfo(RequestContext& connection, Request const& request);
    static void GetLogicProgramInfo(RequestContext& connection, Request const& request);
    static void LoadProgram(RequestContext& connection, Request const& request);
    static void LoadLogicProgram(RequestContext& connection, Request const& request);
    static void StartAt(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
