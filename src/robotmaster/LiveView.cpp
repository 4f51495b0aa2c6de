/*
 * Publish stores changed records first and then the figures with the next count; Read joins both
 * into one snapshot and caches it under that count.
 */
#include "robotmaster/LiveView.h"

#include <utility>

namespace Corvane {

// Neither pointer is ever null, so Read dereferences them unchecked.
LiveView::LiveView() : m_Records(std::make_shared<Records const>()), m_Made(std::make_shared<LiveSnapshot const>()) {}

LiveView::Snapshot LiveView::Read() const
{
    Counted latest;
    m_Figures.Read(latest);
    std::lock_guard<std::mutex> const lock(m_Lock);
    if (m_Made->count == latest.count) {
        return m_Made;
    }
    // Records are published before their figures: those read now are at
    // least as new as the figures.
    auto made = std::make_shared<LiveSnapshot>();
    made->count = latest.count;
    made->modules = latest.figures.modules;
    made->counters = latest.figures.counters;
    made->operationMode = latest.figures.operationMode;
    made->cycleLoad = latest.figures.cycleLoad;
    made->cycleFigures = latest.figures.cycleFigures;
    made->skippedInterpreterSteps = latest.figures.skippedInterpreterSteps;
    made->hardware = m_Records->hardware;
    made->errors = m_Records->errors;
    made->seriousFailure = m_Records->seriousFailure;
    // A reader may fetch count 7 and get the lock after another has cached 8; it returns its own
    // snapshot and leaves the newer one cached.
    if (made->count > m_Made->count) {
        m_Made = made;
    }
    return made;
}

void LiveView::Publish(Figures const& figures, std::shared_ptr<Records const> records)
{
    if (records) {
        // Declared before the lock, so the old records are released only after the mutex is
        // unlocked.
        std::shared_ptr<Records const> previous;
        std::lock_guard<std::mutex> const lock(m_Lock);
        previous = std::exchange(m_Records, std::move(records));
    }
    m_Figures.Publish(Counted{++m_Published, figures});
}

} // namespace Corvane
