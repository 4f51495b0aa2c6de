/*
 * Carries out commands by passing them to the robot master, to objects it holds, or to the
 * callbacks in the shell structure. The teaching and program browser commands only log a warning
 * and change nothing. Operations on the hardware protocol or its CAN object first check that these
 * exist and otherwise do nothing, so they can be called without a protocol. Results of forwarded
 * calls go back unchanged.
 */
#include "app/RobotMasterCommands.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane::App {

namespace {
// An empty std::function throws when called, so a callback that was not supplied is skipped
// silently.
void Call(std::function<void()> const& f)
{
    if (f) {
        f();
    }
}
} // namespace

RobotMasterCommands::RobotMasterCommands(RobotMaster& robot, Shell shell) : m_Robot(robot), m_Shell(std::move(shell))
{
}

void RobotMasterCommands::Unavailable(char const* operation)
{
    // The operation is a phrase that completes the sentence, as in "Main loop: the program browser
    // is not available".
    Log::instance().addInternal(Logging::WARN, "Main loop: %s is not available", operation);
}

int RobotMasterCommands::StartProgram() { return m_Robot.StartProgram(); }
void RobotMasterCommands::PauseProgram(Programs::IPO::StopReason reason) { m_Robot.PauseProgram(reason); }
void RobotMasterCommands::StopProgram(Programs::IPO::StopReason reason) { m_Robot.StopProgram(reason); }
void RobotMasterCommands::DeleteProgram() { m_Robot.DeleteProgram(); }
void RobotMasterCommands::Reset() { m_Robot.Reset(); }
void RobotMasterCommands::EnableMotors(bool on) { m_Robot.EnableMotors(on); }
void RobotMasterCommands::ResetAllJointsToZero() { m_Robot.ResetAllJointsToZero(); }
void RobotMasterCommands::ToggleMotionMode() { m_Robot.ToggleMotionMode(); }
void RobotMasterCommands::SetMotionMode(MotionType type)
{
    // Two separate enums are converted by number, so their values must stay equal: an enumerator
    // moved in one has to move in the other.
    m_Robot.SetMotionMode(static_cast<RobotMaster::MotionType>(type));
}
void RobotMasterCommands::ReferenceJointAlt(int n) { m_Robot.ReferenceJointAlt(n); }
void RobotMasterCommands::ReferenceAllJoints(bool withProgram) { m_Robot.ReferenceAllJoints(withProgram); }
void RobotMasterCommands::AlignMotors() { m_Robot.AlignMotors(); }
void RobotMasterCommands::SetManualDOut(int channel, bool value) { m_Robot.SetManualDOut(channel, value); }
// The percentage is stored as given; no limit is applied at this point.
void RobotMasterCommands::SetOverride(float percent) { m_Robot.m_Override.store(percent); }
std::string RobotMasterCommands::FunctionButtonRefAll() const { return m_Robot.m_FunctionButtonRefAll; }
void RobotMasterCommands::StartPositionLogging() { m_Robot.StartPositionLogging(); }
void RobotMasterCommands::StopPositionLogging() { m_Robot.StopPositionLogging(); }

Programs::IPO::ReplayMode RobotMasterCommands::GetReplayMode() const { return m_Robot.m_MainIPO.GetReplayMode(); }
void RobotMasterCommands::SetReplayMode(Programs::IPO::ReplayMode mode) { m_Robot.m_MainIPO.SetReplayMode(mode); }

// The parameters of the teaching commands are unnamed because the arguments are dropped and no
// program is changed.
void RobotMasterCommands::AddCommandJoint(int, int, std::array<float, 9> const&, float)
{
    Unavailable("teaching a joint move");
}
void RobotMasterCommands::AddCommandLinear(int, float, float, float, float, float, float, float, float, float, float,
                                           std::string const&)
{
    Unavailable("teaching a linear move");
}
void RobotMasterCommands::AddCommandGripper(int, float, float, float) { Unavailable("teaching a gripper command"); }
void RobotMasterCommands::AddCommandWait(int, long) { Unavailable("teaching a wait"); }
void RobotMasterCommands::AddCommandDIO(int, int, bool) { Unavailable("teaching an output command"); }
void RobotMasterCommands::ProgShowCntIncrease() { Unavailable("the program browser"); }
void RobotMasterCommands::ProgShowCntDecrease() { Unavailable("the program browser"); }
void RobotMasterCommands::SendCurrentProgShowName() { Unavailable("the program browser"); }
int RobotMasterCommands::LoadCurrentDirectoryOrProgram()
{
    Unavailable("the program browser");
    // Tells the caller that no load was begun, so there is none to wait for.
    return NO_LOAD_STARTED;
}
void RobotMasterCommands::WriteXMLFile(int program, std::string const& file)
{
    // The callee gets a writable, zero-terminated buffer, which a const string cannot provide:
    // "a.xml" becomes six characters with the terminator. The buffer is gone when this function
    // returns, so the pointer is good only during the call.
    std::vector<char> name(file.begin(), file.end());
    name.push_back('\0');
    m_Robot.m_MainIPO.WriteXMLFile(program, name.data());
}

DataTypes::UserFrame RobotMasterCommands::GetUserFrame(std::string const& name) const
{
    // Comes from the shared user frame store, not from m_Robot.
    return UserFramesSingleton::Instance().GetUserFrame(name);
}

void RobotMasterCommands::RestartModules()
{
    // Without a protocol there are no modules to reach, and the request is dropped without a log
    // line.
    if (m_Robot.m_Protocol) {
        m_Robot.m_Protocol->RestartModules();
    }
}

unsigned RobotMasterCommands::GetCanDumpSize() const
{
    // The protocol is tested before its CAN object, since reading m_Can through a null protocol
    // would be undefined. With either one absent the answer is 0, which a caller cannot tell from
    // a reported size of 0.
    return m_Robot.m_Protocol && m_Robot.m_Protocol->m_Can ? m_Robot.m_Protocol->m_Can->GetCanDumpSize() : 0;
}

void RobotMasterCommands::SetCanDumpSize(unsigned frames)
{
    // Without a CAN object the new size is not remembered for later.
    if (m_Robot.m_Protocol && m_Robot.m_Protocol->m_Can) {
        m_Robot.m_Protocol->m_Can->SetCanDumpSize(frames);
    }
}

void RobotMasterCommands::WriteCanDump()
{
    if (m_Robot.m_Protocol && m_Robot.m_Protocol->m_Can) {
        m_Robot.m_Protocol->m_Can->WriteCanDump();
    }
}

// This and the next three leave the robot master alone and only run their shell callback; what
// they achieve depends on the callback supplied.
void RobotMasterCommands::ResetJogValues() { Call(m_Shell.resetJogValues); }
void RobotMasterCommands::QueueUpdateProjectFile() { Call(m_Shell.queueUpdateProjectFile); }
void RobotMasterCommands::ShutdownApplication() { Call(m_Shell.shutdownApplication); }
void RobotMasterCommands::ShutdownSystem() { Call(m_Shell.shutdownSystem); }

} // namespace Corvane::App
