// The control cycle's side of the robot master: the override, the
// published robot state, the position log's switch and the cycle statistics
// (the cycle itself is m_Parts->m_Cycle's).
#include "robotmaster/RobotParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Control cycle ------------------------------------------------------------------------------

void RobotMaster::tick() { m_Parts->m_Cycle.Tick(); }

// Stores a new override limited to 0 to 100 percent, unless it is too close to the current one.
// With a deadband of 2 and an override of 50, 51.5 returns Unchanged and 53 is stored; with a
// deadband of 0 every different value is stored.
CommandResult RobotMaster::SetOverride(float percent, char const* source, float deadband)
{
    // Must come before the clamp: std::clamp hands NaN through, and as NaN equals nothing, it
    // would be stored when there is no deadband. Infinities are refused too, not limited to 0 or
    // 100.
    if (!std::isfinite(percent)) {
        Log::instance().addInternal(Logging::WARN, "%s: Override ignored, no number", source);
        return CommandResult::InvalidParams("the override is no number");
    }
    float const value = std::clamp(percent, 0.0F, 100.0F);
    float const current = m_Parts->m_Override.load();
    if (deadband > 0.0F ? !(std::fabs(value - current) > deadband) : value == current) {
        return CommandResult::Unchanged();
    }
    m_Parts->m_Override.store(value);
    Log::instance().addInternal(Logging::INFO, "%s: Changing override to %.0f%%", source, static_cast<double>(value));
    return CommandResult::Done();
}

void RobotMaster::UpdateRobotState(DataTypes::RobotState& out) const
{
    m_Parts->m_PublishedState.Read(out);
}

std::uint64_t RobotMaster::ReadPublished(DataTypes::RobotState& state, RobotStatus& status) const
{
    return m_Parts->m_PublishedState.Read(state, status);
}

RobotStatus RobotMaster::Status() const
{
    RobotStatus status;
    m_Parts->m_PublishedState.ReadStatus(status);
    return status;
}

ProgramFileList::Snapshot RobotMaster::ProgramFiles(RobotStatus::Which which) const
{
    // Every value other than Main gets the logic program's list.
    return which == RobotStatus::Which::Main ? m_Parts->m_MainFiles.Read() : m_Parts->m_LogicFiles.Read();
}

void RobotMaster::WaitForNewRobotState() const
{
    // Taken once, before the loop: each further wait of an hour compares with the same number, so
    // a state published between two waits still ends the loop.
    std::uint64_t const seen = m_Parts->m_PublishedState.Sequence();
    while (!m_Parts->m_PublishedState.WaitForNewer(seen, std::chrono::hours(1))) {
    }
}

bool RobotMaster::WaitForNewRobotState(std::chrono::milliseconds timeout) const
{
    // Counts from the moment of the call. A caller that must not miss a state published since its
    // last read passes its own number to WaitForPublication instead.
    return m_Parts->m_PublishedState.WaitForNewer(m_Parts->m_PublishedState.Sequence(), timeout);
}

void RobotMaster::StartPositionLogging()
{
    // Every call counts as a new request, even while logging is already on, and is counted before
    // the switch is set.
    m_Parts->m_PositionLogRequest.fetch_add(1);
    m_Parts->m_PositionLogging = true;
}

void RobotMaster::StopPositionLogging() { m_Parts->m_PositionLogging = false; }

std::string RobotMaster::CycleStatisticsText() const
{
    char text[256];
    // The load is kept as a fraction, so 0.25 prints as 25.0 %. A missing timer or protocol shows
    // as 0, and snprintf cuts the text at the buffer's end rather than writing past it.
    std::snprintf(text, sizeof(text),
                  "RobotMaster: cycle %d ms, load %.1f %%, overruns %llu, skipped interpreter steps %llu, dropped "
                  "position log lines %llu, skipped bus exchanges %llu",
                  m_Parts->m_CycleTimeMS, static_cast<double>(m_Parts->m_CycleLoad.load()) * 100.0,
                  static_cast<unsigned long long>(m_Parts->m_Timer ? m_Parts->m_Timer->m_Overruns.load() : 0),
                  static_cast<unsigned long long>(m_Parts->m_MotionSource.SkippedSteps()),
                  static_cast<unsigned long long>(m_Parts->m_Writer->DroppedLines()),
                  static_cast<unsigned long long>(m_Parts->m_Protocol ? m_Parts->m_Protocol->SkippedExchanges() : 0));
    // The protocol's own counters of late exchanges and of the bus follow.
    return m_Parts->m_Protocol ? text + m_Parts->m_Protocol->ExchangeStatisticsText() : std::string(text);
}

} // namespace Corvane
