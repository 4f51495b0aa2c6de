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
    // Only this thread writes m_Submitted. The acquire pairs with the
    // sender's release once it has copied the last batch out of the slot,
    // so the slot is this thread's to fill.
    std::uint64_t const submitted = m_Submitted.load(std::memory_order_relaxed);
    if (m_Taken.load(std::memory_order_acquire) != submitted) {
        return SubmitResult::Busy;
    }
    if (count == 0) {
        return SubmitResult::Taken;
    }
    std::copy(frames, frames + count, m_Pending.begin());
    m_PendingCount = count;
    m_Gap = std::max(gap, std::chrono::nanoseconds(0));
    m_LeadIn = std::max(leadIn, std::chrono::nanoseconds(0));
    m_Deadline = deadline;
    m_HandedOver = m_SleepUntil && m_Now ? m_Now() : Clock::now();
    m_Submitted.store(submitted + 1, std::memory_order_release);
    m_Wake.Notify();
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
    // every batch handed over by the time of the second load was sent.
    std::uint64_t const sent = m_Sent.load(std::memory_order_acquire);
    return m_Submitted.load(std::memory_order_acquire) != sent;
}

bool FramePacer::Waiting() const
{
    std::uint64_t const taken = m_Taken.load(std::memory_order_acquire);
    return m_Submitted.load(std::memory_order_acquire) != taken;
}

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
    return m_Stop.load() || m_Submitted.load(std::memory_order_acquire) != m_Taken.load() || m_SinglePending.load();
}

void FramePacer::WaitForWork(Clock::time_point lastTake, std::chrono::nanoseconds period)
{
    auto const hasWork = [this] { return HasWork(); };
    while (!hasWork()) {
        Clock::time_point const now = Clock::now();
        if (lastTake == Clock::time_point{} || now - lastTake > IDLE_AFTER) {
            // Idle: the next hand-over (or a single frame, or the stop)
            // wakes the sender.
            m_Wake.WaitForWork(hasWork);
            continue;
        }
        // Batches come: sleep until the next is due, then look every
        // POLL_STEP. Only a kick (a single frame, the stop) ends the sleep
        // early; a hand-over does not, so it makes no system call.
        Clock::time_point const due = lastTake + period - POLL_STEP;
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
    std::array<Frame, MAX_FRAMES> batch{};
    int batchesPassedSingle = 0;
    // On the steady clock, for the sleeps between batches.
    Clock::time_point lastTake{};
    std::chrono::nanoseconds period{0};
    std::array<std::chrono::nanoseconds, 4> intervals{};
    std::size_t nextInterval = 0;
    for (;;) {
        WaitForWork(lastTake, period);
        if (m_Stop.load()) {
            return;
        }
        std::size_t count = 0;
        std::chrono::nanoseconds gap{0};
        bool single = false;
        std::chrono::nanoseconds leadIn{0};
        Clock::time_point deadline{};
        // Only this thread writes m_Taken.
        std::uint64_t const taken = m_Taken.load(std::memory_order_relaxed);
        bool const batchPending = m_Submitted.load(std::memory_order_acquire) != taken;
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
                batch[0] = m_Single;
                count = 1;
                gap = m_SingleGap;
            }
        } else if (!batchPending) {
            continue;
        } else {
            batchesPassedSingle = 0;
        }
        if (!single) {
            // The slot is this thread's from the acquire above until the
            // release below; once released the cycle may fill it with its
            // next batch while this one goes out.
            count = m_PendingCount;
            gap = m_Gap;
            leadIn = m_LeadIn;
            deadline = m_Deadline;
            Clock::time_point const handedOver = m_HandedOver;
            std::copy(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(count), batch.begin());
            m_Taken.store(taken + 1, std::memory_order_release);
            // The period is the shortest of the last few intervals: a batch
            // taken late makes one interval longer and the next shorter,
            // and the sender must not learn to sleep past the next batch.
            Clock::time_point const now = Clock::now();
            bool const streaming = lastTake != Clock::time_point{} && now - lastTake <= IDLE_AFTER;
            intervals[nextInterval] = streaming ? now - lastTake : std::chrono::nanoseconds(0);
            nextInterval = (nextInterval + 1) % intervals.size();
            period = *std::min_element(intervals.begin(), intervals.end());
            lastTake = now;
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
            m_Transmit(batch[i]);
            bool const last = i + 1 == count;
            if (batch[i].gapAfter || last) {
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
                m_Sent.store(taken + 1);
            }
            if (!batch[i].gapAfter) {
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
            m_Sent.store(taken + 1);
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
