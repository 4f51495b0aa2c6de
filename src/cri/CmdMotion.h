#pragma once

#include <span>

#include "cri/CmdGroup.h"

namespace Corvane::Cri {

// The "CMD" sub-commands that move the robot directly through the move-to
// interpreter ("Move" and its kinds) and trigger a camera's recognition.
// Nothing waits for the motion: the acknowledgement says the move was
// handed over, its progress reaches the clients as interpreter events.
class CmdMotion {
public:
    // Longest frame and camera names a request may carry.
    static constexpr std::size_t MAX_FRAME_NAME = 511;
    static constexpr std::size_t MAX_CAMERA_NAME = 255;

    static std::span<CmdGroup::SubCommand const> Table();

    static CmdReply Move(RequestContext& connection, Request const& request);
    static CmdReply TriggerCamera(RequestContext& connection, Request const& request);
};

} // namespace Corvane::Cri
