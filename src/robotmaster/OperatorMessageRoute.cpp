/*
 * Passes operator texts to the installed sinks, at once or through a ring, depending on the
 * calling thread. Both public text methods end in Send, which calls Deliver directly outside the
 * control cycle; inside it, Send fills a ring slot that DeliverCycleMessages drains later. A text
 * sent directly can therefore overtake an earlier one still waiting in the ring.
 */
#include "robotmaster/OperatorMessageRoute.h"

#include <utility>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"

namespace Corvane {

OperatorMessageRoute::OperatorMessageRoute() = default;

void OperatorMessageRoute::SetClientSink(Sink sink) { m_ToClients = std::move(sink); }

void OperatorMessageRoute::SetDisplaySink(Sink sink) { m_ToDisplay = std::move(sink); }

void OperatorMessageRoute::SetFilenameSink(Sink sink) { m_ToFilename = std::move(sink); }

void OperatorMessageRoute::ToClients(std::string_view text) const { Send(text, false); }

void OperatorMessageRoute::ToDisplayAndClients(std::string_view text) const { Send(text, true); }

void OperatorMessageRoute::Send(std::string_view text, bool display) const
{
    if (!Foundation::CycleThread::IsCurrent()) {
        Deliver(std::string(text), display);
        return;
    }
    CycleMessage* const slot = m_CycleMessages.Claim();
    if (slot == nullptr) {
        return; // counted by the ring, reported by the next pass
    }
    // Slots are reused, so both fields must be set before Publish; otherwise values of an earlier
    // message would go out.
    slot->display = display;
    slot->text.assign(text);
    m_CycleMessages.Publish();
}

void OperatorMessageRoute::Deliver(std::string const& text, bool display) const
{
    if (m_ToClients) {
        m_ToClients(text);
    }
    if (display && m_ToDisplay) {
        m_ToDisplay(text);
    }
}

void OperatorMessageRoute::DeliverCycleMessages()
{
    while (CycleMessage* const message = m_CycleMessages.Front()) {
        // The sinks get a reference into the slot, so PopFront may only follow once Deliver has
        // returned.
        Deliver(message->text, message->display);
        // The slot keeps its storage for the next text.
        m_CycleMessages.PopFront();
    }
    // Lost is a running total: at 5 with 3 already reported, this pass logs 2.
    std::uint64_t const dropped = m_CycleMessages.Lost();
    if (dropped != m_ReportedDrops) {
        Log::instance().addInternal(Logging::WARN, "Operator messages: %d of the control cycle dropped, %d slots full",
                                    static_cast<int>(dropped - m_ReportedDrops), static_cast<int>(CYCLE_SLOTS));
        m_ReportedDrops = dropped;
    }
}

void OperatorMessageRoute::DisplayFilename(std::string const& name) const
{
    if (m_ToFilename) {
        m_ToFilename(name);
    }
}

} // namespace Corvane
