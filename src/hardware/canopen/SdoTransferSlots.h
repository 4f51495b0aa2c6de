#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "hardware/CanMessage.h"

namespace Corvane::Hardware {

// The confirmed SDO transfers of the command sequences: one outstanding
// request per node, matched to its answer by index and subindex, ended by
// the confirmation or upload answer, an abort, or a time-out on the bus
// clock. The sequence that began a transfer polls it; the CAN reader thread
// offers every SDO answer. A small lock of its own, held only to read or
// write a slot.
class SdoTransferSlots {
public:
    using TimePoint = CanMessage::TimePoint;
    static constexpr std::chrono::milliseconds TIMEOUT{100};
    static constexpr int NODES = 128;

    enum class Outcome {
        Pending,
        Confirmed, // download confirmed, or the upload answered (value)
        Aborted,   // the server refused (abortCode)
        TimedOut,
    };
    struct Result {
        Outcome outcome = Outcome::Pending;
        std::uint32_t abortCode = 0;
        std::uint32_t value = 0;
    };

    // Claims the node's slot for a request of (index, subIndex); false while
    // another request of the node is outstanding.
    bool Begin(int node, int index, int subIndex, TimePoint now);
    // An answer of the node: ends the outstanding request it answers. True
    // when it did.
    bool OnAnswer(int node, CanMessage const& frame);
    // The outcome so far; a request unanswered past TIMEOUT times out. A
    // finished request frees the slot.
    Result Poll(int node, TimePoint now);
    // Gives the slot up whatever the outcome (the caller stopped waiting).
    void End(int node);
    bool Busy(int node) const;

private:
    struct Slot {
        bool busy = false;
        int index = 0;
        int subIndex = 0;
        TimePoint started{};
        Result result{};
    };
    static bool Valid(int node) { return node > 0 && node < NODES; }

    mutable std::mutex m_Lock;
    std::array<Slot, NODES> m_Slots{};
};

} // namespace Corvane::Hardware
