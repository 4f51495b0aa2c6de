#include "shell/RobotMasterCommands.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "motion/IpoResult.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Shell {

namespace {
void Call(std::function<void()> const& f)
{
    if (f) {
        f();
    }
}
} // namespace

RobotMasterCommands::RobotMasterCommands(RobotOperations& robot, Shell shell) : m_Robot(robot), m_Shell(std::move(shell)) {}

CommandResult RobotMasterCommands::Submit(RobotCommand const& command) { return m_Robot.Submit(command); }
void RobotMasterCommands::ReferenceJointAlt(int n) { m_Robot.ReferenceJointAlt(n); }
std::string RobotMasterCommands::FunctionButtonRefAll() const { return m_Robot.View()->functionButtonRefAll; }
void RobotMasterCommands::StartPositionLogging() { m_Robot.StartPositionLogging(); }
void RobotMasterCommands::StopPositionLogging() { m_Robot.StopPositionLogging(); }

Programs::IPO::ReplayMode RobotMasterCommands::GetReplayMode() const { return m_Robot.MainReplayMode(); }

void RobotMasterCommands::ProgShowCntIncrease() { m_Robot.ProgShowCntIncrease(); }
void RobotMasterCommands::ProgShowCntDecrease() { m_Robot.ProgShowCntDecrease(); }
void RobotMasterCommands::SendCurrentProgShowName() { m_Robot.SendCurrentProgShowName(); }
int RobotMasterCommands::LoadCurrentDirectoryOrProgram()
{
    return Motion::LoadCode(m_Robot.LoadCurrentDirectoryOrProgram());
}
void RobotMasterCommands::WriteXMLFile(int program, std::string const& file)
{
    m_Robot.WriteProgramFile(program, file);
}

DataTypes::UserFrame RobotMasterCommands::GetUserFrame(std::string const& name) const
{
    UserFrameStore const& frames = m_Shell.userFrames != nullptr ? *m_Shell.userFrames : m_BuiltInFrames;
    return frames.GetUserFrame(name);
}

void RobotMasterCommands::RestartModules() { m_Robot.RestartModules(); }

unsigned RobotMasterCommands::GetCanDumpSize() const { return m_Robot.CanDumpSize(); }

void RobotMasterCommands::SetCanDumpSize(unsigned frames) { m_Robot.SetCanDumpSize(frames); }

void RobotMasterCommands::WriteCanDump() { m_Robot.WriteCanDump(); }

void RobotMasterCommands::ResetJogValues() { Call(m_Shell.resetJogValues); }
void RobotMasterCommands::QueueUpdateProjectFile() { Call(m_Shell.queueUpdateProjectFile); }
void RobotMasterCommands::ShutdownApplication() { Call(m_Shell.shutdownApplication); }
void RobotMasterCommands::ShutdownSystem() { Call(m_Shell.shutdownSystem); }

} // namespace Corvane::Shell
