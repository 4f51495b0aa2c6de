#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/ConsumerWake.h"
#include "foundation/ILogWriter.h"
#include "foundation/LogLevel.h"
#include "foundation/LogRing.h"

namespace Corvane::Logging {

// Hands log lines from any thread to the log writers on one thread of its
// own.
//
// Add and AddFormatted only put the line (with the time of the call) into a
// LogRing: they never wait, never take a lock and, for a line that fits a
// slot, allocate nothing; a printf-style line whose format and arguments fit
// a slot is formatted by the writer thread. An idle writer thread sleeps
// until a line comes: the producer of that line wakes it with one futex call,
// and only then (see ConsumerWake); while lines keep coming the writer takes
// them in batches, POLL_INTERVAL apart, and producers make no system call.
// The control cycle never wakes the writer: its lines are only marked, and
// WakeForCycleLines, called by a thread that runs anyway (the main loop's
// pass), wakes a sleeping writer for them. A cycle line so reaches the
// writers at the latest at the next such call after it, or earlier when
// another thread's line or a Flush wakes the writer. The writer thread takes
// the lines off in order and passes each to every writer. When the ring is full the line is dropped and
// counted; once the writer thread has room again it writes one WARN line
// saying how many lines were dropped.
//
// Shutdown (also run by the destructor) writes what is queued and ends the
// thread; from then on every line is written at once by the calling thread.
class LogDispatcher {
public:
    using Writers = std::vector<std::shared_ptr<ILogWriter>>;
    using WriterFactory = std::function<std::shared_ptr<ILogWriter>()>;
    using WritersChange = std::function<void()>;

    static constexpr std::size_t DEFAULT_CAPACITY = 4096;
    // How long the writer thread gathers lines after a batch before it writes
    // the next one.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{5};

    explicit LogDispatcher(Writers writers, std::size_t capacity = DEFAULT_CAPACITY);
    ~LogDispatcher();

    LogDispatcher(LogDispatcher const&) = delete;
    LogDispatcher& operator=(LogDispatcher const&) = delete;

    void Add(LogLevel level, std::string_view text);

    // printf-style: `args` go to the formatter as they are. A failed
    // formatting becomes the ERROR line "Failed to write log entry: " and
    // the format.
    template <typename... Args> void AddFormatted(LogLevel level, char const* format, Args... args)
    {
        auto const now = std::chrono::steady_clock::now();
        if (m_Direct.load(std::memory_order_acquire)) {
            LogRing::Slot line;
            Fill(line, now, level, format, args...);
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
        if (!slot->Capture(format, args...)) {
            Fill(*slot, now, level, format, args...);
        }
        m_Ring.Publish(*slot);
        m_WriterWake.NotifyOrMark();
    }

    // Waits until every line added before the call has been written.
    void Flush();

    // Any thread but the control cycle's: wakes a sleeping writer thread for
    // the lines the cycle added since it last woke. One atomic load when
    // there are none.
    void WakeForCycleLines() { m_WriterWake.WakeIfMarked(); }

    // Creates a writer on the writer thread and inserts it into the writer
    // list at `position` (at most the list's length): lines added before
    // the call do not reach it, lines added after it returns do.
    void Install(std::size_t position, WriterFactory const& make);
    // Takes a writer out of the list: lines added before the call still
    // reach it, lines added after it returns do not.
    void Remove(std::shared_ptr<ILogWriter> const& writer);

    // Writes what is queued and ends the writer thread. Lines added later
    // are written at once by the thread that adds them.
    void Shutdown();

    // Lines dropped so far because the ring was full.
    std::uint64_t DroppedLines() const { return m_Dropped.load(std::memory_order_relaxed); }

    std::size_t Capacity() const { return m_Ring.Capacity(); }

private:
    template <typename... Args>
    static void Fill(LogRing::Slot& slot, std::chrono::steady_clock::time_point time, LogLevel level,
                     char const* format, Args... args)
    {
        slot.time = time;
        slot.level = level;
        if (slot.Format(format, args...) < 0) {
            slot.level = ERROR;
            slot.SetText(std::string("Failed to write log entry: ") + format);
        }
    }

    void Run();
    // Sleeps until there is something to do; after a batch (`wroteLines`)
    // first gathers lines for POLL_INTERVAL. True when stopping.
    bool WaitForWork(bool wroteLines);
    // Runs change on the writer list on the writer thread once the lines
    // claimed before the call are written (directly once the thread ended).
    void ChangeWriters(WritersChange const& change);
    void RunPendingInstall();
    void InsertWriter(std::size_t position, WriterFactory const& make);
    // Writes published lines until `target` lines are taken off or none is
    // ready; true when the target was reached.
    bool DrainUntil(std::uint64_t target);
    // Writes the note of lines dropped since the last one, once the lines
    // accepted before them are written (or at once when `last`).
    void ReportDrops(bool last = false);
    void WriteToAll(std::string_view text, LogLevel level, std::chrono::steady_clock::time_point time);
    void WriteDirect(LogRing::Slot const& line);

    LogRing m_Ring;
    std::atomic<std::uint64_t> m_Dropped{0};
    std::atomic<bool> m_Direct{false};
    Foundation::ConsumerWake m_WriterWake;

    // Touched by the writer thread only while it runs; afterwards under
    // m_DirectMutex.
    Writers m_Writers;
    std::uint64_t m_DropsReported = 0;
    // The lines claimed when unreported drops were first seen: the note
    // follows them. NO_DROPS_SEEN while none waits.
    static constexpr std::uint64_t NO_DROPS_SEEN = ~std::uint64_t{0};
    std::uint64_t m_DropNoteAfter = NO_DROPS_SEEN;
    std::string m_Message;

    std::mutex m_Mutex; // guards the fields below
    std::condition_variable m_Progress;
    bool m_Kick = false;
    bool m_Stopping = false;
    bool m_Ended = false;
    std::uint64_t m_Written = 0;
    struct Pending {
        WritersChange const* change; // runs on the writer list
        std::uint64_t after;         // lines claimed before the request
    };
    std::optional<Pending> m_Install;

    std::mutex m_InstallMutex;  // one Install or Remove at a time
    std::mutex m_ShutdownMutex; // one Shutdown at a time
    std::mutex m_DirectMutex;   // writers after the thread has ended
    std::thread m_Thread;
    std::thread::id m_WriterId; // set once by the constructor
};

} // namespace Corvane::Logging
