#include "shell/RobotMasterShutdown.h"

#include "robotmaster/RobotOperations.h"

namespace Corvane::Shell {

RobotMasterShutdown::RobotMasterShutdown(RobotOperations& robot) : m_Robot(robot) {}

void RobotMasterShutdown::StopProgram(Programs::IPO::StopReason reason) { m_Robot.Submit(Commands::StopProgram{reason}); }
void RobotMasterShutdown::Reset() { m_Robot.Submit(Commands::Reset{}); }
int RobotMasterShutdown::CycleTimeMS() const { return m_Robot.View()->cycleTimeMS; }
bool RobotMasterShutdown::IsSimulation() const { return m_Robot.View()->simulation; }
bool RobotMasterShutdown::IsCommandRunning() const { return m_Robot.IsCommandRunning(); }
bool RobotMasterShutdown::IsProgramRunning() const
{
    return m_Robot.Status().main.runState == Programs::IPO::RUNNING;
}

} // namespace Corvane::Shell
