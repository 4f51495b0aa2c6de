#pragma once

#include <span>

#include "cri/CmdGroup.h"

namespace Corvane::Cri {

// The "CMD" sub-commands that define, list, delete and select user frames.
// A frame is defined from the position variables "#userframe-a" to
// "#userframe-c"; an unknown frame or an undefined point variable is an
// error of the frame store or the program memory and ends the connection.
class CmdUserFrames {
public:
    // Longest frame name a request may carry.
    static constexpr std::size_t MAX_FRAME_NAME = 511;

    static std::span<CmdGroup::SubCommand const> Table();

    static CmdReply DefineUserFrame(RequestContext& connection, Request const& request);
    static CmdReply RequestUserFrames(RequestContext& connection, Request const& request);
    static CmdReply DeleteUserFrame(RequestContext& connection, Request const& request);
    static CmdReply SelectUserFrame(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
