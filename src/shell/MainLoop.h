#pragma once

#include <array>
#include <chrono>
#include <string>

#include "shell/MainLoopServices.h"
#include "foundation/RobotState.h"

namespace Corvane::Shell {

// The main thread's housekeeping loop after start-up: one pass hands the
// robot state to the display and the CRI clients, retries the bus
// connection, merges the jog inputs, executes at most one operator command
// and, by its pass counter, saves configuration (every 160 passes) and
// prints statistics (every 750).
//
// While nobody is served (no CRI connection, no pendant, no jog, no program
// running, the bus connected and no command in the pass) one sleep stands
// for up to IDLE_PASSES passes; new work (a console line, an accepted CRI
// client) ends it at once. The passes it stood for are counted as passed,
// and it never reaches past the next status line or statistics, so those
// keep their rhythm in time and a due save is looked for at least every
// IDLE_PASSES passes.
class MainLoop {
public:
    enum class PassResult { Continue, Stop };

    static constexpr int STATUS_PASSES = 160;
    static constexpr int STATISTICS_PASSES = 750;
    // Attempts in a row, one a pass, before the loop backs off: then the
    // passes between two attempts double from CONNECT_BACKOFF_PASSES up to
    // CONNECT_BACKOFF_MAX_PASSES, for the life of the process.
    static constexpr int CONNECT_ATTEMPTS = 5;
    static constexpr int CONNECT_BACKOFF_PASSES = 40;
    static constexpr int CONNECT_BACKOFF_MAX_PASSES = 1200;
    static constexpr std::size_t FAIL_REASON_MAX = 511;
    // A serious failure is logged when it arises or its reason changes, then
    // again after 1, 2, 4, ... passes, at most FAILURE_LOG_MAX_PASSES apart
    // (a minute): a lasting one (a missing project, a taken CRI port) stays
    // in the log without filling it.
    static constexpr int FAILURE_LOG_MAX_PASSES = 30;
    static constexpr std::chrono::milliseconds PUBLISH_PAUSE{1};
    // The nice value the process gives the loop's thread: its passes
    // publish to every client and serve the cycle's hand-overs, so the
    // threads that serve one connection each (reading a client's requests,
    // however many it sends) do not share the processor with it as equals.
    // Still an ordinary thread: the control cycle goes first.
    static constexpr int NICE = -5;
    static constexpr std::chrono::milliseconds PASS_PAUSE{25};
    static constexpr std::chrono::milliseconds FAILURE_PAUSE{2000};
    static constexpr std::chrono::milliseconds CONNECT_PAUSE{1000};
    // The pause of a pass without a CRI connection: the pass pause and the
    // two publish pauses in one.
    static constexpr std::chrono::milliseconds QUIET_PASS_PAUSE = PASS_PAUSE + 2 * PUBLISH_PAUSE;
    static constexpr int IDLE_PASSES = 8;
    // Logged once, in the first pass that finds the bus connected and
    // start-up's work settled (the project's program loaded, the simulated
    // motors enabled): the console takes commands, and a program start is
    // no longer refused for start-up being under way.
    static constexpr char const* READY_LINE = "Corvane: ready. Type \"help\" and Enter for the console commands.";

    explicit MainLoop(MainLoopServices& services);

    // One pass; Stop when the stop flag was set.
    PassResult RunPass();
    // Passes until the stop flag: 0 ("Corvane: Exiting..." logged); -1
    // after an exception of a pass ("MAIN LOOP EXCEPTION: ...").
    int Run();

    int SlowCount() const { return m_SlowCount; }
    // Attempts left before the loop backs off (0 while it does).
    int ConnectAttemptsLeft() const { return m_ConnectAttemptsLeft; }
    int ConnectAttempts() const { return m_ConnectAttempts; }
    std::array<float, 9> const& JogValues() const { return m_JogValues; }

private:
    void ShowSeriousFailure();
    void LogSeriousFailure(std::string const& reason);
    void ShowCanBridge();
    void ConnectBus();
    void AnnounceReady();
    void MergeJogValues();
    void CountPass();
    bool Idle(bool clients, MainCommandCode const& command);
    void Pause(bool clients, bool idle);

    MainLoopServices& m_Services;
    DataTypes::RobotState m_State;
    int m_ConnectAttemptsLeft = CONNECT_ATTEMPTS;
    int m_ConnectAttempts = 0;
    int m_BackOffPasses = 0;
    int m_PassesUntilConnect = 0;
    int m_SlowCount = 0;
    bool m_ReadyAnnounced = false;
    std::string m_LoggedFailure;
    int m_FailureLogGap = 1;
    int m_PassesUntilFailureLog = 0;
    std::array<float, 9> m_JogValues{};
};

} // namespace Corvane::Shell
