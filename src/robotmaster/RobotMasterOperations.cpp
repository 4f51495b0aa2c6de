#include "robotmaster/RobotMaster.h"

namespace Corvane {

DataTypes::RobotState RobotMaster::Snapshot() const
{
    DataTypes::RobotState state;
    UpdateRobotState(state);
    return state;
}

bool RobotMaster::IsSimulation() const { return m_Simulation; }

int RobotMaster::VelocitySetting() const { return m_VelocitySetting.load(); }

float RobotMaster::CycleLoad() const { return m_CycleLoad.load(); }

float RobotMaster::Override() const { return m_Override.load(); }

RobotOperations::MotionType RobotMaster::GetMotionMode() const
{
    return static_cast<MotionType>(m_MotionType.load());
}

Programs::IPO& RobotMaster::MainInterpreter() { return m_MainIPO; }

Programs::IPO& RobotMaster::LogicInterpreter() { return m_LogicIPO; }

Programs::IPO& RobotMaster::MoveToInterpreter() { return m_MoveToIPO; }

Programs::ProgramMemory const& RobotMaster::ProgramVariables() const { return m_ProgramMemory; }

bool RobotMaster::ZeroTorqueMode() const { return m_ZeroTorqueMode.load(); }

std::string RobotMaster::ReferencingProgram() const { return m_ReferencingWithProgram.GetProgram(); }

bool RobotMaster::RunProgramAfterRefAll() const { return m_RunProgramAfterRefAll.load(); }

bool RobotMaster::ReferencingProgramRunning() const { return m_ReferencingWithProgram.IsRunning(); }

Hardware::HardwareProtocol* RobotMaster::Protocol() const { return m_Protocol.get(); }

Kinematic::RobotKinematic* RobotMaster::KinematicModel() const { return m_Kinematic.get(); }

} // namespace Corvane
