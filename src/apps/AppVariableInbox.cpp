#include "apps/AppVariableInbox.h"

#include <algorithm>
#include <stdexcept>

namespace Corvane::Apps {

AppVariableInbox::AppVariableInbox(std::size_t perApp, std::size_t slots, std::size_t batch)
    : m_PerApp(perApp), m_Batch(batch), m_Slots(new Slot[slots]), m_Arrivals(slots), m_Returns(slots),
      m_Heaps(MAX_APPS), m_Taken(batch)
{
    if (slots > std::size_t{1} << 16 || perApp > slots) {
        throw std::invalid_argument("AppVariableInbox: at most 65536 slots, and an app's share no more than all");
    }
    m_Apps.reserve(MAX_APPS);
    m_Free.reserve(slots);
    for (std::size_t i = slots; i > 0; --i) {
        m_Free.push_back(static_cast<Index>(i - 1));
    }
    for (std::vector<Index>& heap : m_Heaps) {
        heap.reserve(perApp);
    }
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

void AppVariableInbox::Reclaim()
{
    while (Index const* returned = m_Returns.Front()) {
        Index const index = *returned;
        m_Returns.PopFront();
        Slot& slot = m_Slots[index];
        AppNames& app = m_Apps[slot.app];
        // A name written again after the cycle took it points at its newer
        // slot by now.
        auto const named = app.slots.find(slot.View());
        if (named != app.slots.end() && named->second == index) {
            app.slots.erase(named);
        }
        --app.live;
        m_Free.push_back(index);
    }
}

AppVariableInbox::PushResult AppVariableInbox::Push(std::string_view app, std::string_view name, Value const& value)
{
    if (name.size() > MAX_NAME) {
        return PushResult::NameTooLong;
    }
    std::lock_guard const lock(m_WriterMutex);
    Reclaim();
    auto id = m_AppIds.find(app);
    if (id == m_AppIds.end()) {
        if (m_Apps.size() == MAX_APPS) {
            return PushResult::TooManyApps;
        }
        id = m_AppIds.emplace(std::string(app), static_cast<Index>(m_Apps.size())).first;
        m_Apps.emplace_back();
        // Published before any slot of the app reaches the cycle.
        m_AppCount.store(m_Apps.size(), std::memory_order_release);
    }
    AppNames& names = m_Apps[id->second];
    auto const waiting = names.slots.find(name);
    if (waiting != names.slots.end()) {
        // Replaced in place unless the cycle has taken it meanwhile; then
        // the new value waits in a slot of its own.
        Slot& slot = m_Slots[waiting->second];
        std::uint32_t expected = READY;
        if (slot.state.compare_exchange_strong(expected, WRITING, std::memory_order_acquire)) {
            slot.value = value;
            slot.state.store(READY, std::memory_order_release);
            return PushResult::Queued;
        }
    }
    if (names.live >= m_PerApp) {
        return PushResult::AppQueueFull;
    }
    if (m_Free.empty()) {
        return PushResult::InboxFull;
    }
    Index const index = m_Free.back();
    m_Free.pop_back();
    Slot& slot = m_Slots[index];
    slot.app = id->second;
    slot.length = static_cast<std::uint16_t>(name.size());
    std::copy(name.begin(), name.end(), slot.name.begin());
    slot.value = value;
    slot.state.store(READY, std::memory_order_relaxed);
    ++names.live;
    names.slots.insert_or_assign(std::string(name), index);
    // Each slot is in at most one place at a time, so the ring, as large as
    // the table, always has room.
    m_Arrivals.Push(index);
    return PushResult::Queued;
}

std::size_t AppVariableInbox::Take()
{
    auto const later = [this](Index a, Index b) { return Earlier(a, b); };
    while (Index const* arrived = m_Arrivals.Front()) {
        Index const index = *arrived;
        m_Arrivals.PopFront();
        std::vector<Index>& heap = m_Heaps[m_Slots[index].app];
        heap.push_back(index);
        std::push_heap(heap.begin(), heap.end(), later);
        ++m_Waiting;
    }
    m_TakenCount = 0;
    std::size_t const apps = m_AppCount.load(std::memory_order_acquire);
    if (apps == 0 || m_Waiting == 0) {
        return 0;
    }
    // One of each app in turn, starting with the app after the last take's
    // first, so no app's names keep another's waiting.
    std::size_t app = m_NextApp % apps;
    m_NextApp = (m_NextApp + 1) % apps;
    std::size_t idle = 0; // apps in a row with nothing to take
    while (m_TakenCount < m_Batch && idle < apps) {
        std::vector<Index>& heap = m_Heaps[app];
        bool took = false;
        if (!heap.empty()) {
            Index const first = heap.front();
            std::uint32_t expected = READY;
            // A writer rewriting the value holds it: it waits for the next
            // take.
            if (m_Slots[first].state.compare_exchange_strong(expected, TAKEN, std::memory_order_acquire)) {
                std::pop_heap(heap.begin(), heap.end(), later);
                heap.pop_back();
                --m_Waiting;
                m_Taken[m_TakenCount++] = first;
                took = true;
            }
        }
        idle = took ? 0 : idle + 1;
        app = (app + 1) % apps;
    }
    return m_TakenCount;
}

std::string_view AppVariableInbox::Name(std::size_t taken) const { return m_Slots[m_Taken[taken]].View(); }

AppVariableInbox::Value const& AppVariableInbox::ValueOf(std::size_t taken) const
{
    return m_Slots[m_Taken[taken]].value;
}

void AppVariableInbox::Release()
{
    for (std::size_t i = 0; i < m_TakenCount; ++i) {
        Index const index = m_Taken[i];
        m_Slots[index].state.store(FREE, std::memory_order_relaxed);
        m_Returns.Push(index);
    }
    m_TakenCount = 0;
}

} // namespace Corvane::Apps
