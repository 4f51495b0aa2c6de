/*
 * Takes position lines from the control cycle through a ring and writes them to a CSV file on a
 * separate thread. Push fills a slot and advances m_Head; Run sleeps or lingers, then has Drain
 * pass each slot to Handle and advance m_Tail. Opening and closing the log travel through the same
 * ring, so they take effect in order with the lines around them. Temperature requests bypass the
 * ring and are served on the thread that calls ServeRequests or Flush.
 */
#include "robotmaster/CycleWriter.h"

#include <pthread.h>

#include <utility>

namespace Corvane {

namespace {

// The 19 formats and titles follow the order of PositionRecord, and Handle passes the values in
// that order; a change to one needs the others changed too.
Logging::CSVLogger MakePositionLog()
{
    std::string const f = "%f";
    return Logging::CSVLogger({f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f},
                              {"time (s)", "X (mm)", "Y (mm)", "Z (mm)", "A (degrees)", "B (degrees)", "C (degrees)",
                               "A1 target", "A1 actual", "A2 target", "A2 actual", "A3 target", "A3 actual",
                               "A4 target", "A4 actual", "A5 target", "A5 actual", "A6 target", "A6 actual"},
                              ';', true);
}

// At least one slot, as Push and Drain take the index modulo the capacity.
std::size_t RingCapacity(std::size_t capacity) { return capacity == 0 ? 1 : capacity; }

} // namespace

CycleWriter::CycleWriter(std::string positionLogFile, std::function<double()> cpuTemperature, std::size_t capacity)
    : m_FileName(std::move(positionLogFile)), m_CpuTemperature(std::move(cpuTemperature)), m_Log(MakePositionLog()),
      m_Ring(std::make_unique<Entry[]>(RingCapacity(capacity))), m_Capacity(RingCapacity(capacity))
{
    // Started in the body, when every member is constructed, since Run uses them at once.
    m_Thread = std::thread([this] { Run(); });
}

CycleWriter::~CycleWriter()
{
    // The flag is set before the kick so that the woken writer finds it. The log is closed only
    // after the join, as until then the writer thread may still use it.
    m_Stop.store(true, std::memory_order_release);
    m_WriterWake.Kick();
    m_Thread.join();
    m_Log.Close();
}

bool CycleWriter::OpenPositionLog() { return Push(Kind::Open, nullptr); }

bool CycleWriter::ClosePositionLog() { return Push(Kind::Close, nullptr); }

bool CycleWriter::PushPosition(PositionRecord const& record)
{
    if (!Push(Kind::Line, &record)) {
        m_Dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void CycleWriter::RequestCpuTemperature() { m_TemperatureWanted.store(true, std::memory_order_relaxed); }

float CycleWriter::CpuTemperature() const { return m_Temperature.load(std::memory_order_relaxed); }

std::uint64_t CycleWriter::DroppedLines() const { return m_Dropped.load(std::memory_order_relaxed); }

void CycleWriter::ReadRequestedTemperature()
{
    // The plain load keeps the usual call without a request free of a write; the exchange then
    // lets just one of several concurrent callers read the temperature.
    if (m_TemperatureWanted.load(std::memory_order_relaxed) &&
        m_TemperatureWanted.exchange(false, std::memory_order_relaxed)) {
        m_Temperature.store(static_cast<float>(m_CpuTemperature()), std::memory_order_relaxed);
    }
}

void CycleWriter::ServeRequests()
{
    ReadRequestedTemperature();
    m_WriterWake.WakeIfMarked();
}

void CycleWriter::Flush()
{
    ReadRequestedTemperature();
    // Only what is published by now is waited for: with head 12 and tail 9 the wait ends once the
    // tail reaches 12, even if the producer has moved on to 20.
    std::uint64_t const target = m_Head.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_WriterWake.Kick();
    m_Progress.wait(lock, [&] { return m_Tail.load(std::memory_order_acquire) >= target; });
}

bool CycleWriter::Push(Kind kind, PositionRecord const* record)
{
    std::uint64_t const head = m_Head.load(std::memory_order_relaxed);
    // Head and tail count up without wrapping at the capacity, so their difference is the number
    // of used slots. With capacity 4096, head 4096 and tail 0 mean full; once the tail is 1, the
    // entry goes to slot 4096 % 4096 = 0.
    if (head - m_TailSeen == m_Capacity) {
        // Acquire: the writer is done with every slot before the tail.
        m_TailSeen = m_Tail.load(std::memory_order_acquire);
        if (head - m_TailSeen == m_Capacity) {
            return false;
        }
    }
    Entry& entry = m_Ring[head % m_Capacity];
    entry.kind = kind;
    if (record != nullptr) {
        entry.record = *record;
    }
    // Release, after the slot is filled: a writer that sees the new head also sees the entry.
    m_Head.store(head + 1, std::memory_order_release);
    // No wake from the cycle: ServeRequests wakes the writer.
    m_WriterWake.Mark();
    return true;
}

void CycleWriter::Run()
{
    ::pthread_setname_np(::pthread_self(), "cycle-writer");
    bool handled = false;
    for (;;) {
        // Read before Drain: if stop was set and Drain then finds nothing, the queue is finished.
        // While stopping, the loop neither lingers nor sleeps, but drains until empty.
        bool const stop = m_Stop.load(std::memory_order_acquire);
        if (!stop) {
            if (handled) {
                // More lines are likely to follow (one each cycle): gather
                // them, as nobody wakes the writer for each one.
                m_WriterWake.Linger(POLL_INTERVAL);
            } else {
                m_WriterWake.WaitForWork([this] {
                    return m_Head.load(std::memory_order_acquire) != m_Tail.load(std::memory_order_relaxed);
                });
            }
        }
        handled = Drain();
        if (handled) {
            // Taken and released so that a Flush between its look at the
            // tail and its wait cannot miss the notification.
            { std::lock_guard<std::mutex> lock(m_Mutex); }
            m_Progress.notify_all();
        } else if (stop) {
            return; // stopping with nothing left
        }
    }
}

bool CycleWriter::Drain()
{
    std::uint64_t tail = m_Tail.load(std::memory_order_relaxed);
    // Acquire: the producer filled every slot before the head.
    std::uint64_t const head = m_Head.load(std::memory_order_acquire);
    if (tail == head) {
        return false;
    }
    for (; tail != head; ++tail) {
        Handle(m_Ring[tail % m_Capacity]);
        // Moved on after each entry, not per batch: the producer may reuse the slot from here on,
        // and Flush takes the entry as written.
        m_Tail.store(tail + 1, std::memory_order_release);
    }
    return true;
}

void CycleWriter::Handle(Entry const& entry)
{
    switch (entry.kind) {
    case Kind::Open:
        m_Wanted = true;
        // Makes the next line written define time 0 of the new file.
        m_TimeKnown = false;
        m_Log.Open(m_FileName);
        break;
    case Kind::Close:
        m_Wanted = false;
        m_Log.Close();
        break;
    case Kind::Line: {
        // Lines outside an open and close pair are discarded here without counting as dropped.
        if (!m_Wanted) {
            break;
        }
        if (!m_Log.IsOpen()) {
            // The open failed: try again, and start the time anew.
            m_Log.Open(m_FileName);
            m_TimeKnown = false;
            if (!m_Log.IsOpen()) {
                break;
            }
        }
        if (!m_TimeKnown) {
            // If the first line carries 125.0 s, it is written as 0 and a line at 125.5 s as 0.5.
            m_TimeOffset = entry.record[0];
            m_TimeKnown = true;
        }
        auto const& r = entry.record;
        m_Log.AddValues(r[0] - m_TimeOffset, r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12],
                        r[13], r[14], r[15], r[16], r[17], r[18]);
        break;
    }
    }
}

} // namespace Corvane
