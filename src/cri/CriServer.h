#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cri/CriClient.h"
#include "cri/CriLogQueue.h"
#include "cri/ControllerShell.h"
#include "cri/EventFeed.h"
#include "cri/PassTexts.h"
#include "foundation/RobotState.h"
#include "robotmaster/RobotStatus.h"
#include "motion/IpoEvents.h"

namespace Corvane {
class RobotOperations;
}

namespace Corvane::Cri {

// The CRI clients as one: owns the listening socket and the listener thread
// that accepts up to maxClients connections, decides which connection is
// active (the one that may control the robot), removes ended connections,
// hands operator messages to every connection and, when asked to, ends the
// program after a time without clients. The rest of the program publishes
// to the clients through its fan-outs, which work on a copy of the client
// list: a fan-out never waits for a connection's threads.
class CriServer {
public:
    struct Settings {
        int maxClients = 5;
        int listenBacklog = 5;
        int portTries = 20;
        // The listener sleeps until a client connects, a connection ends,
        // an operator message comes or Stop; with stop-when-unused it also
        // looks at the time this often.
        std::chrono::milliseconds unusedCheck{100};
        // With stop-when-unused: the program ends when no client connected
        // this long after start, or this long after the last one left.
        std::chrono::milliseconds unusedAfterStart{std::chrono::seconds(60)};
        std::chrono::milliseconds unusedAfterLast{std::chrono::seconds(30)};
        // After the port could not be taken: the first pause before the next
        // attempt, doubled after each failed one up to the longest.
        std::chrono::milliseconds bindRetryFirst{std::chrono::seconds(1)};
        std::chrono::milliseconds bindRetryLongest{std::chrono::seconds(30)};
        // After a failed accept (no descriptor left, for one): the first
        // pause before the next, doubled up to the longest.
        std::chrono::milliseconds acceptRetryFirst{100};
        std::chrono::milliseconds acceptRetryLongest{std::chrono::seconds(2)};
        // Operator messages kept while the listener does not hand them on.
        std::size_t maxQueuedServerMessages = 100;
        CriClient::Settings connection;
        // Time base of the stop-when-unused periods; steady_clock::now when empty.
        std::function<std::chrono::steady_clock::time_point()> clock;
        // The log lines for the clients (LOGMSG), a sink of the log added
        // by main early, so the start-up lines are in it. Empty: one of this
        // server's own, a sink of the log for the server's life.
        std::shared_ptr<CriLogQueue> logQueue;
    };

    CriServer();
    explicit CriServer(Settings settings);
    ~CriServer();
    CriServer(CriServer const&) = delete;
    CriServer& operator=(CriServer const&) = delete;

    // --- Set-up (start-up code) --------------------------------------------------------
    void Init(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell, int port,
              bool autodetectPort);
    // The local address to listen on (numeric IPv4); before Start. Default
    // "0.0.0.0": every interface.
    void SetAddress(std::string address) { m_Address = std::move(address); }
    // The largest file a client may upload; for the connections accepted
    // from now on.
    void SetMaxUploadBytes(std::uint64_t bytes) { m_MaxUploadBytes.store(bytes); }
    // Called on the listener thread after each accepted connection (the
    // main loop's wake-up); before Start.
    void SetClientListener(std::function<void()> listener) { m_OnClientAccepted = std::move(listener); }
    void Start();
    // Ends the listener (within one pass); open connections stay.
    void Stop();
    // Ends the listener and the event feed and closes every connection,
    // joining their threads (a connection's own thread, when it asks for
    // this, is left to end by itself). No thread of this server runs
    // afterwards; the destructor does the same.
    void Shutdown();
    void SetStopWhenUnused(bool stop)
    {
        m_StopWhenUnused.store(stop);
        WakeListener();
    }
    // The port in use once the listener is up (the configured one before).
    int Port() const { return m_Port.load(); }
    bool IsListening() const { return m_Listening.load(); }

    // --- Queries ----------------------------------------------------------------------------
    std::vector<std::shared_ptr<CriClient>> GetInstances() const;
    // The first active connection of the list; null when none.
    std::shared_ptr<CriClient> GetActiveServer() const;
    // The connection at that address while it is listed; null afterwards.
    std::shared_ptr<CriClient> GetValidServer(CriClient const* connection) const;

    // --- Messages to all clients ---------------------------------------------------------
    // Queues an operator message for every connection (any thread).
    void OnServerMessage(std::string const& text);
    // The same with "ErrorMsg " in front: an error dialog on the PC.
    void SendErrorMessage(std::string const& text);
    // Operator messages not yet handed to the connections.
    std::size_t QueuedServerMessageCount();

    // --- Fan-outs ------------------------------------------------------------------------------
    void CallSetCurrentPos(DataTypes::RobotState const& state);
    // The same with the status published with the state.
    void CallSetCurrentPos(DataTypes::RobotState const& state, RobotStatus const& status);
    void CallPublishData();
    void CallSendServerMessage();
    void CallPublishLogMessage();
    void CallResetJogValues();
    // An app was enabled (its registration) or disabled (its withdrawal).
    void CallRegisterApp(std::string const& name);
    void CallUnregisterApp(std::string const& name);
    // The camera manager applied a change (its updater thread) / the cloud
    // client's connection changed: every connection sends the new lines.
    void CallPublishCameraConfig(std::list<std::string> const& lines);
    void CallPublishCloudInfo();
    // An interpreter's event (control cycle, loaders): EXECACK, EXECPAUSE,
    // EXECEND or EXECERROR to every running connection. On the control
    // cycle it only goes into the event feed's ring (no lock, allocation or
    // wake-up); the feed's drain sends it within a pass period.
    void OnIpoResultsReceived(IpoEvent event, int command, int program, std::string_view programFile,
                              std::string_view text);

    // A changed program variable (on the memory's writer, the control cycle,
    // during the change): VARINFO to every running connection,
    // through the event feed as the events; "#position", rewritten every
    // control cycle, returns at once.
    void OnVariableChanged(std::shared_ptr<Programs::MemoryPosition const> const& variable);
    void OnVariableChanged(Programs::MemoryPosition const& variable);
    // Hands on at once, on the caller's thread, what the control cycle posted
    // and the feed still holds: a reply sent afterwards follows those lines.
    void FlushEvents();
    // The stored user frames changed: USERFRAMES to the active connection
    // (told by the store of the settings, connection.userFrames: the
    // controller's, or one of this server's own).
    void OnUserFramesChanged();
    // A frame read from the CAN bus (bus receive thread; only queues): to
    // the first connection of the list that takes it. True when one did.
    bool OnCANMessageReceived(Hardware::CanMessage const& message);

    // A connection asks to become active (every other one turns passive) or
    // passive (no connection is active afterwards).
    void OnChangeActiveRequest(CriClient* requester, bool active);

private:
    // The connection accepted first among those that have not sent a
    // complete message yet (and are not closing); null when none.
    std::shared_ptr<CriClient> OldestSilentConnection() const;
    // A client waits while every slot is taken: the oldest silent
    // connection is closed for it.
    void EvictSilentConnection();

    void Listener();
    // The listening socket; throws std::runtime_error with the failure.
    int StartListenerSocket();
    // The listening socket, trying again with growing pauses while the port
    // cannot be taken (reported once); -1 when stopped meanwhile or the
    // program is to end.
    int OpenListener();
    // Accepts one waiting client; after a failure it pauses, longer each time.
    void AcceptClient(int listening);
    // Sleeps up to `duration` while running; Stop ends the sleep.
    void PauseWhileRunning(std::chrono::milliseconds duration);
    // Ends the listener's sleep (any thread); the listener then looks at
    // its work: closed connections, operator messages, stop.
    void WakeListener();
    // Takes the wake-ups made so far.
    void TakeWakeUps();
    void StartClient(int socket);
    void OnConnectionClosed(CriClient* connection);
    void SendServerMessages();
    // The lines of one pass of the event feed to every running connection.
    void SendFeedLines(std::vector<std::string> const& lines);
    void RemoveClosedConnections();
    void ShutDownWhenUnused();
    std::chrono::steady_clock::time_point Now() const;

    // The settings with a user frame store of this server's own when none
    // was handed in; every connection shares it.
    static Settings WithUserFrames(Settings settings);

    Settings const m_Settings;
    // The settings' log queue, or one of this server's own.
    std::shared_ptr<CriLogQueue> const m_LogQueue;
    bool const m_OwnLogQueue;
    std::string m_Address = "0.0.0.0";
    std::atomic<std::uint64_t> m_MaxUploadBytes{0}; // 0: the connection settings' own
    // Failed accepts since the last good one, and the pause after the next.
    long m_AcceptFailures = 0;
    std::chrono::milliseconds m_AcceptPause{0};
    std::atomic<bool> m_StopWhenUnused{false};
    std::atomic<int> m_Port{3920};
    bool m_AutodetectPort = false;
    std::shared_ptr<RobotOperations> m_RobotMaster;
    std::weak_ptr<Cri::ControllerShell> m_Shell;

    mutable std::recursive_mutex m_ClientsLock;
    std::vector<std::shared_ptr<CriClient>> m_Clients;
    std::deque<CriClient*> m_ClosedConnections;

    // Written by WakeListener, polled by the listener with its socket.
    int m_WakeFd = -1;
    std::atomic<bool> m_ListenerRunning{false};
    std::atomic<bool> m_Listening{false};
    std::thread m_ListenerThread;
    // The listener's own bookkeeping of stop-when-unused.
    std::chrono::steady_clock::time_point m_ListenerStart{};
    std::chrono::steady_clock::time_point m_LastRemoval{};
    bool m_ClientAccepted = false;
    std::function<void()> m_OnClientAccepted;

    std::mutex m_ServerMessageLock;
    std::deque<std::string> m_ServerMessages;

    // Main loop only: the number of the state of the pass, and its STATUS
    // line shared by the connections.
    std::uint64_t m_StateGeneration = 0;
    Cri::StatusShare m_StatusShare;
    Cri::PassTexts m_PassTexts;
    // Last: its drain ends before the rest goes.
    Cri::EventFeed m_Feed;
};

} // namespace Corvane::Cri
