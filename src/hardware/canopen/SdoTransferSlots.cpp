/*
 * Gives each node one SDO transfer slot at a time and holds further request frames until that slot
 * is free. A transfer is either claimed by a caller, who then collects its outcome by polling or
 * as an unattended end, or started from the node's queues by Serve. OnAnswer matches incoming
 * frames against the slot, and whatever frees a slot there, in Poll or in End goes on to Serve,
 * which sends the next waiting frame. A per-node flag protects the slot; threads marked as the
 * control cycle try it once and go on without it, while others spin.
 */
#include "hardware/canopen/SdoTransferSlots.h"

#include <thread>
#include <utility>

namespace Corvane::Hardware {

namespace {

constexpr std::uint8_t SLOTS_DOWNLOAD_CONFIRMATION = 0x60;
constexpr std::uint8_t SLOTS_ABORT = 0x80;
constexpr std::uint8_t SEGMENTED_INITIATION = 0x41;
constexpr std::uint8_t SLOTS_LAST_SEGMENT = 0x01;

thread_local bool t_OnCycle = false;

// Little-endian: bytes 00 00 04 05 give 0x05040000. The last byte is widened to unsigned first,
// because 0x80 or more shifted by 24 would reach the sign bit of an int.
std::uint32_t Bytes4To7(CanMessage const& frame)
{
    auto const& d = frame.m_Data;
    return d[4] | d[5] << 8 | d[6] << 16 | static_cast<std::uint32_t>(d[7]) << 24;
}

} // namespace

// The previous mark is kept and restored, so leaving a nested scope does not unmark the thread
// while the outer scope still runs.
SdoTransferSlots::CycleScope::CycleScope() : m_Outer(t_OnCycle) { t_OnCycle = true; }

SdoTransferSlots::CycleScope::~CycleScope() { t_OnCycle = m_Outer; }

bool SdoTransferSlots::OnCycle() { return t_OnCycle; }

// Not re-entrant: a thread off the cycle that already holds the node's flag would spin here
// forever, which is why Serve is called only after the guard's block has closed.
SdoTransferSlots::Guard::Guard(Node const& node) : m_Flag(node.owned), m_Owned(false)
{
    for (;;) {
        if (!m_Flag.exchange(true, std::memory_order_acquire)) {
            m_Owned = true;
            return;
        }
        if (t_OnCycle) {
            return; // the cycle never waits
        }
        std::this_thread::yield();
    }
}

SdoTransferSlots::Guard::~Guard()
{
    if (m_Owned) {
        m_Flag.store(false, std::memory_order_release);
    }
}

// Both counters run on without being reset, so their unsigned difference is the fill level even
// across the wrap: tail 2 and head 0xFFFFFFFF mean 3 frames. One producer at a time is required,
// since tail is read and stored in separate steps.
bool SdoTransferSlots::Ring::Push(Frame const& frame)
{
    std::uint32_t const t = tail.load(std::memory_order_relaxed);
    if (t - head.load(std::memory_order_acquire) >= QUEUE_SIZE) {
        return false;
    }
    frames[t % QUEUE_SIZE] = frame;
    // Released after the frame is written, so a consumer that sees the new tail also sees the
    // frame.
    tail.store(t + 1, std::memory_order_release);
    return true;
}

bool SdoTransferSlots::Ring::Pop(Frame& frame)
{
    std::uint32_t const h = head.load(std::memory_order_relaxed);
    if (h == tail.load(std::memory_order_acquire)) {
        return false;
    }
    frame = frames[h % QUEUE_SIZE];
    // Moves only after the copy; from here on the producer may overwrite the entry.
    head.store(h + 1, std::memory_order_release);
    return true;
}

bool SdoTransferSlots::Begin(int node, int index, int subIndex, TimePoint now)
{
    return Claim(node, index, subIndex, now, false);
}

bool SdoTransferSlots::BeginUnattended(int node, int index, int subIndex, TimePoint now)
{
    return Claim(node, index, subIndex, now, true);
}

bool SdoTransferSlots::Claim(int node, int index, int subIndex, TimePoint now, bool unattended)
{
    if (!Valid(node)) {
        return false;
    }
    Node& n = m_Nodes[static_cast<std::size_t>(node)];
    Guard const guard(n);
    if (!guard) {
        return false;
    }
    Slot& slot = n.slot;
    Expire(slot, now);
    if (slot.busy) {
        return false;
    }
    // The last unattended outcome is carried over, so a new claim does not lose one that nobody
    // has fetched yet.
    slot = Slot{true, unattended, false, false, index, subIndex, now, Result{}, slot.unattendedEnd};
    return true;
}

// Ends only unattended and queued transfers, which have no caller polling them. One started by
// Begin stays busy until Poll or End, however old it is. A queued one leaves no outcome.
void SdoTransferSlots::Expire(Slot& slot, TimePoint now)
{
    if (!slot.busy || !(slot.unattended || slot.queued) || now - slot.started < TIMEOUT) {
        return;
    }
    slot.busy = false;
    if (!slot.queued) {
        slot.unattendedEnd = {Outcome::TimedOut, 0, 0};
    }
}

SdoTransferSlots::Result SdoTransferSlots::TakeUnattended(int node, TimePoint now)
{
    if (!Valid(node)) {
        return {Outcome::NotSent, 0, 0};
    }
    Node& n = m_Nodes[static_cast<std::size_t>(node)];
    Guard const guard(n);
    if (!guard) {
        return {};
    }
    Slot& slot = n.slot;
    Expire(slot, now);
    if (slot.busy && slot.unattended) {
        return {};
    }
    // Handed out once: a second call without a new unattended transfer gets NotSent.
    return std::exchange(slot.unattendedEnd, Result{Outcome::NotSent, 0, 0});
}

// True only when the frame settled a transfer that was claimed rather than queued. A polled
// transfer keeps the slot after its answer, until Poll has collected the result.
bool SdoTransferSlots::OnAnswer(int node, CanMessage const& frame)
{
    if (!Valid(node) || frame.m_Length < 8) {
        return false;
    }
    auto const& d = frame.m_Data;
    int const index = d[1] | d[2] << 8;
    int const subIndex = d[3];
    std::uint8_t const command = d[0];
    Node& n = m_Nodes[static_cast<std::size_t>(node)];
    bool ended = false;
    bool reported = false;
    {
        Guard const guard(n);
        Slot& slot = n.slot;
        // A result still waiting for Poll must not be overwritten by a repeated answer.
        if (!slot.busy || slot.result.outcome != Outcome::Pending) {
            return false;
        }
        if (slot.segmented) {
            // The segments of the running upload (their index is not in
            // them); an abort of its object ends it too.
            if ((command & 0xE0) == 0x00) {
                // The timeout counts from the latest segment, so a long text does not expire while
                // segments keep coming.
                slot.started = frame.m_Timestamp;
                if ((command & SLOTS_LAST_SEGMENT) != 0) {
                    slot.busy = false;
                    ended = true;
                }
            } else if (command == SLOTS_ABORT && slot.index == index) {
                slot.busy = false;
                ended = true;
            }
        } else {
            if (slot.index != index || slot.subIndex != subIndex) {
                return false;
            }
            if (command == SLOTS_ABORT) {
                slot.result = {Outcome::Aborted, Bytes4To7(frame), 0};
            } else if (command == SLOTS_DOWNLOAD_CONFIRMATION || (command & 0xE2) == 0x42) {
                // The mask accepts expedited uploads of any size: 0x4F & 0xE2 is 0x42, while 0x41
                // gives 0x40 and falls through to the segmented case.
                slot.result = {Outcome::Confirmed, 0, Bytes4To7(frame)};
            } else if (command == SEGMENTED_INITIATION && slot.queued) {
                // The text follows in segments: the channel stays the
                // upload's until the last one.
                slot.segmented = true;
                slot.started = frame.m_Timestamp;
                return false;
            } else {
                return false;
            }
            reported = !slot.queued;
            if (slot.unattended || slot.queued) {
                slot.busy = false;
                ended = true;
                if (!slot.queued) {
                    slot.unattendedEnd = slot.result;
                }
            } else {
                reported = true;
            }
        }
    }
    if (ended) {
        Serve(node, frame.m_Timestamp);
    }
    return reported;
}

// Collecting a final result frees the slot, so polling again reports TimedOut, as it does when no
// polled transfer runs. If the flag is taken, the slot stays untouched and the caller gets a
// default Result.
SdoTransferSlots::Result SdoTransferSlots::Poll(int node, TimePoint now)
{
    if (!Valid(node)) {
        return {Outcome::TimedOut, 0, 0};
    }
    Node& n = m_Nodes[static_cast<std::size_t>(node)];
    Result result;
    {
        Guard const guard(n);
        if (!guard) {
            return {};
        }
        Slot& slot = n.slot;
        if (!slot.busy || slot.unattended || slot.queued) {
            return {Outcome::TimedOut, 0, 0};
        }
        if (slot.result.outcome == Outcome::Pending && now - slot.started >= TIMEOUT) {
            slot.result.outcome = Outcome::TimedOut;
        }
        if (slot.result.outcome != Outcome::Pending) {
            slot.busy = false;
        }
        result = slot.result;
    }
    if (result.outcome != Outcome::Pending) {
        Serve(node, now);
    }
    return result;
}

void SdoTransferSlots::End(int node)
{
    if (!Valid(node)) {
        return;
    }
    Node& n = m_Nodes[static_cast<std::size_t>(node)];
    TimePoint now{};
    {
        Guard const guard(n);
        if (!guard) {
            return;
        }
        n.slot.busy = false;
        now = n.slot.started;
    }
    Serve(node, now);
}

bool SdoTransferSlots::Busy(int node) const
{
    if (!Valid(node)) {
        return false;
    }
    Node const& n = m_Nodes[static_cast<std::size_t>(node)];
    Guard const guard(n);
    // A flag that could not be taken counts as busy.
    return !guard || n.slot.busy;
}

bool SdoTransferSlots::Push(int node, Frame const& frame, TimePoint now)
{
    if (!Valid(node)) {
        return false;
    }
    Node& n = m_Nodes[static_cast<std::size_t>(node)];
    bool pushed = false;
    // Each ring gets one producer at a time: the cycle has its own and so never waits for the
    // mutex that the other threads share. True means queued, not yet sent.
    if (t_OnCycle) {
        pushed = n.cycle.Push(frame);
    } else {
        std::lock_guard<std::mutex> const lock(m_OthersPush);
        pushed = n.others.Push(frame);
    }
    if (pushed) {
        Serve(node, now);
    }
    return pushed;
}

// The caller must hold the node's guard, which makes it the only consumer of both rings.
bool SdoTransferSlots::Next(Node& node, TimePoint now, Frame& frame)
{
    Slot& slot = node.slot;
    Expire(slot, now);
    if (slot.busy) {
        return false;
    }
    Ring& first = node.othersFirst ? node.others : node.cycle;
    Ring& second = node.othersFirst ? node.cycle : node.others;
    if (!first.Pop(frame) && !second.Pop(frame)) {
        return false;
    }
    // Alternates the preferred ring so neither starves the other: with A and B from the cycle and
    // X from others, the order is A, X, B.
    node.othersFirst = !node.othersFirst;
    slot = Slot{true, false, true, false, frame[1] | frame[2] << 8, frame[3], now, Result{}, slot.unattendedEnd};
    return true;
}

void SdoTransferSlots::Serve(int node, TimePoint now)
{
    if (!Valid(node)) {
        return;
    }
    Node& n = m_Nodes[static_cast<std::size_t>(node)];
    // Checked without the flag; a frame pushed just after is served by its own Push.
    if (n.cycle.Size() == 0 && n.others.Size() == 0) {
        return;
    }
    Frame frame{};
    {
        Guard const guard(n);
        if (!guard || !Next(n, now, frame)) {
            return;
        }
    }
    // Written outside the flag: an answer may come back on this thread.
    if (m_Sender) {
        m_Sender(node, frame);
    }
}

// Needed for frames waiting behind a queued or unattended transfer that was never answered: no
// answer triggers Serve then, and the slot expires only when someone looks.
void SdoTransferSlots::ServeAll(TimePoint now)
{
    for (int node = 1; node < NODES; ++node) {
        Serve(node, now);
    }
}

// Counts waiting frames only, not the one already occupying the slot.
std::uint32_t SdoTransferSlots::Queued(int node) const
{
    if (!Valid(node)) {
        return 0;
    }
    Node const& n = m_Nodes[static_cast<std::size_t>(node)];
    return n.cycle.Size() + n.others.Size();
}

} // namespace Corvane::Hardware
