#pragma once

namespace Corvane {
namespace Cri {
class CriServer;
}
struct RobotMasterServices;
} // namespace Corvane

namespace Corvane::Shell {

// Makes every bus the robot master creates hand the frames it reads in the
// CAN bridge mode to the CRI clients (to the first connection that takes
// them). Call before the robot master is built; the hook is in place before
// any bus connects. It runs on the bus's receive thread and only queues.
void RouteCanBridgeFrames(RobotMasterServices& services, Cri::CriServer& cri);

} // namespace Corvane::Shell
