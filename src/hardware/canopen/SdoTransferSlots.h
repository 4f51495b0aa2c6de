#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "hardware/CanMessage.h"

namespace Corvane::Hardware {

// The confirmed SDO transfers: one outstanding request per node, matched to
// its answer by index and subindex, ended by the confirmation or upload
// answer, an abort, or a time-out on the bus clock. The CAN reader thread
// offers every SDO answer. A small lock of its own, held only to read or
// write a slot.
//
// Two kinds of transfer share the slots. One a command sequence waits for:
// it polls the slot, which stays its own until the poll that ends it. And
// one the control cycle cannot wait for (BeginUnattended): its slot is free
// again as soon as the answer ends it or its time-out has passed, whoever
// looks first, so a sequence waiting for the node never depends on the
// cycle running; the cycle collects how it ended with TakeUnattended.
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
        NotSent, // the request never went out (an object the client does not know)
    };
    struct Result {
        Outcome outcome = Outcome::Pending;
        std::uint32_t abortCode = 0;
        std::uint32_t value = 0;
    };

    // Claims the node's slot for a request of (index, subIndex); false while
    // another request of the node is outstanding.
    bool Begin(int node, int index, int subIndex, TimePoint now);
    // The same for a transfer nobody waits for.
    bool BeginUnattended(int node, int index, int subIndex, TimePoint now);
    // How the node's last unattended transfer ended, once: Pending while it
    // is outstanding, NotSent when there is none to report.
    Result TakeUnattended(int node, TimePoint now);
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
        bool unattended = false;
        int index = 0;
        int subIndex = 0;
        TimePoint started{};
        Result result{};
        // The end of the last unattended transfer, until taken (NotSent:
        // nothing to report).
        Result unattendedEnd{Outcome::NotSent, 0, 0};
    };
    static bool Valid(int node) { return node > 0 && node < NODES; }
    bool Claim(int node, int index, int subIndex, TimePoint now, bool unattended);
    // Frees the slot of an unattended transfer past its time-out. Under the
    // lock.
    static void Expire(Slot& slot, TimePoint now);

    mutable std::mutex m_Lock;
    std::array<Slot, NODES> m_Slots{};
};

} // namespace Corvane::Hardware
