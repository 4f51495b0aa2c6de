#include "shell/RobotMasterShutdown.h"

#include "robotmaster/RobotOperations.h"

namespace Corvane::Shell {

RobotMasterShutdown::RobotMasterShutdown(RobotOperations& robot) : m_Robot(robot) {}

void RobotMasterShutdown::StopProgram(Programs::IPO::StopReason reason) { m_Robot.Submit(Commands::StopProgram{reason}); }
void RobotMasterShutdown::Reset()
{
    m_Robot.Submit(Commands::Reset{});
    m_PublishedAtReset = m_Robot.PublishedStateCount();
}
int RobotMasterShutdown::CycleTimeMS() const { return m_Robot.View()->cycleTimeMS; }
bool RobotMasterShutdown::IsSimulation() const { return m_Robot.View()->simulation; }
bool RobotMasterShutdown::IsCommandRunning() const
{
    // The cycle under way when the Reset was queued may have published its
    // status before; the one after it shows the Reset running or done.
    std::uint64_t const published = m_Robot.PublishedStateCount();
    if (m_PublishedAtReset != 0 && published < m_PublishedAtReset + 2) {
        return true;
    }
    return m_Robot.Status().commandRunning;
}
bool RobotMasterShutdown::IsProgramRunning() const
{
    return m_Robot.Status().main.runState == Programs::IPO::RUNNING;
}

} // namespace Corvane::Shell
