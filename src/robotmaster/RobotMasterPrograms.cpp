// The robot master's side of program control (m_Parts->m_Programs): what a start is
// refused for, the messages, the cycle and the velocities; and the
// interpreters' error event.
#include "robotmaster/RobotParts.h"

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;

using namespace RobotMasterInternal;

// --- The interpreters' error event ---------------------------------------------------------------

void RobotMaster::IPOError(IPO*, bool resetOutputs)
{
    if (!resetOutputs) {
        return;
    }
    // Called on the cycle: a line that builds no string.
    Log::instance().addInternal(Logging::INFO, "RobotMaster: Resetting DOuts on error (IPOError)");
    // The interpreter calls this with its step mutex held: the outputs are
    // reset by the next cycle.
    m_Parts->m_Inbox.RequestOutputsErrorState();
}

} // namespace Corvane
