// The events of an app waiting for its action streams, and the streams that
// have written them.

#include "apps/App.h"

namespace Corvane::Apps {

namespace {

// Drops the events every open connection has written; with none open they
// wait for the next one.
void DropDelivered(std::deque<std::unique_ptr<App::EventCounter>>& events, int connections)
{
    if (connections <= 0) {
        return;
    }
    std::erase_if(events, [connections](std::unique_ptr<App::EventCounter> const& counter) {
        return static_cast<int>(counter->sentTo.size()) >= connections;
    });
}

} // namespace

void App::ConnectionOpened() { ++m_connections; }

void App::ConnectionClosed(void const* connection)
{
    std::lock_guard lock(m_mutex);
    int const connections = --m_connections;
    for (auto& counter : m_events) {
        counter->sentTo.erase(connection);
    }
    DropDelivered(m_events, connections);
}

std::vector<corvaneapp::Event> App::TakeEventsFor(void const* connection)
{
    std::vector<corvaneapp::Event> events;
    std::lock_guard lock(m_mutex);
    if (m_events.empty()) {
        return events;
    }
    for (auto& counter : m_events) {
        if (counter->sentTo.insert(connection).second) {
            events.push_back(counter->event);
        }
    }
    DropDelivered(m_events, m_connections.load());
    return events;
}

} // namespace Corvane::Apps
