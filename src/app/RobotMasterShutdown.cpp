/*
 * Narrow view of the robot master, offering stop, reset and a few state queries; each one is
 * forwarded when called, so answers are read fresh and nothing is cached here.
 */
#include "app/RobotMasterShutdown.h"

#include "robotmaster/RobotMaster.h"

namespace Corvane::App {

RobotMasterShutdown::RobotMasterShutdown(RobotMaster& robot) : m_Robot(robot) {}

void RobotMasterShutdown::StopProgram(Programs::IPO::StopReason reason) { m_Robot.StopProgram(reason); }
void RobotMasterShutdown::Reset() { m_Robot.Reset(); }
int RobotMasterShutdown::CycleTimeMS() const { return m_Robot.m_CycleTimeMS; }
bool RobotMasterShutdown::IsSimulation() const { return m_Robot.m_Simulation; }
bool RobotMasterShutdown::IsCommandRunning() const { return m_Robot.IsCommandRunning(); }

} // namespace Corvane::App
