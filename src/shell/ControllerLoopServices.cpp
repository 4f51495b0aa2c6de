/*
 * Answers the main loop's requests by passing them to the robot master, the pendant, the CRI
 * server, the console and the log. CopyRobotState has to run before PublishToClients,
 * StartupSettled and LogStatusLine: it fills m_Status along with the state, and those three read
 * it, so that state and status belong to one publication. Jog values and the bus connection reach
 * the robot master as submitted commands. Parts that may be null or empty are tested before use,
 * and without them a method does nothing or returns an empty or neutral result.
 */
#include "shell/ControllerLoopServices.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "shell/DiagnosticPrintouts.h"
#include "shell/HeapUsage.h"
#include "shell/KeyboardInput.h"
#include "shell/Signals.h"
#include "camera/CameraManager.h"
#include "display/Vuzidoz4EZ.h"
#include "cri/CriServer.h"
#include "foundation/Log.h"
#include "robotmaster/ErrorTextJudge.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/RobotMasterControl.h"
#include "robotmaster/SystemCounters.h"

namespace Corvane::Shell {

namespace {
// The cast hands the run state over as the plain int that ProgramStateText is called with.
std::string ProgramStateOf(bool loaded, Programs::IPO::RunState state)
{
    return Diagnostics::ProgramStateText(loaded, static_cast<int>(state));
}
} // namespace

ControllerLoopServices::ControllerLoopServices(Parts parts) : m_Parts(std::move(parts)) {}

// Where the flag is set with a release store, the acquire load also makes everything written
// before that store visible to the loop.
bool ControllerLoopServices::StopRequested() { return m_Parts.stopFlag.load(std::memory_order_acquire); }

void ControllerLoopServices::WaitForOrderlyShutdown() { Shell::WaitForOrderlyShutdown(); }

// The pendant shows the error text of the state it was given.
void ControllerLoopServices::UpdateDisplay(std::string const&)
{
    if (m_Parts.pendant != nullptr) {
        m_Parts.pendant->update();
    }
}

void ControllerLoopServices::SetDisplayValues(DataTypes::RobotState const& state)
{
    if (m_Parts.pendant != nullptr) {
        m_Parts.pendant->SetValues(state);
    }
}

// The status of the same publication as the state, for the clients' lines.
void ControllerLoopServices::CopyRobotState(DataTypes::RobotState& state)
{
    // Overwrites m_Status on each call. Until the next call the other methods see the status that
    // belongs to this state, so a state from elsewhere must not be mixed with it.
    m_Parts.robot.ReadPublished(state, m_Status);
}

void ControllerLoopServices::PublishToClients(DataTypes::RobotState const& state)
{
    if (m_Parts.cri) {
        // CallPublishData takes no state of its own, so the state and the status are set first.
        m_Parts.cri->CallSetCurrentPos(state, m_Status);
        m_Parts.cri->CallPublishData();
    }
}

void ControllerLoopServices::SendServerMessages()
{
    if (m_Parts.cri) {
        m_Parts.cri->CallSendServerMessage();
    }
}

void ControllerLoopServices::PublishLogMessages()
{
    if (m_Parts.cri) {
        m_Parts.cri->CallPublishLogMessage();
    }
}

void ControllerLoopServices::ServeCycleHandOvers() { m_Parts.robot.ServeCycleHandOvers(); }

bool ControllerLoopServices::IsCriClientActive() { return m_Parts.cri && m_Parts.cri->GetActiveServer(); }
bool ControllerLoopServices::AnyCriClientConnected() { return m_Parts.cri && !m_Parts.cri->GetInstances().empty(); }
bool ControllerLoopServices::PendantConnected() { return m_Parts.pendant != nullptr && m_Parts.pendant->m_Connected; }
// Either program is enough: a running logic program gives true while the main program is stopped.
// Both run states are read from one local status, so they fit together.
bool ControllerLoopServices::ProgramRunning()
{
    RobotStatus const status = m_Parts.robot.Status();
    return status.main.runState == Programs::IPO::RUNNING || status.logic.runState == Programs::IPO::RUNNING;
}

// The mode and the reason of one live view: this pass published it first (a
// failure entered since shows in the next pass's, or in the one the robot
// master published as it entered it).
int ControllerLoopServices::OperationMode() { return static_cast<int>(m_Parts.robot.Live()->operationMode); }
// An empty string stands for no serious failure.
std::string ControllerLoopServices::SeriousFailReason() { return m_Parts.robot.Live()->seriousFailure.value_or(""); }
void ControllerLoopServices::DisplayAndServerSetMessage(std::string const& text)
{
    if (m_Parts.messages != nullptr) {
        m_Parts.messages->ToDisplayAndClients(text);
    }
}

bool ControllerLoopServices::GetConnectionStatus()
{
    // Without a protocol there is no bus to connect.
    return m_Parts.robot.Status().busConnected;
}

// Three conditions are tested in turn: no command is running, the start-up program has settled,
// and in simulation the error text allows motion. An empty startupProgramSettled counts as
// settled. Outside simulation the error text is not looked at, so an arm whose motors are still
// off can count as settled.
bool ControllerLoopServices::StartupSettled(DataTypes::RobotState const& state)
{
    RobotMasterControl& robot = m_Parts.robot;
    // The status of the state's own publication.
    if (m_Status.commandRunning || (m_Parts.startupProgramSettled && !m_Parts.startupProgramSettled())) {
        return false;
    }
    // On an arm the operator enables the motors; in simulation start-up
    // does, and a start before the enabling has taken is refused.
    return !robot.View()->simulation || ErrorTextJudge::AllowsMotion(state.errorText);
}

// Without a protocol there is no bus: the refusal changes nothing.
void ControllerLoopServices::Connect() { m_Parts.robot.Submit(Commands::ConnectBus{}); }

bool ControllerLoopServices::IsSimulation() { return m_Parts.robot.View()->simulation; }

MainLoopServices::JogValues ControllerLoopServices::ConsoleJogValues() { return m_Parts.console.GetJogValues(); }
MainLoopServices::JogValues ControllerLoopServices::DisplayJogValues()
{
    // The braces set each value to zero, so a missing pendant asks for no jog motion.
    JogValues values{};
    if (m_Parts.pendant != nullptr) {
        // Copies the pendant's whole array without a bounds check; it must not have more elements
        // than JogValues.
        std::copy(std::begin(m_Parts.pendant->m_JogValues), std::end(m_Parts.pendant->m_JogValues), values.begin());
    }
    return values;
}
bool ControllerLoopServices::GetCriJogValues(JogValues& values)
{
    // The local shared pointer keeps the client alive until the method returns, even if the server
    // lets go of it meanwhile.
    std::shared_ptr<Cri::CriClient> const active = m_Parts.cri ? m_Parts.cri->GetActiveServer() : nullptr;
    if (!active) {
        // The caller's values are left untouched here; only a return of true means they were
        // filled.
        return false;
    }
    active->GetJogValues(values);
    return true;
}
void ControllerLoopServices::SetJogValues(JogValues const& values)
{
    m_Parts.robot.Submit(Commands::SetJogValues{values});
}

MainCommandCode ControllerLoopServices::TakeDisplayCommand()
{
    if (m_Parts.pendant == nullptr) {
        return {};
    }
    int const code = m_Parts.pendant->GetCommand();
    // The code alone decides whether there is a command. The parameter and the value are read from
    // the pendant only after GetCommand has returned a real code.
    if (code == MainCommandCode::NONE) {
        return {};
    }
    return {code, m_Parts.pendant->m_CommandParameter, static_cast<float>(m_Parts.pendant->m_CommandValue)};
}
MainCommandCode ControllerLoopServices::TakeConsoleCommand() { return m_Parts.console.TakeCommand(); }
MainCommandCode ControllerLoopServices::TakeCriCommand()
{
    std::shared_ptr<Cri::CriClient> const active = m_Parts.cri ? m_Parts.cri->GetActiveServer() : nullptr;
    if (!active) {
        return {};
    }
    // The request is taken once into a local, so code, parameter and value belong to the same
    // request.
    Cri::CriClient::PendingRequest const request = active->TakeRequest();
    return {request.code, request.parameter, request.value};
}
MainCommandOperations& ControllerLoopServices::Operations() { return m_Parts.operations; }

void ControllerLoopServices::UpdateConfiguration()
{
    if (m_Parts.updateProjectConfiguration) {
        m_Parts.updateProjectConfiguration();
    }
}

void ControllerLoopServices::LogStatusLine(DataTypes::RobotState const& state)
{
    RobotMasterControl& robot = m_Parts.robot;
    Diagnostics::StatusLineInfo info;
    // One copy of the counts serves all four fields, so the numbers on the line match each other.
    ModuleCounts const modules = robot.Live()->modules;
    info.robotAxes = static_cast<unsigned>(modules.robot);
    info.externalAxes = static_cast<unsigned>(modules.external);
    info.platformAxes = static_cast<unsigned>(modules.platform);
    info.toolAxes = static_cast<unsigned>(modules.tool);
    // The programs as the state's own cycle left them.
    info.mainProgram = ProgramStateOf(m_Status.main.programCount > 0, m_Status.main.runState);
    // A program counts as loaded from a programCount of 1 upwards. With a count of 0 the run state
    // is still passed on, together with loaded as false.
    info.logicProgram = ProgramStateOf(m_Status.logic.programCount > 0, m_Status.logic.runState);
    if (m_Parts.cameras != nullptr) {
        info.cameras = m_Parts.cameras->GetCLIStateString();
    }
    Log::addInfo(Diagnostics::StatusLine(state, info));
    // The cycle's missed deadlines, for whoever watches the controller from outside.
    Log::addInfo(robot.CycleStatisticsText());
    // What the process holds, for whoever watches its memory from outside.
    Log::addInfo(HeapUsageText());
}

void ControllerLoopServices::PrintStatistics(DataTypes::RobotState const& state)
{
    RobotMasterControl& robot = m_Parts.robot;
    Diagnostics::CycleStatistics statistics;
    // Without a timer the frequency and the two cycle times keep the initial values of
    // CycleStatistics, and the line is printed all the same.
    if (m_Parts.cycleTimer) {
        // The three values are loaded one by one, so they may stem from different cycles when the
        // timer updates in between.
        statistics.frequencyHz = m_Parts.cycleTimer->m_Frequency.load();
        statistics.minCycleNs = m_Parts.cycleTimer->m_ShortestCycleTime.load();
        statistics.maxCycleNs = m_Parts.cycleTimer->m_LongestCycleTime.load();
    }
    // Held for the rest of the method, so the workload and the hardware lines come from the same
    // view even if a newer one is published meanwhile.
    LiveView::Snapshot const live = robot.Live();
    statistics.workload = live->cycleLoad;
    Log::addInfo(Diagnostics::FrequencyStatusLine(statistics));
    if (live->hardware) {
        Diagnostics::PrintLines(Diagnostics::HardwareStatusLines(*live->hardware, state));
    }
}

void ControllerLoopServices::WriteVariablesToStorage()
{
    if (m_Parts.counters != nullptr) {
        m_Parts.counters->WriteVariablesToStorage();
    }
}

void ControllerLoopServices::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void ControllerLoopServices::WaitForWork(std::chrono::milliseconds longest)
{
    if (m_Parts.wake != nullptr) {
        m_Parts.wake->Linger(longest);
    } else {
        std::this_thread::sleep_for(longest);
    }
}

// The steady clock does not jump when the system time is set, so the difference between two calls
// is usable as a duration.
std::chrono::steady_clock::time_point ControllerLoopServices::Now() { return std::chrono::steady_clock::now(); }

} // namespace Corvane::Shell
