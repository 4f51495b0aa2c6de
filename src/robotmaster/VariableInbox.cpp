/*
 * Passes client variable writes to the inbox core as its one source, under an empty source name,
 * and narrows the core's push results to three.
 */
#include "robotmaster/VariableInbox.h"

namespace Corvane {

VariableInbox::VariableInbox() : m_Inbox(CAPACITY, CAPACITY, BATCH, Foundation::LatestWriteInbox<Value>::Order::ByArrival)
{
}

VariableInbox::PushResult VariableInbox::Push(Write const& write, std::uint64_t& ticket)
{
    Value const value{write.kind, write.values, write.content, write.createIfMissing};
    using Core = Foundation::LatestWriteInbox<Value>::PushResult;
    switch (m_Inbox.Push({}, write.name, value, &ticket)) {
    case Core::Queued:
        return PushResult::Queued;
    case Core::NameTooLong:
        return PushResult::NameTooLong;
    // One source may fill the whole capacity, so these refusals all reach the client as Full.
    case Core::SourceFull:
    case Core::InboxFull:
    case Core::TooManySources:
        break;
    }
    return PushResult::Full;
}

} // namespace Corvane
