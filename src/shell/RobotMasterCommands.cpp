/*
 * Passes each of the main loop's commands on: robot commands to RobotOperations, program keys to
 * the ProgramBrowser, the rest to callbacks in m_Shell. The optional parts are checked at each
 * call, so an absent one makes its command do nothing or return a refusal. The robot and the two
 * pointers in m_Shell are not owned and must outlive this object.
 */
#include "shell/RobotMasterCommands.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Shell {

namespace {
// Invoking an empty std::function throws std::bad_function_call, so an unset callback is skipped
// instead.
void Call(std::function<void()> const& f)
{
    if (f) {
        f();
    }
}
} // namespace

RobotMasterCommands::RobotMasterCommands(RobotOperations& robot, Shell shell) : m_Robot(robot), m_Shell(std::move(shell)) {}

CommandResult RobotMasterCommands::Submit(RobotCommand const& command) { return m_Robot.Submit(command); }
std::string RobotMasterCommands::FunctionButtonRefAll() const { return m_Robot.View()->functionButtonRefAll; }


void RobotMasterCommands::ProgShowCntIncrease()
{
    if (m_Shell.browser != nullptr) {
        m_Shell.browser->Next();
    }
}
void RobotMasterCommands::ProgShowCntDecrease()
{
    if (m_Shell.browser != nullptr) {
        m_Shell.browser->Previous();
    }
}
void RobotMasterCommands::SendCurrentProgShowName()
{
    if (m_Shell.browser != nullptr) {
        m_Shell.browser->ShowSelectedName();
    }
}
ProgramBrowser::Opened RobotMasterCommands::LoadCurrentDirectoryOrProgram()
{
    if (m_Shell.browser == nullptr) {
        return {{}, false, CommandResult::Refused("no program browser")};
    }
    return m_Shell.browser->OpenSelected(m_Robot);
}

DataTypes::UserFrame RobotMasterCommands::GetUserFrame(std::string const& name) const
{
    // Both choices are const lvalues of one type, so the reference binds to the chosen store
    // without copying it.
    UserFrameStore const& frames = m_Shell.userFrames != nullptr ? *m_Shell.userFrames : m_BuiltInFrames;
    return frames.GetUserFrame(name);
}

void RobotMasterCommands::ResetJogValues() { Call(m_Shell.resetJogValues); }
void RobotMasterCommands::QueueUpdateProjectFile() { Call(m_Shell.queueUpdateProjectFile); }
void RobotMasterCommands::ShutdownApplication() { Call(m_Shell.shutdownApplication); }
void RobotMasterCommands::ShutdownSystem() { Call(m_Shell.shutdownSystem); }

} // namespace Corvane::Shell
