#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "hardware/CanMessage.h"

namespace Corvane::Hardware {

// The SDO channel of every node: one outstanding request per node, matched
// to its answer by index and subindex, ended by the confirmation or upload
// answer, an abort, or a time-out on the bus clock (a segmented upload holds
// the channel until its last segment). The CAN reader thread offers every
// SDO answer.
//
// Three kinds of transfer share a node's channel. One a command sequence
// waits for (Begin, Poll). One the control cycle starts and reads later
// (BeginUnattended, TakeUnattended): its channel is free again as soon as
// the answer ends it or its time-out has passed, whoever looks first. And
// the queued requests (Push), which nobody waits for: every upload request
// and download of the SDO client goes into the node's queue and is sent
// when the channel is free, one at a time, by whichever thread finds it
// free first (the pusher, the reader thread when an answer ends a transfer,
// the control cycle once a cycle).
//
// The control cycle takes no lock and never waits here: it pushes into a
// ring of its own (single producer), and where it touches a channel it only
// tries to take the node's flag and leaves the work for later when another
// thread holds it. Every other producer pushes into the node's second ring
// under a small lock the cycle never takes; other threads wait for a node's
// flag, which is held for a few instructions and never while a frame is
// written.
class SdoTransferSlots {
public:
    using TimePoint = CanMessage::TimePoint;
    static constexpr std::chrono::milliseconds TIMEOUT{100};
    static constexpr int NODES = 128;
    // Requests a node's queue holds per producer.
    static constexpr std::uint32_t QUEUE_SIZE = 16;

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
    using Frame = std::array<std::uint8_t, 8>;
    // Writes a request frame of a node (to 0x600 + node).
    using Sender = std::function<void(int node, Frame const& frame)>;

    // Marks the calling thread as the control cycle while it lives.
    class CycleScope {
    public:
        CycleScope();
        ~CycleScope();
        CycleScope(CycleScope const&) = delete;
        CycleScope& operator=(CycleScope const&) = delete;

    private:
        bool m_Outer;
    };
    static bool OnCycle();

    // Set once, before any request is pushed.
    void SetSender(Sender sender) { m_Sender = std::move(sender); }

    // Claims the node's channel for a request of (index, subIndex); false
    // while another request of the node is outstanding.
    bool Begin(int node, int index, int subIndex, TimePoint now);
    // The same for a transfer nobody waits for.
    bool BeginUnattended(int node, int index, int subIndex, TimePoint now);
    // How the node's last unattended transfer ended, once: Pending while it
    // is outstanding, NotSent when there is none to report.
    Result TakeUnattended(int node, TimePoint now);
    // An answer of the node: ends the outstanding request it answers. True
    // when that was a request someone waits for or reads later (Begin,
    // BeginUnattended), who then reports a refusal.
    bool OnAnswer(int node, CanMessage const& frame);
    // The outcome so far; a request unanswered past TIMEOUT times out. A
    // finished request frees the channel.
    Result Poll(int node, TimePoint now);
    // Gives the channel up whatever the outcome (the caller stopped waiting).
    void End(int node);
    bool Busy(int node) const;

    // Queues a request frame of the node and sends the next one when the
    // channel is free. False (nothing queued) when the queue is full or the
    // node invalid.
    bool Push(int node, Frame const& frame, TimePoint now);
    // Sends the node's next queued request when its channel is free (past
    // time-outs end first).
    void Serve(int node, TimePoint now);
    // Serve for every node with requests queued.
    void ServeAll(TimePoint now);
    // Requests queued for the node and not yet sent.
    std::uint32_t Queued(int node) const;

private:
    struct Slot {
        bool busy = false;
        bool unattended = false;
        bool queued = false;
        bool segmented = false; // a segmented upload runs: its segments keep it
        int index = 0;
        int subIndex = 0;
        TimePoint started{};
        Result result{};
        // The end of the last unattended transfer, until taken (NotSent:
        // nothing to report).
        Result unattendedEnd{Outcome::NotSent, 0, 0};
    };
    // Requests of one producer: written by it, taken under the node's flag.
    struct Ring {
        std::array<Frame, QUEUE_SIZE> frames{};
        std::atomic<std::uint32_t> head{0};
        std::atomic<std::uint32_t> tail{0};
        bool Push(Frame const& frame);
        bool Pop(Frame& frame);
        std::uint32_t Size() const { return tail.load(std::memory_order_acquire) - head.load(std::memory_order_acquire); }
    };
    struct Node {
        mutable std::atomic<bool> owned{false};
        Slot slot;
        Ring cycle;
        Ring others;
        bool othersFirst = true; // the rings take turns
    };
    // Holds a node's flag: the control cycle only tries, others wait.
    class Guard {
    public:
        explicit Guard(Node const& node);
        ~Guard();
        Guard(Guard const&) = delete;
        Guard& operator=(Guard const&) = delete;
        explicit operator bool() const { return m_Owned; }

    private:
        std::atomic<bool>& m_Flag;
        bool m_Owned;
    };

    static bool Valid(int node) { return node > 0 && node < NODES; }
    bool Claim(int node, int index, int subIndex, TimePoint now, bool unattended);
    // Frees the channel of an unattended or queued transfer past its
    // time-out. Under the node's flag.
    static void Expire(Slot& slot, TimePoint now);
    // Takes the next request when the channel is free and claims the channel
    // for it. Under the node's flag.
    bool Next(Node& node, TimePoint now, Frame& frame);

    Sender m_Sender;
    std::mutex m_OthersPush;
    std::array<Node, NODES> m_Nodes{};
};

} // namespace Corvane::Hardware
