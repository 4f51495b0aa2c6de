#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/ConsumerWake.h"
#include "hardware/CanId.h"

namespace Corvane::Hardware {

// Sends the set-point frames of one cycle on a thread of its own, each frame
// followed by a pause, so that the control cycle hands a batch over and goes
// on without waiting. Frame k of a batch leaves at (start + k x gap) on the
// injected clock (with a lead-in, start + lead-in; a frame marked without a
// gap after it is followed at once); a batch that waits for the one before
// starts once the pause after that one's last frame has ended, so the
// spacing also holds from one batch to the next.
//
// Single frames (a command's) go out between batches through Send, with the
// same pause after them, so the spacing holds for every frame on the bus and
// a command's frames never come between those of a batch. A waiting batch
// goes before a waiting single frame (a sender that fell behind catches up
// on the set-points first), but a single frame lets at most
// SINGLE_WAITS_BATCHES batches pass. The sender holds the bus lock only
// while it writes a frame (or frames that follow each other without a gap),
// never through a pause, so that a thread which only tries the bus lock
// does not lose its turn to a pause.
//
// The control cycle hands its batches over without a lock, through three
// slots: the cycle fills its own one and swaps it with the middle one in a
// single atomic exchange, which also marks the middle one as new; the
// sender swaps the middle one, when it is new, with the one it sent last.
// So the sender always takes the newest batch, a batch it has not taken yet
// is replaced by the next (counted as superseded, since it would carry older
// set-points than the one after it), one batch may wait while the one
// before still goes out, and a sender that woke late does not cost the
// cycle its exchange. While batches come (one at most IDLE_AFTER after the
// one before) the sender does not sleep until woken: it sleeps until the
// next batch is due (the cycle's period after the hand-over of the batch it
// took last, both measured on the cycle's side, so a sender held up does
// not learn a longer period from its own late takes) and then looks at the
// slot every POLL_STEP, so the cycle's hand-over wakes no thread and makes
// no system call. Only a sender
// idle for longer sleeps on a ConsumerWake, which the next hand-over wakes
// once. Submit is for one thread (the cycle); Send and WaitIdle are for the
// others and use a lock the cycle never takes, nor the sender while neither
// of them is under way.
//
// The sender asks for real-time scheduling (SCHED_FIFO at REAL_TIME_PRIORITY)
// when it starts, so that a busy machine does not hold set-points back; where
// the process may not have it, the sender runs at normal priority, quietly.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        CanId id;
        int length = 0;
        std::array<std::uint8_t, 8> data{};
        // False: the next frame follows without the gap (frames that belong
        // together, such as those of one node).
        bool gapAfter = true;
    };
    // The control cycle's timer runs at SCHED_FIFO priority 1, the lowest
    // real-time level; the sender takes that level too, never a higher one:
    // threads of one FIFO level do not preempt each other, so the sender
    // never interrupts the cycle, and it sleeps between frames.
    static constexpr int REAL_TIME_PRIORITY = 1;
    // More frames than any cycle of the protocol sends (robot, external,
    // tool and platform axes and the I/O modules).
    static constexpr std::size_t MAX_FRAMES = 48;
    // The batches a waiting single frame lets go before it, at most.
    static constexpr int SINGLE_WAITS_BATCHES = 3;
    // While batches come: how often the sender looks at the slot once the
    // next is due (the longest a batch waits for it), and how long without
    // a batch before it sleeps until woken.
    static constexpr std::chrono::microseconds POLL_STEP{100};
    static constexpr std::chrono::milliseconds IDLE_AFTER{100};

    // What a batch ended with, for Submit.
    enum class SubmitResult {
        Taken,
        Superseded, // taken, in place of a batch the sender had not taken yet
        TooLarge,   // more than MAX_FRAMES: nothing taken
    };

    using Transmit = std::function<void(Frame const&)>;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    // `now` and `sleepUntil` go together (a test's clock); with either empty
    // the thread reads and sleeps on the steady clock.
    FramePacer(std::recursive_mutex& busLock, Transmit transmit, Now now, SleepUntil sleepUntil);
    ~FramePacer();
    FramePacer(FramePacer const&) = delete;
    FramePacer& operator=(FramePacer const&) = delete;

    // Starts the sender thread; does nothing when it runs already (then it
    // takes no lock, so the cycle may call it).
    void Start();
    bool Running() const;
    // Whether the sender got real-time scheduling (after Start, once the
    // thread has begun).
    bool RealTime() const { return m_RealTime.load(std::memory_order_acquire); }
    // Hands a batch over; copies the frames and never waits for the sender
    // (allocates nothing, locks nothing, and wakes the sender only when it
    // sleeps). A batch the sender has not taken yet is replaced. One thread
    // submits.
    SubmitResult Submit(Frame const* frames, std::size_t count, std::chrono::nanoseconds gap);
    // Hands one frame over to go out before the next batch, followed by a
    // pause of `gap`, and waits (never on the control cycle) until it has
    // been written; one caller at a time is served, the others wait their
    // turn. False (nothing sent) when the sender is not running or stops.
    bool Send(Frame const& frame, std::chrono::nanoseconds gap);
    // The same, with the first frame held back until `leadIn` after the
    // sender took the batch (a pause the bus needs before the batch, such as
    // the one after a SYNC).
    SubmitResult Submit(Frame const* frames, std::size_t count, std::chrono::nanoseconds gap,
                        std::chrono::nanoseconds leadIn);
    // The same, with a deadline on the pacer's clock (the next hand-over, or
    // the next SYNC): a frame that would leave at or after it is dropped with
    // the rest of its batch and counted (DroppedFrames), since the one after
    // it carries newer set-points. No deadline when it is the epoch.
    SubmitResult Submit(Frame const* frames, std::size_t count, std::chrono::nanoseconds gap,
                        std::chrono::nanoseconds leadIn, Clock::time_point deadline);
    // The pacer's clock (the injected one when it sleeps on it too), for
    // deadlines.
    Clock::time_point ClockNow() const { return m_SleepUntil && m_Now ? m_Now() : Clock::now(); }
    // The number of the last batch sent (batches are numbered from 1 as they
    // are handed over; a batch counts as sent once its last frame is
    // written or dropped, and a superseded one is never sent), and how many
    // frames of it were written before its deadline (the rest were
    // dropped). Read WrittenOfLastBatch once SentBatches() caught up with
    // the batch handed over, before the next one is. Lock-free.
    std::uint64_t SentBatches() const { return m_Sent.load(std::memory_order_acquire); }
    // Batches replaced by a newer one before the sender took them, since the
    // start.
    std::uint64_t Superseded() const { return m_Superseded.load(std::memory_order_relaxed); }
    std::size_t WrittenOfLastBatch() const { return m_WrittenOfLast.load(std::memory_order_acquire); }
    // Frames dropped at their batch's deadline, since the start.
    std::uint64_t DroppedFrames() const { return m_DroppedFrames.load(std::memory_order_relaxed); }
    // Batches the sender took more than LATE_TAKE after they were handed
    // over (on the pacer's clock), since the start; and the longest delay of
    // a take since the last call of TakeLongestTakeDelay (which starts it
    // again: one reader, the statistics line).
    static constexpr std::chrono::milliseconds LATE_TAKE{1};
    std::uint64_t LateTakes() const { return m_LateTakes.load(std::memory_order_relaxed); }
    std::chrono::nanoseconds TakeLongestTakeDelay()
    {
        return std::chrono::nanoseconds(m_LongestTakeDelay.exchange(0, std::memory_order_relaxed));
    }
    // Whether a batch is waiting or its frames are going out (lock-free);
    // the pause after its last frame does not count.
    bool Busy() const;
    // Whether a single frame of Send waits or is being written (the pause
    // after it does not count). Lock-free.
    bool SingleWaiting() const { return m_SinglePending.load(); }
    // Whether a batch handed over waits for the sender to take it (the one
    // going out does not count): Submit supersedes it exactly then.
    // Lock-free.
    bool Waiting() const;
    // Waits until no batch and no single frame is waiting or being sent
    // (the pause after the last frame included), at most `timeout`; false on
    // time-out.
    bool WaitIdle(std::chrono::milliseconds timeout) const;
    // How often a hand-over had to wake the sleeping sender (a system call
    // on the submitting thread), since the start.
    std::uint64_t Wakes() const { return m_Wake.Wakes(); }

private:
    void Run();
    // Returns once a batch or a single frame waits or the pacer stops;
    // `lastHandOver` and `period` are the hand-over of the last batch taken
    // and the time between hand-overs (zero when not known), on the steady
    // clock.
    void WaitForWork(Clock::time_point lastHandOver, std::chrono::nanoseconds period);
    bool HasWork() const;
    // Wakes WaitIdle's and Send's waiters, when there are any.
    void NotifyWaiters();

    std::recursive_mutex& m_BusLock;
    Transmit const m_Transmit;
    Now const m_Now;
    SleepUntil const m_SleepUntil;

    // A batch in one of the three hand-over slots.
    struct Batch {
        std::array<Frame, MAX_FRAMES> frames{};
        std::size_t count = 0;
        std::chrono::nanoseconds gap{0};
        std::chrono::nanoseconds leadIn{0};
        Clock::time_point deadline{};
        Clock::time_point handedOver{}; // on the pacer's clock
        // On the steady clock: the hand-over and the time since the one
        // before (zero after a pause longer than IDLE_AFTER).
        Clock::time_point handedOverSteady{};
        std::chrono::nanoseconds sincePrevious{0};
        std::uint64_t number = 0;
    };
    // m_Middle holds the index of the middle slot, with NEW_BATCH set while
    // the sender has not taken it; m_Back is the submitting thread's slot,
    // m_Front the sender's (the batch it sends or sent last). The exchanges
    // on m_Middle pass a slot from one thread to the other.
    static constexpr unsigned SLOT_MASK = 3;
    static constexpr unsigned NEW_BATCH = 4;
    std::array<Batch, 3> m_Slots{};
    std::atomic<unsigned> m_Middle{1};
    unsigned m_Back = 0;
    unsigned m_Front = 2;
    Clock::time_point m_LastHandOver{}; // the submitting thread's, steady
    // Batches handed over (written by the submitting thread before it
    // publishes one) and the number of the last one sent (by the sender):
    // nothing waits or goes out when they are equal, since the sender only
    // ever takes the newest batch.
    std::atomic<std::uint64_t> m_Submitted{0};
    std::atomic<std::uint64_t> m_Sent{0};
    std::atomic<std::uint64_t> m_Superseded{0};
    // Written by the sender before it counts a batch as sent.
    std::atomic<std::size_t> m_WrittenOfLast{0};
    std::atomic<std::uint64_t> m_DroppedFrames{0};
    std::atomic<std::uint64_t> m_LateTakes{0};
    std::atomic<std::int64_t> m_LongestTakeDelay{0};
    // The pause after a batch's last frame runs (it counts as sent already).
    std::atomic<bool> m_Pausing{false};
    // Threads in WaitIdle or Send (the sender takes m_Lock to wake them
    // only when there are any).
    mutable std::atomic<int> m_Waiters{0};
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_RealTime{false};
    Foundation::ConsumerWake m_Wake;

    // Single frames and the waits of WaitIdle (never the cycle).
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    // The single frame of Send: waiting while m_SinglePending; the frames
    // handed over and written so far, counted.
    Frame m_Single{};
    std::chrono::nanoseconds m_SingleGap{0};
    std::atomic<bool> m_SinglePending{false};
    bool m_SingleActive = false; // taken, written or in its pause
    std::uint64_t m_SinglesTaken = 0;
    std::uint64_t m_SinglesWritten = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

} // namespace Corvane::Hardware
