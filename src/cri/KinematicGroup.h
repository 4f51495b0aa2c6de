#pragma once

namespace Corvane::Cri {

class Request;
class RequestContext;

// The "KINEMATIC" message group: joint values to the Cartesian pose and
// back with the connection's own copy of the kinematic model, without
// moving the robot. Answered to any connection, framed with the request id:
// "KINEMATIC Translate Result ..." or "KINEMATIC Translate Error ...". A
// pose or joints the model refuses raise its error to the caller. Other
// sub-commands are ignored.
class KinematicGroup {
public:
    static void Handle(RequestContext& connection, Request& request);
};

} // namespace Corvane::Cri
