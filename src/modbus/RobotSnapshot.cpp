/*
 * Keeps two views of the robot between requests: a copied published state, renewed only when the
 * publication count moved, and a shared pointer to the live view. The refresh calls come first in
 * a request; the error and reference queries then read whatever live view is held, without asking
 * the robot again.
 */
#include "modbus/RobotSnapshot.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Corvane::Modbus {

// Starts with an empty LiveSnapshot, so Live() and the queries can dereference m_Live before the
// first RefreshLive.
RobotSnapshot::RobotSnapshot() : m_Live(std::make_shared<LiveSnapshot const>()) {}

void RobotSnapshot::Forget() { m_HasState = false; }

std::uint64_t RobotSnapshot::RefreshState(RobotOperations const& robot)
{
    // The count first, read without a copy: a copy only once it moved.
    std::uint64_t const count = robot.PublishedStateCount();
    // A count of 0 marks a robot that does not count, so it never matches and the state is copied
    // each time.
    if (m_HasState && count != 0 && count == m_StateCount) {
        return count;
    }
    // Cleared during the copy: if ReadPublished throws, a half-filled state is not taken for a
    // current one next time.
    m_HasState = false;
    robot.ReadPublished(m_State, m_Status);
    // Stores the count read before the copy. If 7 was read and publication 8 arrives before the
    // copy, 7 is stored, and the next call sees 8 and copies again; reading the count afterwards
    // could miss a publication.
    m_StateCount = count;
    m_HasState = true;
    return count;
}

void RobotSnapshot::RefreshLive(RobotOperations const& robot)
{
    // A null view is ignored and the previous one kept, so m_Live never becomes null.
    if (LiveView::Snapshot live = robot.Live()) {
        m_Live = std::move(live);
    }
}

std::uint32_t RobotSnapshot::CombinedErrorBits() const
{
    std::uint32_t combined = 0;
    if (std::optional<HardwareStatus> const& hardware = m_Live->hardware) {
        for (std::vector<ModuleStatus> const* group :
             {&hardware->robotAxes, &hardware->externalAxes, &hardware->toolAxes, &hardware->platformAxes}) {
            for (ModuleStatus const& module : *group) {
                combined |= module.errorCode;
            }
        }
        for (DigitalIOModuleStatus const& module : hardware->digitalIO) {
            combined |= module.errorCode;
        }
    }
    return combined;
}

bool RobotSnapshot::AllReferenced() const { return m_Live->hardware && m_Live->hardware->referenced; }

bool RobotSnapshot::AxisReferenced(AxisKind kind, unsigned index) const
{
    if (!m_Live->hardware) {
        return false;
    }
    HardwareStatus const& hardware = *m_Live->hardware;
    // Tool is the default group, and platform axes cannot be asked for through AxisKind.
    std::vector<ModuleStatus> const* group = &hardware.toolAxes;
    if (kind == AxisKind::Robot) {
        group = &hardware.robotAxes;
    } else if (kind == AxisKind::External) {
        group = &hardware.externalAxes;
    }
    return index < group->size() && (*group)[index].referenced;
}

} // namespace Corvane::Modbus
