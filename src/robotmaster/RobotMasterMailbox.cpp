// The command mailbox: the clients' writes reach the cycle through the
// robot master's CycleMailbox; CycleCommandApplier carries them out.
#include "robotmaster/RobotParts.h"

namespace Corvane {

bool RobotMaster::Submit(CycleCommand const& command, char const* name)
{
    // On the cycle (a safety reaction's command, for one) the mailbox
    // applies it by a plain call.
    return m_Parts->m_Mailbox.Submit(command, name);
}

} // namespace Corvane
