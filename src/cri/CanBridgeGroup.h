#pragma once

#include <chrono>
#include <string>

namespace Corvane {
class CRIServer;
}

namespace Corvane::Hardware {
class CanMessage;
}

namespace Corvane::Cri {

class Request;

// The "CANBridge" message group: the CAN bridge mode (operation state 2),
// in which the control cycle leaves the bus alone, the client writes raw
// frames to the bus ("Msg") and receives every frame read from it. Only the
// active connection may use it; nothing is answered. Switching on turns the
// drives off first and is refused in the serious-failure state; switching
// off returns to the normal state and never clears a serious failure.
class CanBridgeGroup {
public:
    static constexpr int NORMAL_MODE = 0;
    static constexpr int SERIOUS_FAILURE_MODE = 1;
    static constexpr int BRIDGE_MODE = 2;
    static constexpr int MAX_IDENTIFIER = 2047;
    static constexpr int MAX_LENGTH = 8;

    static void Handle(CRIServer& connection, Request& request);

    // Leaves the bridge mode for the normal state; false when the bridge
    // was not on (the state is left as it is).
    static bool SwitchOff();

    // The line a received frame is sent to the client as; `since` is the
    // time since the connection was made.
    static std::string FrameLine(Hardware::CanMessage const& message, std::chrono::nanoseconds since);
};

} // namespace Corvane::Cri
