#include "modbus/RobotSnapshot.h"

#include <utility>

namespace Corvane::Modbus {

RobotSnapshot::RobotSnapshot(std::function<Clock::time_point()> now) : m_Now(std::move(now)) {}

void RobotSnapshot::Forget()
{
    m_HasState = false;
    m_HasModules = false;
}

std::uint64_t RobotSnapshot::RefreshState(RobotAccess& robot)
{
    // The count first: the copy is then at least that new.
    std::uint64_t const count = robot.PublishedStateCount();
    if (m_HasState && count != 0 && count == m_StateCount) {
        return count;
    }
    m_HasState = false;
    m_State = robot.Snapshot();
    m_StateCount = count;
    m_HasState = true;
    return count;
}

void RobotSnapshot::RefreshModules(RobotAccess& robot, std::uint64_t count)
{
    Clock::time_point const now = m_Now();
    if (m_HasModules && count != 0 && count == m_ModulesCount && now - m_ModulesRead < MODULE_REFRESH) {
        return;
    }
    m_HasModules = false;
    using Module = RobotAccess::Module;
    m_Modules.hardware = robot.HasHardware();
    m_Modules.counts = {robot.ModuleCount(Module::Robot), robot.ModuleCount(Module::External),
                        robot.ModuleCount(Module::Tool), robot.ModuleCount(Module::Platform),
                        robot.ModuleCount(Module::DigitalIO)};
    m_Modules.errorWords = {};
    if (m_Modules.hardware) {
        robot.ReadErrorWords(m_Modules.errorWords);
    }
    m_ModulesCount = count;
    m_ModulesRead = now;
    m_HasModules = true;
}

} // namespace Corvane::Modbus
