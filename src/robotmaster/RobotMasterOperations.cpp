/*
 * Answers the client interface by passing each call to the part that holds the value: the
 * published state, the views, the programs, the referencing or the process. Robot state is read as
 * last published, while the override, the simulation flag and the operation mode are read directly
 * from where they are kept.
 */
#include <chrono>
#include <cstdint>

#include "robotmaster/RobotParts.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

// --- What the parts answer for the door ------------------------------------------------------

std::uint64_t RobotMaster::PublishedStateCount() const { return m_Parts->m_PublishedState.Sequence(); }

// The caller brings the number it saw last, from PublishedStateCount, so a state published between
// that read and this call is not missed.
bool RobotMaster::WaitForPublication(std::uint64_t seen, std::chrono::milliseconds timeout) const
{
    return m_Parts->m_PublishedState.WaitForNewer(seen, timeout);
}

std::chrono::steady_clock::time_point RobotMaster::PublishedStateTime() const
{
    return m_Parts->m_PublishedState.PublishedAt();
}

bool RobotMaster::ReadPublishedState(std::uint64_t publication, DataTypes::RobotState& out) const
{
    return m_Parts->m_PublishedState.ReadAt(publication, out);
}

void RobotMaster::SetReferencingMandatory(bool mandatory) { m_Parts->m_Referencing.SetMandatory(mandatory); }

RobotView::Snapshot RobotMaster::View() const { return m_Parts->m_Views.View(); }

std::uint64_t RobotMaster::ViewCount() const { return m_Parts->m_Views.ViewCount(); }

LiveView::Snapshot RobotMaster::Live() const { return m_Parts->m_Views.Live(); }

// May throw when the modules' reads fail; EnterSeriousFailure catches this so that the failure
// stands.
void RobotMaster::PublishLive() { m_Parts->m_Views.PublishLive(); }

Programs::IPO::ReplayMode RobotMaster::MainReplayMode() const { return m_Parts->m_Programs.MainReplayMode(); }

bool RobotMaster::MainStopsOnError() const { return m_Parts->m_Programs.MainStopsOnError(); }

DataTypes::RobotState RobotMaster::Snapshot() const
{
    // The caller gets its own copy, which later cycles do not change.
    DataTypes::RobotState state;
    UpdateRobotState(state);
    return state;
}

bool RobotMaster::IsSimulation() const { return m_Parts->m_Simulation; }

// The value as set now, which can be ahead of the one in the published status.
float RobotMaster::Override() const { return m_Parts->m_Override.load(); }

// process state

OperationMode RobotMaster::ProcessOperationMode() const
{
    return m_Parts->m_Services.process->Mode();
}

} // namespace Corvane
