#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "cri/AppUIRelay.h"
#include "cri/ConnectionControl.h"
#include "cri/ControllerShell.h"
#include "cri/CriConnection.h"
#include "cri/CriSession.h"
#include "cri/DownloadWorker.h"
#include "cri/FileUpload.h"
#include "cri/PassTexts.h"
#include "cri/Request.h"
#include "cri/RequestContext.h"
#include "cri/StatusBuilder.h"
#include "cri/StatusPublisher.h"
#include "cri/StatusShare.h"
#include "cri/SendQueue.h"
#include "foundation/RobotState.h"
#include "robotmaster/RobotStatus.h"
#include "motion/IpoEvents.h"

namespace Corvane {

class RobotOperations;
class UserFrameStore;

namespace Kinematic {
class RobotKinematic;
}
namespace Programs {
struct MemoryPosition;
}

namespace Hardware {
class CanMessage;
}

} // namespace Corvane

namespace Corvane::Cri {

class CriLogQueue;
class CriServer;

// One CRI client: its transport (Cri::CriConnection: reader and writer
// threads, framing, send queue) carries each message it cuts out to
// ParseMessage on the reader thread; every other thread only queues whole
// messages (replies, status, events, operator messages). Whatever ends the
// connection (peer gone, read or write failure, watchdog, QUIT, StopServer)
// ends the transport, whose teardown reports back here.
//
// What it holds lives in parts of its own: the role, jog watchdog and
// pending request in its Cri::CriSession, the publishing schedule in its
// Cri::StatusPublisher; request handlers work with its Context().
class CriClient : public Cri::ConnectionControl,
                  private Cri::CriConnection::Handler,
                  private Cri::StatusPublisher::Output,
                  private Cri::ReplySink {
public:
    struct Settings {
        // Pause of the reader's teardown before the socket closes.
        std::chrono::milliseconds teardownPause{200};
        // A client that has sent neither "GetProjectFile" nor "GetAxes" this
        // long after connecting is warned once.
        std::chrono::nanoseconds legacyCheckDelay{std::chrono::seconds(5)};
        // Silence inside a begun message that fails the connection.
        std::chrono::milliseconds messageTimeout{1000};
        // A connection that has not completed a message this long after it
        // was accepted is closed, and so is one whose message is not complete
        // this long after its "CRISTART" (however steadily it trickles in).
        std::chrono::milliseconds firstMessageTimeout{5000};
        std::chrono::milliseconds messageDeadline{5000};
        // The largest file one upload may write.
        std::uint64_t maxUploadBytes = 67'108'864;
        // A client that takes none of the bytes waiting for it in its socket
        // this long (it does not read) fails the connection.
        std::chrono::milliseconds sendStallTimeout{5000};
        // Longest sleep of the idle reader and writer: whatever ends a
        // connection also wakes both, this only bounds a missed wake-up.
        std::chrono::milliseconds pollInterval{1000};
        Cri::SendQueue::Limits queueLimits;
        // An armed jog watchdog ends the connection when no ALIVEJOG came
        // for this long (about a hundred main-loop passes of an idle
        // controller), however slow or fast the main loop runs.
        std::chrono::milliseconds jogWatchdog{2700};
        // Time base of the legacy check and the jog watchdog;
        // steady_clock::now when empty.
        std::function<std::chrono::steady_clock::time_point()> clock;
        // The controller's user frames (built by main, shared by every
        // connection and the robot master); a store of the connection's own
        // when empty.
        std::shared_ptr<UserFrameStore> userFrames;
    };

    using PendingRequest = Cri::CriSession::PendingRequest;

    static constexpr int WATCHDOG_ARMED = Cri::CriSession::WATCHDOG_ARMED;
    static constexpr std::size_t MAX_SERVER_MESSAGES = 10;
    static constexpr int MIN_CLIENT_VERSION = 14;
    static constexpr std::size_t JOG_VALUES = Cri::CriSession::JOG_VALUES;

    CriClient(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell, int socket);
    CriClient(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell, int socket,
              Settings settings);
    virtual ~CriClient();
    CriClient(CriClient const&) = delete;
    CriClient& operator=(CriClient const&) = delete;

    // --- Life ----------------------------------------------------------------
    void StartServer();
    // Ends the connection and joins both threads.
    void StopServer();
    // Ends the connection from any thread, without waiting for its threads.
    void Drop() { Fail(); }
    // The connection is usable (its reader runs and nothing has failed).
    bool IsRunning() const { return m_Connection.IsRunning(); }
    bool HasSpoken() const { return m_Connection.HasSpoken(); }

    // --- Sending (any thread; only queues) -------------------------------------
    // Framed with the connection's message counter.
    void SendToClient(std::string text);
    // Framed with the request id (a negative id: the counter).
    void SendToClient(int requestId, std::string text);
    // A download line; false when the low-priority queue is full (the line
    // is not queued: try again once the client has read).
    bool SendToClientLowPrio(int requestId, std::string text);

    // --- Jog values and watchdog (main loop) -------------------------------------
    // One watchdog step, then the last received jog values.
    void GetJogValues(std::array<float, JOG_VALUES>& out);
    void ResetJogValues() { m_Session.ResetJogValues(); }
    void ResetWatchdog() { m_Session.ResetWatchdog(); }
    void SetJogValue(std::size_t axis, float value) { m_Session.SetJogValue(axis, value); }

    // --- Role ----------------------------------------------------------------------
    bool IsActive() const { return m_Session.IsActive(); }
    // Changes the role and reports it to the client; nothing when unchanged.
    void SetActive(bool active);
    // Changes the role silently.
    void SetPassive(bool passive);
    // Asks the connection manager for a role.
    void RequestActivate(bool active) override;
    void PublishActiveState();

    // --- Operator messages -----------------------------------------------------------
    // Keeps the text (the newest MAX_SERVER_MESSAGES) while running.
    void OnServerMessage(std::string const& text);
    // Sends the kept texts as "MESSAGE <text>" (main loop).
    void SendServerMessage();
    void ShowErrorDialog(std::string const& text, bool serious) override;
    // Warns a client that looks like an old PC program, once (main loop).
    void CheckLegacyClient();
    void SetModernClientSeen() override { m_ModernClientSeen.store(true); }

    // --- Publishing (main loop; events from any thread) -----------------------------
    void SetCurrentPos(DataTypes::RobotState const& state);
    // The same state as every connection is handed in this pass, numbered
    // (from 1) so that connections can share its STATUS line.
    void SetCurrentPos(DataTypes::RobotState const& state, std::uint64_t generation);
    // The same with the status published with the state.
    void SetCurrentPos(DataTypes::RobotState const& state, RobotStatus const& status, std::uint64_t generation);
    // STATUS, then the sub-cycle messages (main loop, once per pass). With
    // a share, the STATUS line is taken from it when another connection
    // built the same one this pass.
    void PublishData();
    // The STATUS line is then queued without waking the writer: the caller
    // wakes it (WakeWriter) once every connection has its line. With texts,
    // the periodic texts that are the same for every connection are taken
    // from them (built once in the pass).
    void PublishData(Cri::StatusShare* share, Cri::PassTexts* texts = nullptr);
    void WakeWriter() { m_Connection.Queue().Notify(); }
    // Lines built once for every connection, queued without waking the
    // writer (WakeWriter follows); nothing unless running.
    void QueueLines(std::vector<std::string> const& lines);
    // The two RUNSTATE lines (main and logic interpreter).
    void SendRunState();
    // Sends the log entries queued for the clients as "LOGMSG".
    // Sends the queued log lines as LOGMSG lines, taking them off the queue.
    void PublishLogMessage(CriLogQueue& queue);
    // A changed program variable as "VARINFO" (not "#position"); on the
    // thread that changed it.
    void SendVariable(std::shared_ptr<Programs::MemoryPosition const> const& variable);
    // The active frame and every stored frame as "USERFRAMES", also while
    // the connection is not running.
    void SendUserFrames();
    // A frame read from the CAN bus (bus receive thread): queued as a
    // "CANBridge Msg" line in the CAN bridge mode while running; false
    // (nothing queued) otherwise.
    bool CANReceiveCallback(Hardware::CanMessage const& message);

    // --- Pending request for the main loop ----------------------------------------------
    // Sets the request; the code last, so the main loop never takes a code
    // with an older parameter.
    void SetRequest(int code, int parameter) { m_Session.SetRequest(code, parameter); }
    void SetRequestCode(int code) { m_Session.SetRequestCode(code); }
    int RequestParameter() const { return m_Session.RequestParameter(); }
    // The pending request, cleared.
    PendingRequest TakeRequest() { return m_Session.TakeRequest(); }
    // Role, jog values and pending request.
    Cri::CriSession& Session() { return m_Session; }
    // What a request handler of this connection works with.
    Cri::RequestContext Context();

    // --- Interpreter ----------------------------------------------------------------------
    // Carries out one message ("CRISTART" through "CRIEND") on the calling
    // thread (the reader's). A failure of a request is logged and thrown on:
    // the reader then ends the connection.
    void ParseMessage(std::string_view message);
    // Asks for a deferred save of the project file.
    void SaveProjectConfig();
    // The client asked to disconnect.
    void Quit() override;

    // --- Files ---------------------------------------------------------------------------
    // The upload in progress (reader thread only).
    Cri::FileUpload uploadFile;
    // Checks the file below the data directory and, when it can be sent,
    // acknowledges and queues its transfer on the connection's download
    // thread (mode 0 text lines, 1 Base64 chunks, other modes nothing).
    CommandResult HandleDownload(int mode, std::string const& name, std::function<void()> const& accepted) override;
    // The two transfers, run on the download thread; each ends early when
    // the connection closes.
    void DownloadText(int fd, std::string const& path);
    void DownloadBase64(int fd, std::string const& path);
    // Downloads one connection may have waiting or running; one more is
    // refused.
    static constexpr std::size_t MAX_QUEUED_DOWNLOADS = 8;
    std::uint64_t MaxUploadBytes() const override { return m_Settings.maxUploadBytes; }
    Cri::FileUpload& Upload() override { return uploadFile; }
    // Bytes of the file in one Base64 chunk, and their Base64 text.
    static constexpr std::size_t DOWNLOAD_CHUNK = 102'400;
    static constexpr std::size_t DOWNLOAD_CHUNK_TEXT = (DOWNLOAD_CHUNK + 2) / 3 * 4;
    // The longest line a text download sends.
    static constexpr std::size_t DOWNLOAD_LINE_MAX = 136'536;
    // A download queues its next line only while the low-priority backlog
    // (the lines queued and the batch the writer is sending, counted until
    // it is out) is at most this: two of the writer's batches, each at most
    // one Base64 chunk's text. A chunk line is that text with its head
    // ("CMD DownloadFileChunk <index> "), a little more than one batch: so
    // one chunk waits behind the one being sent while the download reads
    // and encodes the next, and the writer never waits for it. Short text
    // lines fill up to one batch behind the one being sent.
    static constexpr std::size_t DOWNLOAD_BACKLOG = 2 * DOWNLOAD_CHUNK_TEXT;

    RobotOperations& Robot() const { return *m_RobotMaster; }
    std::shared_ptr<Cri::ControllerShell> Shell() const { return m_Shell.lock(); }
    // The connection's own copy of the kinematic model without limit checks;
    // null when the robot master had none.
    Kinematic::RobotKinematic* Kinematic() const override { return m_Kinematic.get(); }
    // The manager's port; 0 without a manager.
    int ServerPort() const override;
    // Sends while the manager still holds this connection.
    std::function<bool(std::string)> LaterSender() override;
    Cri::SendQueue const& Queue() const { return m_Connection.Queue(); }

    std::function<void(CriClient*)> connectionClosedCallback;
    std::function<void(CriClient*, bool)> changeActiveRequestCallback;
    // The manager that accepted the connection (its port, its list of live
    // connections); null for a connection made without one. Set before the
    // connection starts; the manager outlives its connections.
    CriServer* manager = nullptr;

private:
    // The settings with a store of their own when none was handed in.
    static Settings WithUserFrames(Settings settings);

    // The transport's reports (reader thread; OnFailure any thread).
    void OnMessage(std::string_view message) override;
    void OnFailure() override;
    void OnReaderEnding() override;
    void OnWriterStopped() override;
    void OnClosed() override;
    // Ends the connection from any thread.
    void Fail();
    std::chrono::steady_clock::time_point Now() const;

    Settings const m_Settings;
    Cri::CriSession m_Session;
    Cri::CriConnection m_Connection;

    std::shared_ptr<RobotOperations> m_RobotMaster;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    std::weak_ptr<Cri::ControllerShell> m_Shell;

    std::mutex m_ServerMessageLock;
    std::deque<std::string> m_ServerMessages;

    std::chrono::steady_clock::time_point m_CreatedAt;
    std::atomic<bool> m_ModernClientSeen{false};
    bool m_LegacyWarningSent = false;

    // Publishing; main thread only.
    void Send(std::string text) override;
    void SendStatus(std::string_view line, bool deferred) override;
    void Reply(int requestId, std::string text) override { SendToClient(requestId, std::move(text)); }
    std::atomic<bool> m_ConfigurationSent{false};
    Cri::StatusPublisher m_Publisher;

    // Reader thread only: the message being carried out.
    Cri::Request m_Request;

    // Queues one download message once the writer has room for it; false
    // when the connection closed first.
    bool QueueDownloadMessage(std::string text);
    // A Base64 chunk message, as several where its text spells a frame
    // token; `index` counts the chunks sent.
    bool QueueDownloadChunks(std::string message, long long& index);
    // Waits until the messages of an earlier download have gone out, so
    // the next one's announcement follows them; false when the connection
    // closed first.
    bool WaitForDownloadsSent();
    // Last member: its thread ends before anything it uses goes.
    Cri::DownloadWorker m_Downloads;
};

} // namespace Corvane::Cri
