#include "modbus/RobotSnapshot.h"

#include <utility>

namespace Corvane::Modbus {

RobotSnapshot::RobotSnapshot(std::function<Clock::time_point()> now) : m_Now(std::move(now)) {}

void RobotSnapshot::Forget()
{
    m_HasState = false;
    m_HasModules = false;
}

std::uint64_t RobotSnapshot::RefreshState(RobotOperations const& robot)
{
    // The count first, read without a copy: a copy only once it moved.
    std::uint64_t const count = robot.PublishedStateCount();
    if (m_HasState && count != 0 && count == m_StateCount) {
        return count;
    }
    m_HasState = false;
    robot.ReadPublished(m_State, m_Status);
    m_StateCount = count;
    m_HasState = true;
    return count;
}

void RobotSnapshot::RefreshModules(RobotOperations const& robot, std::uint64_t count)
{
    Clock::time_point const now = m_Now();
    if (m_HasModules && count != 0 && count == m_ModulesCount && now - m_ModulesRead < MODULE_REFRESH) {
        return;
    }
    m_HasModules = false;
    m_Modules.hardware = robot.View()->hardwareProtocol;
    RobotOperations::ModuleCounts const counts = robot.CountModules();
    m_Modules.counts = {counts.robot, counts.external, counts.tool, counts.platform, counts.digitalIO};
    m_Modules.errorWords = {};
    if (m_Modules.hardware) {
        m_Modules.errorWords = robot.ReadErrorCodeWords();
    }
    m_ModulesCount = count;
    m_ModulesRead = now;
    m_HasModules = true;
}

} // namespace Corvane::Modbus
