#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/CSVLogger.h"
#include "foundation/ConsumerWake.h"

namespace Corvane {

// The file work of the control cycle, done off the cycle: the position log
// ("positionLog.csv") on a thread of its own ("cycle-writer") and reading
// the CPU temperature.
//
// The cycle hands its position lines over through a bounded single-producer
// ring: the producer fills the slot at the head and publishes it by moving
// the head on; the writer thread takes slots off at the tail. Handing over
// never allocates, never takes a lock, never waits and never wakes a thread:
// the producer only marks that lines wait (see ConsumerWake). ServeRequests,
// called by a thread that runs anyway (the main loop's pass), wakes a
// sleeping writer for them; after a batch the writer gathers lines for
// POLL_INTERVAL without being woken, so while the position log is written
// every cycle it takes them every POLL_INTERVAL, and once they stop it
// sleeps until the next ServeRequests finds lines. A line so reaches the
// file at the latest at the next ServeRequests after it. When the ring is
// full a position line is dropped and counted.
//
// A CPU temperature request is a flag: ServeRequests (or Flush) reads the
// temperature on its own thread, so the writer thread is not woken for it
// and sleeps while no position log is written.
//
// Threads: OpenPositionLog, ClosePositionLog, PushPosition and
// RequestCpuTemperature are the producer side and belong to one thread at a
// time (the control cycle). CpuTemperature, DroppedLines, ServeRequests and
// Flush may be called from any thread but the producer's.
class CycleWriter {
public:
    static constexpr std::size_t POSITION_COLUMNS = 19;
    // Time in seconds, TCP x, y, z, A, B, C, then target and actual of A1..A6.
    using PositionRecord = std::array<double, POSITION_COLUMNS>;

    // How long the writer gathers requests after a batch.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{5};

    // capacity: the number of requests the ring holds (at least 1).
    CycleWriter(std::string positionLogFile, std::function<double()> cpuTemperature, std::size_t capacity = 4096);
    // Writes what is queued, closes the log and ends the thread.
    ~CycleWriter();
    CycleWriter(CycleWriter const&) = delete;
    CycleWriter& operator=(CycleWriter const&) = delete;

    // The next lines go to a fresh file (an open one is closed first, the
    // file truncated). A file that cannot be opened is tried again with each
    // line; the first line written has time 0. Both return false when the
    // queue is full and nothing was handed over (the caller tries again).
    bool OpenPositionLog();
    bool ClosePositionLog();
    // False when the queue was full and the line was dropped.
    bool PushPosition(PositionRecord const& record);
    // Asks for the CPU temperature: the next ServeRequests or Flush reads
    // it, CpuTemperature() then returns it.
    void RequestCpuTemperature();
    float CpuTemperature() const;

    // Reads a requested temperature and wakes the sleeping writer thread for
    // the lines queued since it last woke; cheap when nothing waits.
    void ServeRequests();
    // Reads a requested temperature and waits until every line queued so
    // far has been written.
    void Flush();
    std::uint64_t DroppedLines() const;
    // How often ServeRequests had to wake the idle writer.
    std::uint64_t WriterWakes() const { return m_WriterWake.Wakes(); }

private:
    enum class Kind { Open, Close, Line };
    struct Entry {
        Kind kind = Kind::Line;
        PositionRecord record{};
    };

    // False when full.
    bool Push(Kind kind, PositionRecord const* record);
    void Run();
    // Handles what the producer has published; false when there was nothing.
    bool Drain();
    void Handle(Entry const& entry);
    void ReadRequestedTemperature();

    std::string m_FileName;
    std::function<double()> m_CpuTemperature;
    Logging::CSVLogger m_Log;
    // Written on the writer thread only.
    bool m_Wanted = false;
    bool m_TimeKnown = false;
    double m_TimeOffset = 0.0;

    std::unique_ptr<Entry[]> m_Ring;
    std::size_t const m_Capacity;
    // Requests published so far (written by the producer only) and requests
    // handled so far (written by the writer thread only); each on a cache
    // line of its own.
    alignas(64) std::atomic<std::uint64_t> m_Head{0};
    alignas(64) std::atomic<std::uint64_t> m_Tail{0};
    // The producer's last look at m_Tail: it reads m_Tail again only when the
    // ring looks full.
    alignas(64) std::uint64_t m_TailSeen = 0;

    Foundation::ConsumerWake m_WriterWake;
    std::atomic<bool> m_Stop{false};
    // Between the writer thread and the callers of Flush; the producer never
    // touches it.
    std::mutex m_Mutex;
    std::condition_variable m_Progress;

    std::atomic<bool> m_TemperatureWanted{false};
    std::atomic<float> m_Temperature{0.0F};
    std::atomic<std::uint64_t> m_Dropped{0};
    std::thread m_Thread;
};

} // namespace Corvane
