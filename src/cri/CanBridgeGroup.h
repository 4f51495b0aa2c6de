#pragma once

#include <chrono>
#include <string>

namespace Corvane {
class RobotOperations;
} // namespace Corvane

namespace Corvane::Hardware {
class CanMessage;
}

namespace Corvane::Cri {

class RequestContext;

class Request;

// The "CANBridge" message group: the robot master's CAN bridge mode, in
// which the control cycle leaves the bus alone, the client writes raw
// frames to the bus ("Msg") and receives every frame read from it. Only the
// active connection may use it; nothing is answered but an unknown
// sub-command (CMDERROR "unknown_command"). Switching on turns the
// drives off first and is refused in the serious-failure state; switching
// off returns to the normal state and never clears a serious failure.
class CanBridgeGroup {
public:
    static constexpr int MAX_IDENTIFIER = 2047;
    static constexpr int MAX_LENGTH = 8;

    static void Handle(RequestContext& connection, Request& request);

    // Leaves the bridge mode for the normal state; false when the bridge
    // was not on (the state is left as it is).
    static bool SwitchOff(RobotOperations& robot);

    // The line a received frame is sent to the client as; `since` is the
    // time since the connection was made.
    static std::string FrameLine(Hardware::CanMessage const& message, std::chrono::nanoseconds since);
};

} // namespace Corvane::Cri
