/*
 * Keeps references only, so the mailbox and the queue must outlive the inbox.
 */
#include "robotmaster/CommandInbox.h"

namespace Corvane {

CommandInbox::CommandInbox(CycleMailbox& mailbox, HardwareCommandQueue& commands)
    : m_Mailbox(mailbox), m_Commands(commands)
{
}

} // namespace Corvane
