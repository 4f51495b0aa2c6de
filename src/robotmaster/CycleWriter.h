#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CSVLogger.h"

namespace Corvane {

// The file work of the control cycle, done on a thread of its own: the
// position log ("positionLog.csv") and reading the CPU temperature. The
// cycle hands its requests over through a bounded queue; handing over never
// allocates and never waits for the file. When the queue is full a position
// line is dropped and counted.
class CycleWriter {
public:
    static constexpr std::size_t POSITION_COLUMNS = 19;
    // Time in seconds, TCP x, y, z, A, B, C, then target and actual of A1..A6.
    using PositionRecord = std::array<double, POSITION_COLUMNS>;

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
    // Reads the CPU temperature soon; CpuTemperature() then returns it.
    void RequestCpuTemperature();
    float CpuTemperature() const;

    // Waits until everything queued so far has been written.
    void Flush();
    std::uint64_t DroppedLines() const;

private:
    enum class Kind { Open, Close, Line, Temperature };
    struct Entry {
        Kind kind = Kind::Line;
        PositionRecord record{};
    };

    // False when full.
    bool Push(Kind kind, PositionRecord const* record);
    void Run();
    void Handle(Entry const& entry);

    std::string m_FileName;
    std::function<double()> m_CpuTemperature;
    Logging::CSVLogger m_Log;
    // Written on the writer thread only.
    bool m_Wanted = false;
    bool m_TimeKnown = false;
    double m_TimeOffset = 0.0;

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    std::vector<Entry> m_Ring;
    std::size_t m_Head = 0;
    std::size_t m_Count = 0;
    bool m_Busy = false;
    bool m_Stop = false;

    std::atomic<float> m_Temperature{0.0F};
    std::atomic<std::uint64_t> m_Dropped{0};
    std::thread m_Thread;
};

} // namespace Corvane
