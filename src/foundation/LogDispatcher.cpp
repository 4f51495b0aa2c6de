#include "foundation/LogDispatcher.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>

namespace Corvane::Logging {

namespace {

// How long Shutdown waits for lines that producers claimed but have not
// finished yet.
constexpr std::chrono::seconds LAST_LINES_WAIT{1};

} // namespace

LogDispatcher::LogDispatcher(Writers writers, std::size_t capacity)
    : m_Ring(capacity), m_Writers(std::move(writers))
{
    m_Thread = std::thread([this] { Run(); });
    m_WriterId = m_Thread.get_id();
}

LogDispatcher::~LogDispatcher()
{
    Shutdown();
}

void LogDispatcher::Add(LogLevel level, std::string_view text)
{
    // An information line of blanks alone carries nothing: not logged.
    if (level == LogLevel::INFO && text.find_first_not_of(' ') == std::string_view::npos) {
        return;
    }
    auto const now = std::chrono::steady_clock::now();
    if (m_Direct.load(std::memory_order_acquire)) {
        LogRing::Slot line;
        line.time = now;
        line.level = level;
        line.SetText(text);
        WriteDirect(line);
        return;
    }
    LogRing::Slot* slot = m_Ring.Claim();
    if (slot == nullptr) {
        m_Dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slot->time = now;
    slot->level = level;
    slot->SetText(text);
    m_Ring.Publish(*slot);
    m_WriterWake.NotifyOrMark();
}

void LogDispatcher::Flush()
{
    if (std::this_thread::get_id() == m_WriterId) {
        // A writer that logs must not wait for itself.
        return;
    }
    std::uint64_t const target = m_Ring.Claimed();
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Kick = true;
    m_WriterWake.Kick();
    m_Progress.wait(lock, [&] { return m_Written >= target || m_Ended; });
}

void LogDispatcher::Install(std::size_t position, WriterFactory const& make)
{
    ChangeWriters([this, position, &make] { InsertWriter(position, make); });
}

void LogDispatcher::Remove(std::shared_ptr<ILogWriter> const& writer)
{
    ChangeWriters([this, &writer] { m_Writers.erase(std::remove(m_Writers.begin(), m_Writers.end(), writer), m_Writers.end()); });
}

void LogDispatcher::ChangeWriters(WritersChange const& change)
{
    std::lock_guard<std::mutex> one(m_InstallMutex);
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Ended && std::this_thread::get_id() != m_WriterId) {
            m_Install = Pending{&change, m_Ring.Claimed()};
            m_Kick = true;
            m_WriterWake.Kick();
            m_Progress.wait(lock, [&] { return !m_Install || m_Ended; });
            if (!m_Install) {
                return;
            }
            // The thread ended before it got to the request.
            m_Install.reset();
        }
    }
    std::lock_guard<std::mutex> direct(m_DirectMutex);
    change();
}

void LogDispatcher::Shutdown()
{
    std::lock_guard<std::mutex> one(m_ShutdownMutex);
    if (m_Thread.joinable()) {
        if (std::this_thread::get_id() == m_WriterId) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        m_WriterWake.Kick();
        m_Thread.join();
    }
    m_Direct.store(true, std::memory_order_release);

    // Lines claimed before the switch to direct writing that the thread did
    // not see any more.
    std::lock_guard<std::mutex> direct(m_DirectMutex);
    std::uint64_t const target = m_Ring.Claimed();
    auto const deadline = std::chrono::steady_clock::now() + LAST_LINES_WAIT;
    while (!DrainUntil(target) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ReportDrops(true);
}

void LogDispatcher::Run()
{
    ::pthread_setname_np(::pthread_self(), "log-writer");
    std::uint64_t stopAt = std::numeric_limits<std::uint64_t>::max();
    bool wroteLines = false;
    for (;;) {
        bool const stopping = WaitForWork(wroteLines);
        if (stopping && stopAt == std::numeric_limits<std::uint64_t>::max()) {
            // What was claimed up to now is written before the thread ends;
            // anything later is left to Shutdown.
            stopAt = m_Ring.Claimed();
        }
        RunPendingInstall();
        std::uint64_t const takenBefore = m_Ring.Taken();
        bool const reached = DrainUntil(std::min(stopAt, m_Ring.Claimed()));
        wroteLines = m_Ring.Taken() != takenBefore;
        ReportDrops();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Written = m_Ring.Taken();
        }
        m_Progress.notify_all();
        if (stopping && reached && m_Ring.Taken() >= stopAt) {
            break;
        }
        if (!reached) {
            // The oldest line is still being filled by its producer.
            std::this_thread::yield();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ended = true;
    }
    m_Progress.notify_all();
}

bool LogDispatcher::WaitForWork(bool wroteLines)
{
    bool request = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        request = m_Kick || m_Stopping || m_Install;
    }
    if (!request) {
        if (wroteLines) {
            // More lines are likely to follow: gather them rather than be
            // woken for each one.
            m_WriterWake.Linger(POLL_INTERVAL);
        } else {
            // Woken by the producer of the next line, or by a request.
            m_WriterWake.WaitForWork([this] { return m_Ring.Front() != nullptr; });
        }
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Kick = false;
    return m_Stopping;
}

void LogDispatcher::RunPendingInstall()
{
    std::optional<Pending> pending;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pending = m_Install;
    }
    if (!pending) {
        return;
    }
    while (!DrainUntil(pending->after)) {
        std::this_thread::yield();
    }
    (*pending->change)();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Install.reset();
    }
    m_Progress.notify_all();
}

void LogDispatcher::InsertWriter(std::size_t position, WriterFactory const& make)
{
    std::shared_ptr<ILogWriter> writer;
    try {
        writer = make();
    } catch (std::exception const& e) {
        std::cerr << "LOGGING ERROR: Failed to create a log writer: " << e.what() << '\n' << std::flush;
    }
    if (writer) {
        m_Writers.insert(m_Writers.begin() + static_cast<std::ptrdiff_t>(std::min(position, m_Writers.size())),
                         std::move(writer));
    }
}

bool LogDispatcher::DrainUntil(std::uint64_t target)
{
    while (m_Ring.Taken() < target) {
        LogRing::Slot* slot = m_Ring.Front();
        if (slot == nullptr) {
            return false;
        }
        slot->Render();
        WriteToAll(slot->Text(), slot->level, slot->time);
        m_Ring.PopFront();
    }
    return true;
}

void LogDispatcher::ReportDrops(bool last)
{
    std::uint64_t const dropped = m_Dropped.load(std::memory_order_relaxed);
    if (dropped == m_DropsReported) {
        return;
    }
    // A line is dropped only while the ring is full, so every line accepted
    // before it was claimed by now: the note waits until those are written,
    // also when this pass began before the drops and ends short of them.
    if (m_DropNoteAfter == NO_DROPS_SEEN) {
        m_DropNoteAfter = m_Ring.Claimed();
    }
    if (m_Ring.Taken() < m_DropNoteAfter && !last) {
        return;
    }
    m_DropNoteAfter = NO_DROPS_SEEN;
    char text[96];
    std::snprintf(text, sizeof text, "Log: %llu log lines dropped, the log queue was full",
                  static_cast<unsigned long long>(dropped - m_DropsReported));
    m_DropsReported = dropped;
    WriteToAll(text, WARN, std::chrono::steady_clock::now());
}

void LogDispatcher::WriteToAll(std::string_view text, LogLevel level, std::chrono::steady_clock::time_point time)
{
    m_Message.assign(text);
    for (auto const& writer : m_Writers) {
        try {
            writer->Write(m_Message, level, time);
        } catch (std::exception const& e) {
            // The caller of the log function is long gone; the other writers
            // still get the line.
            std::cerr << "LOGGING ERROR: " << e.what() << '\n' << std::flush;
        }
    }
}

void LogDispatcher::WriteDirect(LogRing::Slot const& line)
{
    std::lock_guard<std::mutex> direct(m_DirectMutex);
    WriteToAll(line.Text(), line.level, line.time);
}

} // namespace Corvane::Logging
