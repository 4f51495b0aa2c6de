#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/SpscRing.h"

namespace Corvane {

// Where operator messages go: to every CRI client and to the pendant's
// display (with the name of the program file it shows). Built by main; the
// CRI start-up and main install the sinks once during start-up, before any
// message is sent, and never change them while the controller runs. A
// message without a sink installed is dropped.
//
// The control cycle sends messages too (a program that stops, pauses or
// restarts, a jog refused). Its texts never reach a sink from the cycle:
// they are copied into slots allocated up front and handed to the sinks by
// the main loop's pass (DeliverCycleMessages), so the cycle takes no lock
// of a sink, wakes no thread and allocates nothing. A slot holds
// CYCLE_TEXT_ROOM characters in its own storage; a longer text is still kept
// whole, and the slot allocates the room for it once (such texts are step
// error reports, which the cycle builds on the heap anyway). When all
// CYCLE_SLOTS slots wait, a further text of the cycle is dropped and counted;
// the next pass logs how many were. Texts from any other thread go to the
// sinks at once, as they are.
class OperatorMessageRoute {
public:
    using Sink = std::function<void(std::string const&)>;

    static constexpr std::size_t CYCLE_SLOTS = 32;
    static constexpr std::size_t CYCLE_TEXT_ROOM = 255;

    OperatorMessageRoute();
    OperatorMessageRoute(OperatorMessageRoute const&) = delete;
    OperatorMessageRoute& operator=(OperatorMessageRoute const&) = delete;

    void SetClientSink(Sink sink);
    void SetDisplaySink(Sink sink);
    void SetFilenameSink(Sink sink);

    // An operator message for every CRI client.
    void ToClients(std::string_view text) const;
    // An operator message for every CRI client and the pendant display.
    void ToDisplayAndClients(std::string_view text) const;
    // A program file name for the pendant display.
    void DisplayFilename(std::string const& name) const;

    // Hands the texts the control cycle sent since the last call to the
    // sinks, in the order sent. The main loop's pass; one thread at a time,
    // never the cycle.
    void DeliverCycleMessages();
    // Texts of the control cycle dropped because every slot waited.
    std::uint64_t DroppedCycleMessages() const { return m_CycleMessages.Lost(); }

private:
    struct CycleMessage {
        CycleMessage() { text.reserve(CYCLE_TEXT_ROOM); }
        bool display = false;
        std::string text;
    };

    void Send(std::string_view text, bool display) const;
    void Deliver(std::string const& text, bool display) const;

    Sink m_ToClients;
    Sink m_ToDisplay;
    Sink m_ToFilename;
    // Filled by the control cycle's thread (const sends), emptied by the pass.
    mutable Foundation::SpscRing<CycleMessage> m_CycleMessages{CYCLE_SLOTS};
    std::uint64_t m_ReportedDrops = 0;
};

} // namespace Corvane
