#include "hardware/FramePacer.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace Corvane::Hardware {

FramePacer::FramePacer(std::recursive_mutex& busLock, Transmit transmit, Now now, SleepUntil sleepUntil)
    : m_BusLock(busLock), m_Transmit(std::move(transmit)), m_Now(std::move(now)), m_SleepUntil(std::move(sleepUntil))
{
}

FramePacer::~FramePacer()
{
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
        m_Stop.store(true);
    }
    m_Changed.notify_all();
    m_Wake.Kick();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void FramePacer::Start()
{
    if (m_Started.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> const lock(m_Lock);
    if (!m_Thread.joinable()) {
        m_Thread = std::thread([this] { Run(); });
        m_Started.store(true, std::memory_order_release);
    }
}

bool FramePacer::Running() const { return m_Started.load(std::memory_order_acquire); }

FramePacer::SubmitResult FramePacer::Submit(Frame const* frames, std::size_t count, std::chrono::nanoseconds gap)
{
    return Submit(frames, count, gap, std::chrono::nanoseconds(0));
}

FramePacer::SubmitResult FramePacer::Submit(Frame const* frames, std::size_t count, std::chrono::nanoseconds gap,
                                            std::chrono::nanoseconds leadIn)
{
    return Submit(frames, count, gap, leadIn, Clock::time_point{});
}

FramePacer::SubmitResult FramePacer::Submit(Frame const* frames, std::size_t count, std::chrono::nanoseconds gap,
                                            std::chrono::nanoseconds leadIn, Clock::time_point deadline)
{
    if (count > MAX_FRAMES) {
        return SubmitResult::TooLarge;
    }
    if (count == 0) {
        return SubmitResult::Taken;
    }
    // The back slot is this thread's alone: the acquire of the exchange
    // that gave it back pairs with the sender's release once it was done
    // with it.
    Batch& batch = m_Slots[m_Back];
    std::copy(frames, frames + count, batch.frames.begin());
    batch.count = count;
    batch.gap = std::max(gap, std::chrono::nanoseconds(0));
    batch.leadIn = std::max(leadIn, std::chrono::nanoseconds(0));
    batch.deadline = deadline;
    Clock::time_point const steadyNow = Clock::now();
    batch.handedOver = m_SleepUntil && m_Now ? m_Now() : steadyNow;
    batch.handedOverSteady = steadyNow;
    bool const streaming = m_LastHandOver != Clock::time_point{} && steadyNow - m_LastHandOver <= IDLE_AFTER;
    batch.sincePrevious = streaming ? steadyNow - m_LastHandOver : std::chrono::nanoseconds(0);
    m_LastHandOver = steadyNow;
    // Counted before it is published: the sender cannot have sent it yet,
    // so the count never makes the pacer look idle with a batch under way.
    batch.number = m_Submitted.load(std::memory_order_relaxed) + 1;
    m_Submitted.store(batch.number, std::memory_order_release);
    unsigned const before = m_Middle.exchange(m_Back | NEW_BATCH, std::memory_order_acq_rel);
    m_Back = before & SLOT_MASK;
    m_Wake.Notify();
    if ((before & NEW_BATCH) != 0) {
        m_Superseded.fetch_add(1, std::memory_order_relaxed);
        return SubmitResult::Superseded;
    }
    return SubmitResult::Taken;
}

bool FramePacer::Send(Frame const& frame, std::chrono::nanoseconds gap)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Waiters.fetch_add(1);
    m_Changed.wait(lock, [this] { return m_Stop.load() || !m_SinglePending.load(); });
    if (m_Stop.load() || !m_Thread.joinable()) {
        m_Waiters.fetch_sub(1);
        return false;
    }
    m_Single = frame;
    m_SingleGap = std::max(gap, std::chrono::nanoseconds(0));
    m_SinglePending.store(true);
    std::uint64_t const ticket = ++m_SinglesTaken;
    // A kick ends the sender's sleep until the next batch is due, too.
    m_Wake.Kick();
    m_Changed.wait(lock, [this, ticket] { return m_Stop.load() || m_SinglesWritten >= ticket; });
    m_Waiters.fetch_sub(1);
    return m_SinglesWritten >= ticket;
}

bool FramePacer::Busy() const
{
    // m_Sent first: it never passes m_Submitted, so equal values mean that
    // the last batch handed over by the time of the second load was sent
    // (and every one before it sent or superseded).
    std::uint64_t const sent = m_Sent.load(std::memory_order_acquire);
    return m_Submitted.load(std::memory_order_acquire) != sent;
}

bool FramePacer::Waiting() const { return (m_Middle.load(std::memory_order_acquire) & NEW_BATCH) != 0; }

bool FramePacer::WaitIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // Counted before the look: a sender that ends its work after the look
    // sees the count and wakes this thread (both are sequentially
    // consistent), so no wake-up is lost.
    m_Waiters.fetch_add(1);
    bool const idle = m_Changed.wait_for(lock, timeout, [this] {
        return !Busy() && !m_Pausing.load() && !m_SinglePending.load() && !m_SingleActive;
    });
    m_Waiters.fetch_sub(1);
    return idle;
}

bool FramePacer::HasWork() const
{
    return m_Stop.load() || Waiting() || m_SinglePending.load();
}

void FramePacer::WaitForWork(Clock::time_point lastHandOver, std::chrono::nanoseconds period)
{
    auto const hasWork = [this] { return HasWork(); };
    while (!hasWork()) {
        Clock::time_point const now = Clock::now();
        if (lastHandOver == Clock::time_point{} || now - lastHandOver > IDLE_AFTER) {
            // Idle: the next hand-over (or a single frame, or the stop)
            // wakes the sender.
            m_Wake.WaitForWork(hasWork);
            continue;
        }
        // Batches come: sleep until the next is due, then look every
        // POLL_STEP. Only a kick (a single frame, the stop) ends the sleep
        // early; a hand-over does not, so it makes no system call.
        Clock::time_point const due = lastHandOver + period - POLL_STEP;
        std::chrono::nanoseconds const sleep = period.count() > 0 && due > now ? due - now : POLL_STEP;
        m_Wake.Linger(std::min<std::chrono::nanoseconds>(sleep, IDLE_AFTER));
    }
}

void FramePacer::NotifyWaiters()
{
    if (m_Waiters.load() == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> const lock(m_Lock);
    }
    m_Changed.notify_all();
}

void FramePacer::Run()
{
    sched_param param{};
    param.sched_priority = REAL_TIME_PRIORITY;
    m_RealTime.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0, std::memory_order_release);

    auto const sleepUntil = [this](Clock::time_point until) {
        if (m_SleepUntil) {
            m_SleepUntil(until);
        } else {
            std::this_thread::sleep_until(until);
        }
    };
    Frame singleFrame{};
    int batchesPassedSingle = 0;
    // On the steady clock, for the sleeps between batches.
    Clock::time_point lastHandOver{};
    std::chrono::nanoseconds period{0};
    std::array<std::chrono::nanoseconds, 4> intervals{};
    std::size_t nextInterval = 0;
    for (;;) {
        WaitForWork(lastHandOver, period);
        if (m_Stop.load()) {
            return;
        }
        std::size_t count = 0;
        std::chrono::nanoseconds gap{0};
        bool single = false;
        std::chrono::nanoseconds leadIn{0};
        Clock::time_point deadline{};
        Frame const* frames = nullptr;
        std::uint64_t number = 0;
        bool const batchPending = Waiting();
        if (m_SinglePending.load()) {
            std::unique_lock<std::mutex> lock(m_Lock);
            // A waiting batch goes before a waiting single frame, so that a
            // sender that fell behind catches up on the set-points first; a
            // single frame lets at most SINGLE_WAITS_BATCHES batches go
            // first, so commands go on when batches alone fill the bus.
            single = !batchPending || batchesPassedSingle >= SINGLE_WAITS_BATCHES;
            batchesPassedSingle = single ? 0 : batchesPassedSingle + 1;
            m_SingleActive = single;
            if (single) {
                singleFrame = m_Single;
                frames = &singleFrame;
                count = 1;
                gap = m_SingleGap;
            }
        } else if (!batchPending) {
            continue;
        } else {
            batchesPassedSingle = 0;
        }
        if (!single) {
            // The newest batch: the middle slot becomes this thread's front
            // one, and the slot sent last goes to the middle (released, so
            // the cycle may fill it once it gets it back). The front slot
            // stays this thread's until the next take.
            unsigned const middle = m_Middle.exchange(m_Front, std::memory_order_acq_rel);
            m_Front = middle & SLOT_MASK;
            Batch const& taken = m_Slots[m_Front];
            frames = taken.frames.data();
            count = taken.count;
            gap = taken.gap;
            leadIn = taken.leadIn;
            deadline = taken.deadline;
            number = taken.number;
            Clock::time_point const handedOver = taken.handedOver;
            // The period is the shortest of the cycle's last few intervals
            // between hand-overs: one late hand-over makes one interval
            // longer, and the sender must not learn to sleep past the next
            // batch.
            intervals[nextInterval] = taken.sincePrevious;
            nextInterval = (nextInterval + 1) % intervals.size();
            period = *std::min_element(intervals.begin(), intervals.end());
            lastHandOver = taken.handedOverSteady;
            Clock::time_point const now = Clock::now();
            // The delay between the hand-over and this take, as the sender
            // measures it: the cycle learns how late its set-points went.
            Clock::time_point const takenAt = m_SleepUntil && m_Now ? m_Now() : now;
            std::int64_t const delay = std::max<std::int64_t>((takenAt - handedOver).count(), 0);
            if (std::chrono::nanoseconds(delay) > LATE_TAKE) {
                m_LateTakes.fetch_add(1, std::memory_order_relaxed);
            }
            std::int64_t longest = m_LongestTakeDelay.load(std::memory_order_relaxed);
            while (delay > longest &&
                   !m_LongestTakeDelay.compare_exchange_weak(longest, delay, std::memory_order_relaxed)) {
            }
        }
        // Without a pause function of its own the pacer sleeps on the
        // steady clock, so it also reads that clock.
        auto const now = [this] { return m_SleepUntil && m_Now ? m_Now() : Clock::now(); };
        Clock::time_point next = now();
        // A frame that would leave at or after the batch's deadline is
        // dropped with the rest of the batch, without waiting for its time.
        auto const late = [&deadline](Clock::time_point at) {
            return deadline != Clock::time_point{} && at >= deadline;
        };
        std::size_t written = count;
        if (leadIn.count() > 0) {
            next += leadIn;
            if (!single && late(next)) {
                written = 0;
            } else {
                sleepUntil(next);
            }
        }
        // The bus lock is held while frames are written, from the first
        // frame of a run without gaps to its last, never through a pause.
        std::unique_lock<std::recursive_mutex> bus(m_BusLock, std::defer_lock);
        for (std::size_t i = 0; i < count && written == count; ++i) {
            if (!single && late(now())) {
                written = i;
                break;
            }
            if (!bus.owns_lock()) {
                bus.lock();
            }
            m_Transmit(frames[i]);
            bool const last = i + 1 == count;
            if (frames[i].gapAfter || last) {
                bus.unlock();
            }
            if (single) {
                // The sender of a single frame goes on at once; the
                // pause after it only holds back the next frame.
                {
                    std::lock_guard<std::mutex> const lock(m_Lock);
                    m_SinglePending.store(false);
                    ++m_SinglesWritten;
                }
                m_Changed.notify_all();
            }
            if (!single && last) {
                // The batch counts as sent: the pause after this frame
                // still holds the next one back on the bus.
                m_Pausing.store(true);
                m_WrittenOfLast.store(count, std::memory_order_release);
                m_Sent.store(number);
            }
            if (!frames[i].gapAfter) {
                continue;
            }
            next += gap;
            if (!single && !last && late(next)) {
                written = i + 1;
                break;
            }
            if (gap.count() > 0) {
                sleepUntil(next);
            }
        }
        if (bus.owns_lock()) {
            bus.unlock();
        }
        if (!single && written < count) {
            m_DroppedFrames.fetch_add(count - written, std::memory_order_relaxed);
            m_WrittenOfLast.store(written, std::memory_order_release);
            m_Sent.store(number);
        }
        if (single) {
            {
                std::lock_guard<std::mutex> const lock(m_Lock);
                m_SingleActive = false;
            }
            m_Changed.notify_all();
        } else {
            m_Pausing.store(false);
            NotifyWaiters();
        }
    }
}

} // namespace Corvane::Hardware
