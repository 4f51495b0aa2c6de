/*
 * Queues program variable writes by app in a LatestWriteInbox and translates its results into
 * PushResult, which Refusal turns into a message. WaitForRoom lets a writer hold back before Push
 * while its app has too much waiting.
 */
#include "apps/AppVariableInbox.h"

#include <thread>

namespace Corvane::Apps {

// Room means at most half the app's limit is waiting: with perApp 100, 51 waiting blocks
// WaitForRoom and 50 lets it return.
AppVariableInbox::AppVariableInbox(std::size_t perApp, std::size_t slots, std::size_t batch)
    : m_Room(perApp / 2), m_Inbox(perApp, slots, batch, Foundation::LatestWriteInbox<Value>::Order::ByName)
{
}

// Polls every ROOM_LOOK, so it may overrun `timeout` by about one such sleep. `serving` is read
// only while there is no room. True reserves nothing: a later Push can still be refused.
bool AppVariableInbox::WaitForRoom(std::string_view app, std::chrono::milliseconds timeout,
                                   std::atomic<bool> const& serving)
{
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (m_Inbox.Waiting(app) > m_Room) {
        if (!serving.load() || std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(ROOM_LOOK);
    }
    return true;
}

char const* AppVariableInbox::Refusal(PushResult result)
{
    switch (result) {
    case PushResult::Queued:
        return "";
    case PushResult::AppQueueFull:
    case PushResult::InboxFull:
        return "too many program variables waiting to be applied";
    case PushResult::NameTooLong:
        return "program variable name too long (at most 255 characters)";
    case PushResult::TooManyApps:
        return "too many apps writing program variables";
    }
    return "";
}

AppVariableInbox::PushResult AppVariableInbox::Push(std::string_view app, std::string_view name, Value const& value)
{
    using Core = Foundation::LatestWriteInbox<Value>::PushResult;
    switch (m_Inbox.Push(app, name, value)) {
    case Core::Queued:
        return PushResult::Queued;
    case Core::SourceFull:
        return PushResult::AppQueueFull;
    case Core::InboxFull:
        return PushResult::InboxFull;
    case Core::NameTooLong:
        return PushResult::NameTooLong;
    case Core::TooManySources:
        return PushResult::TooManyApps;
    }
    // Reached only by a result outside the cases above, which is reported as a refusal rather than
    // as queued.
    return PushResult::InboxFull;
}

} // namespace Corvane::Apps
