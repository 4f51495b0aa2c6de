#include "shell/MainLoop.h"

#include <algorithm>

#include <exception>
#include <iostream>

#include "shell/MainCommandDispatcher.h"
#include "shell/Shutdown.h"
#include "foundation/Log.h"

namespace Corvane::Shell {

namespace {
enum OperationModes : int { NORMAL = 0, SERIOUS_FAILURE = 1, CAN_BRIDGE = 2 };
}

MainLoop::MainLoop(MainLoopServices& services) : m_Services(services) {}

int MainLoop::Run()
{
    try {
        while (RunPass() == PassResult::Continue) {}
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::FATAL, "MAIN LOOP EXCEPTION: %s", std::string(e.what()));
        // One insertion, so the log writer's own standard-error lines cannot
        // come between its parts.
        std::cerr << std::string("Exception in Main Loop: ").append(e.what()).append("\n") << std::flush;
        return -1;
    }
    // An orderly shutdown in progress still needs what the control cycle
    // hands over (its stop ramps on the cycle, its reset runs on the command
    // worker, the position log is written): served until it ends the process.
    while (Shutdown::InProgress()) {
        m_Services.ServeCycleHandOvers();
        m_Services.Sleep(QUIET_PASS_PAUSE);
    }
    m_Services.WaitForOrderlyShutdown();
    Log::addInfo("Corvane: Exiting...");
    return 0;
}

MainLoop::PassResult MainLoop::RunPass()
{
    if (m_Services.StopRequested()) {
        return PassResult::Stop;
    }
    // The cycle wakes no thread; this pass does it for what it handed over.
    m_Services.ServeCycleHandOvers();

    m_Services.UpdateDisplay(m_State.errorText);
    m_Services.CopyRobotState(m_State);
    // The short pauses give the connections' writers their turn; with no
    // connection they wake the thread for nobody and are added to the pass
    // pause instead, so a pass lasts as long either way.
    bool const clients = m_Services.AnyCriClientConnected();
    m_Services.PublishToClients(m_State);
    if (clients) {
        m_Services.Sleep(PUBLISH_PAUSE);
    }
    m_Services.SendServerMessages();
    if (clients) {
        m_Services.Sleep(PUBLISH_PAUSE);
    }
    m_Services.PublishLogMessages();

    switch (m_Services.OperationMode()) {
    case SERIOUS_FAILURE:
        ShowSeriousFailure();
        return PassResult::Continue;
    case CAN_BRIDGE:
        ShowCanBridge();
        return PassResult::Continue;
    default:
        break;
    }
    // A later failure is logged at once, even with the same reason.
    m_LoggedFailure.clear();

    ConnectBus();
    AnnounceReady();
    m_Services.SetDisplayValues(m_State);
    MergeJogValues();

    // Every source's pending command is taken; the highest one runs.
    MainCommandCode const cri = m_Services.TakeCriCommand();
    MainCommandCode const console = m_Services.TakeConsoleCommand();
    MainCommandCode const display = m_Services.TakeDisplayCommand();
    MainCommandCode const command = MainCommandCode::Pick(display, console, cri);
    MainCommandDispatcher::Execute(command, m_State, m_Services.Operations());

    CountPass();
    Pause(clients, Idle(clients, command));
    return PassResult::Continue;
}

bool MainLoop::Idle(bool clients, MainCommandCode const& command)
{
    bool const jogging = std::any_of(m_JogValues.begin(), m_JogValues.end(), [](float v) { return v != 0.0F; });
    return !clients && command.IsEmpty() && !jogging && m_Services.GetConnectionStatus() &&
        !m_Services.PendantConnected() && !m_Services.AnyCriClientConnected() && !m_Services.ProgramRunning();
}

void MainLoop::Pause(bool clients, bool idle)
{
    if (!idle) {
        m_Services.Sleep(clients ? PASS_PAUSE : QUIET_PASS_PAUSE);
        return;
    }
    // The pass that logs the status line or the statistics runs on time.
    int const span = std::min({IDLE_PASSES, STATUS_PASSES - m_SlowCount % STATUS_PASSES,
                               STATISTICS_PASSES - m_SlowCount});
    auto const start = m_Services.Now();
    m_Services.WaitForWork(span * QUIET_PASS_PAUSE);
    // Woken early: only the whole passes slept count.
    auto const slept = static_cast<int>((m_Services.Now() - start) / QUIET_PASS_PAUSE);
    m_SlowCount += std::clamp(slept, 1, span) - 1;
}

void MainLoop::ShowSeriousFailure()
{
    std::string const reason = m_Services.SeriousFailReason();
    m_Services.DisplayAndServerSetMessage("ERROR: " + reason.substr(0, FAIL_REASON_MAX));
    LogSeriousFailure(reason);
    if (m_Services.IsCriClientActive()) {
        // A client may be repairing the configuration: keep its changes.
        m_Services.UpdateConfiguration();
    }
    m_Services.Sleep(FAILURE_PAUSE);
}

void MainLoop::LogSeriousFailure(std::string const& reason)
{
    if (reason != m_LoggedFailure) {
        m_LoggedFailure = reason;
        m_FailureLogGap = 1;
        m_PassesUntilFailureLog = 0;
    }
    if (m_PassesUntilFailureLog > 0) {
        --m_PassesUntilFailureLog;
        return;
    }
    Log::addFatal(reason);
    m_PassesUntilFailureLog = m_FailureLogGap - 1;
    m_FailureLogGap = std::min(2 * m_FailureLogGap, FAILURE_LOG_MAX_PASSES);
}

void MainLoop::ShowCanBridge()
{
    m_Services.DisplayAndServerSetMessage("CAN Bridge Mode");
    Log::addInfo("CAN Bridge Mode");
    m_Services.Sleep(FAILURE_PAUSE);
}

void MainLoop::ConnectBus()
{
    if (m_Services.GetConnectionStatus()) {
        // Connected (again): a later loss starts with quick attempts.
        m_ConnectAttemptsLeft = CONNECT_ATTEMPTS;
        m_BackOffPasses = 0;
        m_PassesUntilConnect = 0;
        return;
    }
    if (m_PassesUntilConnect > 0) {
        --m_PassesUntilConnect;
        return;
    }
    Log::addInfo("***************** Connecting CAN bus... ******************");
    ++m_ConnectAttempts;
    if (m_ConnectAttemptsLeft > 0) {
        --m_ConnectAttemptsLeft;
    }
    if (!m_Services.IsSimulation()) {
        m_Services.Sleep(CONNECT_PAUSE);
    }
    m_Services.Connect();
    if (m_ConnectAttemptsLeft == 0 && !m_Services.GetConnectionStatus()) {
        m_BackOffPasses = m_BackOffPasses == 0 ? CONNECT_BACKOFF_PASSES
                                               : std::min(2 * m_BackOffPasses, CONNECT_BACKOFF_MAX_PASSES);
        m_PassesUntilConnect = m_BackOffPasses;
    }
}

void MainLoop::AnnounceReady()
{
    if (m_ReadyAnnounced || !m_Services.GetConnectionStatus() || !m_Services.StartupSettled(m_State)) {
        return;
    }
    m_ReadyAnnounced = true;
    Log::addInfo(READY_LINE);
}

void MainLoop::MergeJogValues()
{
    MainLoopServices::JogValues const console = m_Services.ConsoleJogValues();
    MainLoopServices::JogValues const display = m_Services.DisplayJogValues();
    float sum = 0.0F;
    for (std::size_t i = 0; i < m_JogValues.size(); ++i) {
        m_JogValues[i] = console[i] + display[i];
        sum += m_JogValues[i];
    }
    if (sum == 0.0F) {
        MainLoopServices::JogValues cri{};
        if (m_Services.GetCriJogValues(cri)) {
            m_JogValues = cri;
        }
    }
    m_Services.SetJogValues(m_JogValues);
}

void MainLoop::CountPass()
{
    // Every pass: a deferred save is due 3 s after the last change, and the
    // check itself only compares times.
    m_Services.UpdateConfiguration();
    ++m_SlowCount;
    if (m_SlowCount % STATUS_PASSES == 0) {
        m_Services.LogStatusLine(m_State);
    }
    if (m_SlowCount >= STATISTICS_PASSES) {
        m_SlowCount = 0;
        m_Services.PrintStatistics(m_State);
        m_Services.WriteVariablesToStorage();
    }
}

} // namespace Corvane::Shell
