#pragma once

#include <cstdint>

#include "foundation/RobotState.h"
#include "robotmaster/LiveView.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/RobotStatus.h"

namespace Corvane::Modbus {

// The robot's figures the register reads show, kept between requests:
// - the published state (total current, kinematic state, pose, joints, tool
//   values, temperatures, currents, the modules' error words and supply
//   voltage, digital I/O, global signals) with the status of the same
//   publication (bus, motors, zero torque, moving), copied again whenever
//   the robot's publication count moved (every request when the robot does
//   not count), so the first request after a publication shows it;
// - the live view the robot published last (module counts and records,
//   counters, operation state, cycle load), taken again for each request
//   that reads from it: a shared snapshot, not copied.
// Used on the listener thread only.
class RobotSnapshot {
public:
    // The kinds of axes, as the live view's records group them.
    enum class AxisKind { Robot, External, Tool };

    RobotSnapshot();

    // Forgets the state: the next request copies it again.
    void Forget();
    // Copies the published state and status when the robot published a
    // newer one; returns the robot's publication count.
    std::uint64_t RefreshState(RobotOperations const& robot);
    // Takes the live view the robot published last.
    void RefreshLive(RobotOperations const& robot);

    DataTypes::RobotState const& State() const { return m_State; }
    RobotStatus const& Status() const { return m_Status; }
    LiveSnapshot const& Live() const { return *m_Live; }

    // Figures of the live view's module records; 0 and false without them.
    // The error bits of every module (axes and digital I/O) or-ed together.
    std::uint32_t CombinedErrorBits() const;
    // Whether every joint is referenced.
    bool AllReferenced() const;
    // Whether axis `index` of a kind is referenced; false for one there is not.
    bool AxisReferenced(AxisKind kind, unsigned index) const;

private:
    // The published state and status the reads show, and the robot's
    // publication count when they were copied.
    DataTypes::RobotState m_State;
    RobotStatus m_Status;
    std::uint64_t m_StateCount = 0;
    bool m_HasState = false;
    // Never null.
    LiveView::Snapshot m_Live;
};

} // namespace Corvane::Modbus
