/*
 * Runs one client's CRI connection by joining the transport, the session (role, jog values,
 * watchdog), the status publisher and the file transfers. The transport hands each incoming
 * message to OnMessage, which splits it and has it interpreted against a fresh request context.
 * Replies, status, log lines and CAN frames all leave through the connection's send queue.
 * Operator messages wait in a list of their own until SendServerMessage moves them to that queue.
 * The On... methods for failure, reader end, writer stop and closing release what the client held.
 */
#include "cri/CriClient.h"

#include <cstdio>
#include <stdexcept>

#include "apps/AppManager.h"
#include "camera/CameraManager.h"
#include "cri/CanBridgeGroup.h"
#include "cri/ConfigurationGreeting.h"
#include "cri/CriServer.h"
#include "cri/MessageInterpreter.h"
#include "cri/StatusPublisher.h"
#include "cri/PeriodicMessages.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/Timer.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "programs/MemoryPosition.h"
#include "robotmaster/RobotOperations.h"
#include "programs/ProgramMemory.h"
#include "motion/IPO.h"
#include "cri/CriLogQueue.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Cri {

namespace {

// Upper limit in bytes for a log line as it is handed to the queue, counting the LOGMSG prefix and
// the note about changed tokens.
constexpr std::size_t LOG_LINE_MAX = 1023;

// What of the settings the transport keeps.
Cri::CriConnection::Settings TransportSettings(CriClient::Settings const& settings)
{
    // A setting that is not copied here leaves the transport at its own default, so a new
    // transport setting needs a line in this function too.
    Cri::CriConnection::Settings transport;
    transport.teardownPause = settings.teardownPause;
    transport.messageTimeout = settings.messageTimeout;
    transport.firstMessageTimeout = settings.firstMessageTimeout;
    transport.messageDeadline = settings.messageDeadline;
    transport.sendStallTimeout = settings.sendStallTimeout;
    transport.pollInterval = settings.pollInterval;
    transport.queueLimits = settings.queueLimits;
    transport.clock = settings.clock;
    return transport;
}

} // namespace

// Guarantees a frame store, because Context() and the publisher both use it. A store passed in is
// shared with whoever else holds it; otherwise the client gets an empty one of its own.
CriClient::Settings CriClient::WithUserFrames(Settings settings)
{
    if (!settings.userFrames) {
        settings.userFrames = std::make_shared<UserFrameStore>();
    }
    return settings;
}

CriClient::CriClient(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell, int socket)
    : CriClient(std::move(robotMaster), std::move(shell), socket, Settings{})
{
}

// The session, transport and publisher are built from m_Settings, and the publisher also from
// m_RobotMaster and m_Shell. Members are initialized in the order of their declaration in the
// class, not of this list, so those three must stay declared ahead of their users.
CriClient::CriClient(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell, int socket,
                     Settings settings)
    : m_Settings(WithUserFrames(std::move(settings))), m_Session(m_Settings.jogWatchdog, m_Settings.clock),
      m_Connection(socket, TransportSettings(m_Settings), *this), m_RobotMaster(std::move(robotMaster)),
      m_Shell(std::move(shell)), m_Publisher(m_RobotMaster, m_Shell, m_Settings.userFrames)
{
    // Base time for the legacy check and for the time stamps of bridged CAN frames. Now() asks the
    // transport for the time, so it works only once m_Connection is built.
    m_CreatedAt = Now();
    if (m_RobotMaster) {
        m_Kinematic = m_RobotMaster->CloneKinematic();
    }
    if (m_Kinematic) {
        // These switches are set on this client's clone, so the limit checks of the robot's own
        // model are unaffected.
        m_Kinematic->skipLimitChecks = true;
        m_Kinematic->logLimitViolation = false;
    } else {
        Log::addError("CRI-Server: Kinematic of robot master is not initialized, simulation will not be available!");
    }
}

// The transport calls back into this object, so it is stopped before any member is destroyed.
CriClient::~CriClient()
{
    m_Connection.Stop();
    m_Downloads.Stop();
}

std::chrono::steady_clock::time_point CriClient::Now() const { return m_Connection.Now(); }

// --- Life --------------------------------------------------------------------------

void CriClient::StartServer()
{
    Log::addInfo("CRI-Server: starting");
    // Cleared before the transport starts, since messages may arrive from then on.
    m_Session.ClearRequest();
    m_Connection.Start();
}

void CriClient::StopServer() { m_Connection.Stop(); }

void CriClient::Fail() { m_Connection.Fail(); }

void CriClient::OnMessage(std::string_view message) { ParseMessage(message); }

void CriClient::OnFailure() { m_Session.EndWatchdog(); }

// With the reader gone no newer jog values can arrive, so the last ones must not stay in force.
void CriClient::OnReaderEnding() { ResetJogValues(); }

void CriClient::OnWriterStopped()
{
    // A download sees the connection closing at its next message.
    m_Downloads.Stop();
    uploadFile.Abandon();
}

// Switches the CAN bridge off only if this client still holds the active role; a passive client
// that leaves does not disturb another one's bridge. The callback comes last and nothing touches
// the object after it, so the callback may give the client up.
void CriClient::OnClosed()
{
    Log::addInfo("CRI-Server: connection closed");
    if (m_RobotMaster && m_RobotMaster->Live()->operationMode == OperationMode::CanBridge && IsActive()) {
        Log::addWarn("CRI-Server: CANBridge was still active, switching off");
        Cri::CanBridgeGroup::SwitchOff(*m_RobotMaster);
    }
    if (connectionClosedCallback) {
        connectionClosedCallback(this);
    }
}

// --- Sending --------------------------------------------------------------------------

void CriClient::SendToClient(std::string text) { m_Connection.Queue().Push(-1, std::move(text)); }

void CriClient::SendToClient(int requestId, std::string text) { m_Connection.Queue().Push(requestId, std::move(text)); }

// True only if the line was queued. The text is taken by value, so a caller that wants to retry
// after false must keep its own copy.
bool CriClient::SendToClientLowPrio(int requestId, std::string text)
{
    return m_Connection.Queue().PushLowPrio(requestId, std::move(text)) == Cri::SendQueue::PushResult::Queued;
}

// Built anew for each use. The flushEvents function captures this client, so a context must not
// outlive it; without a manager it is left unset.
Cri::RequestContext CriClient::Context()
{
    Cri::RequestContext context(m_Session, *m_RobotMaster, m_Shell, *this, this, m_Settings.userFrames.get());
    if (manager != nullptr) {
        context.flushEvents = [this] { manager->FlushEvents(); };
    }
    return context;
}

// --- Jog values and watchdog -------------------------------------------------------------

void CriClient::GetJogValues(std::array<float, JOG_VALUES>& out)
{
    // The session reports an expired watchdog as the result of reading the values, so this call
    // both delivers them and ends the connection of a client that fell silent.
    if (m_Session.GetJogValues(out) == Cri::CriSession::Watchdog::Expired) {
        Log::addInfo("CRI-Server: client does not send anymore (watchdog), closing connection");
        Fail();
    }
}

// --- Role ----------------------------------------------------------------------------------

void CriClient::SetActive(bool active)
{
    if (m_Session.SetActive(active)) {
        PublishActiveState();
    }
}

// Does nothing if the role already fits. For SetPassive(true) on a passive client, IsActive() is
// false and differs from true, so it returns; on an active client both are true and the role
// changes. Unlike SetActive, it queues no "CMD Active" line.
void CriClient::SetPassive(bool passive)
{
    if (m_Session.IsActive() != passive) {
        return;
    }
    Log::addInfo(passive ? "CRI-Server: Switching to passive mode" : "CRI-Server: Switching to active mode");
    m_Session.SetActive(!passive);
}

// Only passes the wish on; the role stays as it is until SetActive or SetPassive is called.
// Without a callback the request has no effect.
void CriClient::RequestActivate(bool active)
{
    if (changeActiveRequestCallback) {
        changeActiveRequestCallback(this, active);
    }
}

void CriClient::PublishActiveState() { SendToClient(IsActive() ? "CMD Active true" : "CMD Active false"); }

// --- Operator messages ----------------------------------------------------------------------

void CriClient::OnServerMessage(std::string const& text)
{
    // The running check is made under the lock, and a message for a stopped connection is dropped.
    std::lock_guard<std::mutex> lock(m_ServerMessageLock);
    if (!m_Connection.IsRunning()) {
        return;
    }
    m_ServerMessages.push_back(text);
    // Bounds the list when messages come faster than they are sent; the oldest go first.
    while (m_ServerMessages.size() > MAX_SERVER_MESSAGES) {
        m_ServerMessages.pop_front();
    }
}

void CriClient::SendServerMessage()
{
    if (!m_Connection.IsRunning()) {
        return;
    }
    // Held until the list is cleared, so a message added by another thread is either sent in this
    // round or kept for the next, never cleared unsent.
    std::lock_guard<std::mutex> lock(m_ServerMessageLock);
    for (std::string const& text : m_ServerMessages) {
        SendToClient("MESSAGE " + text);
    }
    m_ServerMessages.clear();
}

// The text takes the same path as other operator messages: "Axis error" with serious false is
// stored as "ErrorMsg Axis error" and goes out as "MESSAGE ErrorMsg Axis error".
void CriClient::ShowErrorDialog(std::string const& text, bool serious)
{
    OnServerMessage((serious ? "Serious Failure " : "ErrorMsg ") + text);
}

// Warns at most once per connection, on the first publish after the delay has passed. A client
// that asked for the project file or the axes by then is never warned.
void CriClient::CheckLegacyClient()
{
    if (m_LegacyWarningSent || m_ModernClientSeen.load()) {
        return;
    }
    if (Now() <= m_CreatedAt + m_Settings.legacyCheckDelay) {
        return;
    }
    m_LegacyWarningSent = true;
    Log::addWarn(
        "CRI client appears to be legacy Ovix/Wexplan or a custom application. Sending compatibility warning.");
    char version[16];
    std::snprintf(version, sizeof(version), "%d", MIN_CLIENT_VERSION);
    OnServerMessage(std::string("Serious Failure ") +
                    "You seem to be using a legacy client. Please update Ovix/Wexplan on your PC to V" + version +
                    "! Ignore this if you are using a custom CRI application.");
}

// --- Publishing -----------------------------------------------------------------------------

void CriClient::SetCurrentPos(DataTypes::RobotState const& state) { m_Publisher.SetState(state, 0); }

void CriClient::SetCurrentPos(DataTypes::RobotState const& state, std::uint64_t generation)
{
    m_Publisher.SetState(state, generation);
}

// Hands state and status over in one call under one generation number, so the publisher receives
// them as a pair.
void CriClient::SetCurrentPos(DataTypes::RobotState const& state, RobotStatus const& status,
                              std::uint64_t generation)
{
    m_Publisher.SetState(state, status, generation);
}

void CriClient::PublishData() { PublishData(nullptr); }

void CriClient::PublishData(Cri::StatusShare* share, Cri::PassTexts* texts)
{
    if (!m_Connection.IsRunning()) {
        return;
    }
    try {
        // The flag is set before the greeting is built, so concurrent or later passes do not send
        // it again. If the greeting throws, it is not repeated; the handler below ends the
        // connection.
        if (!m_ConfigurationSent.exchange(true)) {
            Cri::RequestContext context = Context();
            Cri::ConfigurationGreeting::Publish(context);
        }
        CheckLegacyClient();
        // Comes after the greeting, so the client knows version and configuration before its first
        // status.
        m_Publisher.Publish(*this, share, texts);
    } catch (std::exception const& e) {
        // An exception ends this connection only and does not reach the caller, which can carry on
        // with its pass.
        Log::instance().addInternal(Logging::ERROR, "CRI-Server write error: %s", std::string(e.what()));
        m_Session.EndWatchdog();
        Fail();
    }
}

void CriClient::SendRunState() { m_Publisher.SendRunState(*this); }

void CriClient::Send(std::string text) { SendToClient(std::move(text)); }

void CriClient::SendStatus(std::string_view line, bool deferred)
{
    if (deferred) {
        m_Connection.Queue().PushCopyDeferred(-1, line);
    } else {
        m_Connection.Queue().PushCopy(-1, line);
    }
}

// Drains the queue until FetchEntry finds nothing more. On a stopped connection it returns before
// fetching, so the entries stay in the queue.
void CriClient::PublishLogMessage(Cri::CriLogQueue& queue)
{
    if (!m_Connection.IsRunning()) {
        return;
    }
    Log& log = Log::instance();
    std::chrono::steady_clock::time_point time;
    Logging::LogLevel level{};
    std::string text;
    while (queue.FetchEntry(time, level, text)) {
        bool changed = false;
        // CRISTART and CRIEND are reserved in the protocol, so a log text must not carry them to
        // the client. "got CRIEND" becomes "got criend", and the note added below tells the reader
        // that the text was altered.
        if (text.find("CRISTART") != std::string::npos) {
            text = StringUtils::Replace(text, "CRISTART", "cristart");
            changed = true;
        }
        if (text.find("CRIEND") != std::string::npos) {
            text = StringUtils::Replace(text, "CRIEND", "criend");
            changed = true;
        }
        // Milliseconds since the log started, not a time of day: an entry made 1.5 s after the
        // start shows 1500.
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(time - log.startTime).count();
        std::string line = "LOGMSG ";
        line.append(Logging::LogLevelToString(level)).append(" ").append(std::to_string(ms)).append(" ").append(text);
        if (changed) {
            line.append(" (CRI logger: reserved token were changed)");
        }
        // Cut last, when prefix and note are in place, so the limit holds for the whole line. A
        // line of 1100 bytes loses its final 77, which takes the note first.
        if (line.size() > LOG_LINE_MAX) {
            line.resize(LOG_LINE_MAX);
        }
        SendToClient(std::move(line));
    }
}

// True means the frame was queued for this client. It is false outside CAN bridge mode or once the
// connection has stopped.
bool CriClient::CANReceiveCallback(Hardware::CanMessage const& message)
{
    if (!m_RobotMaster || m_RobotMaster->Live()->operationMode != OperationMode::CanBridge ||
        !m_Connection.IsRunning()) {
        return false;
    }
    SendToClient(Cri::CanBridgeGroup::FrameLine(message, Now() - m_CreatedAt));
    return true;
}

// The lines stay the caller's, which can pass the same list to several clients.
void CriClient::QueueLines(std::vector<std::string> const& lines)
{
    if (!m_Connection.IsRunning()) {
        return;
    }
    for (std::string const& line : lines) {
        m_Connection.Queue().PushCopyDeferred(-1, line);
    }
}

void CriClient::SendVariable(std::shared_ptr<Programs::MemoryPosition const> const& variable)
{
    if (!m_Connection.IsRunning() || !variable) {
        return;
    }
    std::string line = Cri::PeriodicMessages::VariableInfo(*variable);
    // An empty result means there is no line to send for this variable.
    if (!line.empty()) {
        SendToClient(std::move(line));
    }
}

void CriClient::SendUserFrames()
{
    Cri::RequestContext context = Context();
    context.SendUserFrames();
}

// --- Pending request --------------------------------------------------------------------------

// --- Interpreter ---------------------------------------------------------------------------------

void CriClient::ParseMessage(std::string_view message)
{
    // m_Request is reused and overwritten by the next message, so a handler that needs part of it
    // later must keep a copy.
    m_Request.Split(message);
    Cri::RequestContext context = Context();
    Cri::MessageInterpreter::Interpret(context, m_Request);
}

void CriClient::SaveProjectConfig()
{
    if (auto shell = Shell()) {
        shell->QueueProjectSave();
    }
}

int CriClient::ServerPort() const { return manager != nullptr ? manager->Port() : 0; }

// The returned function may outlive this client, so it keeps the address only as a key for the
// server to look up. The shared pointer from that lookup keeps the client alive while the text is
// queued. The server pointer is used directly, so the function must not be called after the server
// is gone; without a manager it returns false.
std::function<bool(std::string)> CriClient::LaterSender()
{
    CriServer* const owner = manager;
    CriClient const* const self = this;
    return [owner, self](std::string text) {
        std::shared_ptr<CriClient> const client = owner != nullptr ? owner->GetValidServer(self) : nullptr;
        if (!client) {
            return false;
        }
        client->SendToClient(std::move(text));
        return true;
    };
}

// Reached from a request handler while a message is still being interpreted, so it requests the
// stop instead of calling Stop() as StopServer does.
void CriClient::Quit()
{
    Log::addInfo("CRI-Server: Client requested disconnect");
    m_Connection.RequestStop();
}

} // namespace Corvane::Cri
