#include "robotmaster/CycleWriter.h"

#include <utility>

namespace Corvane {

namespace {

Logging::CSVLogger MakePositionLog()
{
    std::string const f = "%f";
    return Logging::CSVLogger({f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f},
                              {"time (s)", "X (mm)", "Y (mm)", "Z (mm)", "A (degrees)", "B (degrees)", "C (degrees)",
                               "A1 target", "A1 actual", "A2 target", "A2 actual", "A3 target", "A3 actual",
                               "A4 target", "A4 actual", "A5 target", "A5 actual", "A6 target", "A6 actual"},
                              ';', true);
}

} // namespace

CycleWriter::CycleWriter(std::string positionLogFile, std::function<double()> cpuTemperature, std::size_t capacity)
    : m_FileName(std::move(positionLogFile)), m_CpuTemperature(std::move(cpuTemperature)), m_Log(MakePositionLog()),
      m_Ring(capacity == 0 ? 1 : capacity)
{
    m_Thread = std::thread([this] { Run(); });
}

CycleWriter::~CycleWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_one();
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

void CycleWriter::RequestCpuTemperature() { Push(Kind::Temperature, nullptr); }

float CycleWriter::CpuTemperature() const { return m_Temperature.load(std::memory_order_relaxed); }

std::uint64_t CycleWriter::DroppedLines() const { return m_Dropped.load(std::memory_order_relaxed); }

void CycleWriter::Flush()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return m_Count == 0 && !m_Busy; });
}

bool CycleWriter::Push(Kind kind, PositionRecord const* record)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Count == m_Ring.size()) {
            return false;
        }
        Entry& entry = m_Ring[(m_Head + m_Count) % m_Ring.size()];
        entry.kind = kind;
        if (record != nullptr) {
            entry.record = *record;
        }
        ++m_Count;
    }
    m_Wake.notify_one();
    return true;
}

void CycleWriter::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_Stop || m_Count > 0; });
        if (m_Count == 0) {
            return; // stopping with nothing left
        }
        Entry const entry = m_Ring[m_Head];
        m_Head = (m_Head + 1) % m_Ring.size();
        --m_Count;
        m_Busy = true;
        lock.unlock();
        Handle(entry);
        lock.lock();
        m_Busy = false;
        if (m_Count == 0) {
            m_Idle.notify_all();
        }
    }
}

void CycleWriter::Handle(Entry const& entry)
{
    switch (entry.kind) {
    case Kind::Open:
        m_Wanted = true;
        m_TimeKnown = false;
        m_Log.Open(m_FileName);
        break;
    case Kind::Close:
        m_Wanted = false;
        m_Log.Close();
        break;
    case Kind::Line: {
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
            m_TimeOffset = entry.record[0];
            m_TimeKnown = true;
        }
        auto const& r = entry.record;
        m_Log.AddValues(r[0] - m_TimeOffset, r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12],
                        r[13], r[14], r[15], r[16], r[17], r[18]);
        break;
    }
    case Kind::Temperature:
        m_Temperature.store(static_cast<float>(m_CpuTemperature()), std::memory_order_relaxed);
        break;
    }
}

} // namespace Corvane
