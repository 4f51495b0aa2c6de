/*
 * Runs one client connection on two threads: the reader cuts the socket's bytes into messages and
 * has each interpreted, the writer numbers, frames and sends what was queued. Replies, status and
 * log lines all pass through m_Queue, and the write loop alone sends on the socket, which keeps
 * frames whole. A connection ends through flags and a socket shutdown that wakes the reader; the
 * reader then tears everything down and tells the owner. StartServer has to come first, as
 * PublishData does nothing while m_Running is false.
 */
#include "cri/CRIServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

#include "apps/AppManager.h"
#include "camera/CameraManager.h"
#include "cri/CanBridgeGroup.h"
#include "cri/ConfigurationGreeting.h"
#include "cri/Frame.h"
#include "cri/FrameReader.h"
#include "cri/CRIServerManager.h"
#include "cri/MessageInterpreter.h"
#include "cri/ReadDeadlines.h"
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
#include "robotmaster/StateSingleton.h"
#include "robotmaster/UserFramesSingleton.h"

namespace Corvane {

namespace {

constexpr std::size_t READ_CHUNK = 4096;
constexpr std::size_t LOG_LINE_MAX = 1023;

std::string SystemError(int error) { return std::strerror(error); }

// Joins a thread unless it is the calling one (a connection released on
// its own thread).
void JoinUnlessSelf(std::thread& thread)
{
    if (!thread.joinable()) {
        return;
    }
    // A thread that joins itself gets a std::system_error, and destroying a std::thread that is
    // still joinable ends the program. Detaching avoids both.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

} // namespace

CRIServer::CRIServer(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell, int socket)
    : CRIServer(std::move(robotMaster), std::move(shell), socket, Settings{})
{
}

// m_Session and m_Queue read m_Settings, as the parameter has been moved from by then, and
// m_Publisher reads m_RobotMaster and m_Shell. In the class those three must therefore stay
// declared ahead of their users.
CRIServer::CRIServer(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell, int socket,
                     Settings settings)
    : m_Settings(std::move(settings)), m_Session(m_Settings.jogWatchdog, m_Settings.clock), m_SocketFd(socket),
      m_RobotMaster(std::move(robotMaster)),
      m_Shell(std::move(shell)), m_Queue(m_Settings.queueLimits), m_Publisher(m_RobotMaster, m_Shell)
{
    m_CreatedAt = Now();
    if (m_RobotMaster) {
        m_Kinematic = m_RobotMaster->CloneKinematic();
    }
    if (m_Kinematic) {
        m_Kinematic->skipLimitChecks = true;
        m_Kinematic->logLimitViolation = false;
    } else {
        Log::addError("CRI-Server: Kinematic of robot master is not initialized, simulation will not be available!");
    }
}

// The shutdown wakes a reader waiting in poll, and Wake ends the writer's wait for messages. The
// descriptor is closed last, after the joins, since its number could otherwise be given to another
// file while a thread still uses it.
CRIServer::~CRIServer()
{
    m_StopRequested.store(true);
    ShutdownSocket();
    JoinUnlessSelf(m_ReaderThread);
    m_Running.store(false);
    m_WriterStop.store(true);
    m_Queue.Wake();
    JoinUnlessSelf(m_WriterThread);
    m_Downloads.Stop();
    // A connection whose threads never ran still owns its socket.
    CloseSocket();
}

// The time limits of this class read this clock, so a clock given in the settings moves them all
// together.
std::chrono::steady_clock::time_point CRIServer::Now() const
{
    return m_Settings.clock ? m_Settings.clock() : std::chrono::steady_clock::now();
}

// --- Life --------------------------------------------------------------------------

void CRIServer::StartServer()
{
    Log::addInfo("CRI-Server: starting");
    // Both flags must be set before the threads start, because the loops test them on entry and
    // would end at once.
    m_StopRequested.store(false);
    m_Running.store(true);
    // The writer first: the reader's teardown joins it, so its thread object
    // is complete before the reader runs.
    m_WriterThread = std::thread([this] { WriteLoop(); });
    m_ReaderThread = std::thread([this] { ReadLoop(); });
}

// Waits until the reader has gone through Teardown, with its pause and the closed callback. A
// caller holding a lock that this callback needs would therefore deadlock.
void CRIServer::StopServer()
{
    m_StopRequested.store(true);
    ShutdownSocket();
    JoinUnlessSelf(m_ReaderThread);
    m_WriterStop.store(true);
    m_Queue.Wake();
    JoinUnlessSelf(m_WriterThread);
}

// Joins nothing, so the writer and the publishing thread can call it on themselves. The reader,
// woken by the shutdown, does the rest in Teardown.
void CRIServer::Fail()
{
    m_Running.store(false);
    m_Session.EndWatchdog();
    ShutdownSocket();
    m_Queue.Wake();
}

void CRIServer::ShutdownSocket()
{
    // The lock keeps CloseSocket from closing the descriptor between the test and the shutdown.
    // Shutdown ends the traffic but leaves the descriptor open for the threads still using it.
    std::lock_guard<std::mutex> lock(m_SocketLock);
    if (m_SocketFd >= 0) {
        ::shutdown(m_SocketFd, SHUT_RDWR);
    }
}

void CRIServer::CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_SocketLock);
    if (m_SocketFd < 0) {
        return;
    }
    if (::close(m_SocketFd) != 0) {
        Log::instance().addInternal(Logging::ERROR, "Error while closing socket: %s", SystemError(errno));
    }
    // Set even after a failed close, so the number is never closed twice and a later
    // ShutdownSocket does nothing.
    m_SocketFd = -1;
}

// A stop flag, a failure text and a std::exception all lead to Teardown at the end, so the socket
// is closed and the owner told in each case.
void CRIServer::ReadLoop()
{
    Cri::FrameReader frames;
    m_Session.ClearRequest();
    std::string failure;
    Cri::ReadDeadlines::Limits limits;
    limits.messageTimeout = m_Settings.messageTimeout;
    limits.firstMessageTimeout = m_Settings.firstMessageTimeout;
    limits.messageDeadline = m_Settings.messageDeadline;
    limits.pollInterval = m_Settings.pollInterval;
    Cri::ReadDeadlines deadlines(limits, Now());
    char chunk[READ_CHUNK];
    try {
        while (m_Running.load() && !m_StopRequested.load() && failure.empty()) {
            // Checked on every pass and not just after a silent poll, so a client that keeps
            // sending is held to its limits too.
            auto const due = deadlines.Check(Now());
            if (due != Cri::ReadDeadlines::Verdict::Open) {
                failure = deadlines.Reason(due);
                break;
            }
            pollfd ready{m_SocketFd, POLLIN, 0};
            auto const wait = deadlines.Wait(Now(), frames.InMessage());
            int const polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
            // A timeout and a failed poll, such as one interrupted by a signal, are handled alike:
            // if the silence check gives an empty reason, the loop goes on.
            if (polled <= 0) {
                failure = deadlines.Reason(deadlines.CheckSilence(Now(), frames.InMessage()));
                continue;
            }
            ssize_t const received = ::recv(m_SocketFd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (received <= 0) {
                // Readiness can prove false by the time of the read. Going back to the loop head
                // keeps the limits and stop flags checked, where a blocking read would not.
                if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                std::string const reason = received == 0 ? std::string("end of stream") : SystemError(errno);
                failure = (frames.InMessage() ? "41 (read failed at body of message), "
                                              : "40 (read failed at head of message), ") +
                    reason;
                break;
            }
            deadlines.Received(Now());
            // A chunk may hold several messages or just a part of one; the frame reader keeps the
            // unfinished part for the next chunk.
            for (ssize_t i = 0; i < received; ++i) {
                switch (frames.Feed(chunk[i])) {
                case Cri::FrameReader::Result::Message:
                    deadlines.MessageComplete();
                    ParseMessage(frames.Message());
                    break;
                case Cri::FrameReader::Result::Overflow:
                    Log::addWarn("CRI-Server: Read buffer filled without CRIEND token, skipping message");
                    break;
                case Cri::FrameReader::Result::None:
                    break;
                }
                // A handled message may have ended the connection, as Quit does. The rest of the
                // chunk is then dropped, not interpreted.
                if (!m_Running.load() || m_StopRequested.load()) {
                    break;
                }
            }
            deadlines.ChunkDone(frames.InMessage());
        }
    } catch (std::exception const& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        // Must match the text put together in the loop character for character, or each ordinary
        // disconnect is logged as an error.
        m_Running.store(false);
        // A client that closes between two messages has simply left.
        bool const left = failure == "40 (read failed at head of message), end of stream";
        Log::instance().addInternal(left ? Logging::INFO : Logging::ERROR, "CRIServer read error %s", failure);
        m_Session.EndWatchdog();
    }
    Teardown();
}

void CRIServer::Teardown()
{
    // The write loop watches m_StopRequested and m_WriterStop but not m_Running. Clearing
    // m_Running thus still lets queued replies out during the pause, unless a stop was requested.
    m_Running.store(false);
    // Comes ahead of the pause, so the last jog values of a client that has gone do not stay in
    // force during it.
    ResetJogValues();
    // Replies queued by the last requests still go out meanwhile.
    std::this_thread::sleep_for(m_Settings.teardownPause);
    ShutdownSocket();
    m_WriterStop.store(true);
    m_Queue.Wake();
    JoinUnlessSelf(m_WriterThread);
    // A download sees the connection closing at its next message.
    m_Downloads.Stop();
    uploadFile.Abandon();
    CloseSocket();
    Log::addInfo("CRI-Server: connection closed");
    // Only the active connection switches the bridge off; a passive client that leaves must not
    // take it from the active one.
    if (m_RobotMaster && m_RobotMaster->IsCanBridgeOn() && IsActive()) {
        Log::addWarn("CRI-Server: CANBridge was still active, switching off");
        Cri::CanBridgeGroup::SwitchOff(*m_RobotMaster);
    }
    // Stays the last step: the owner may release this connection in the callback, so no member may
    // be used after it.
    if (connectionClosedCallback) {
        connectionClosedCallback(this);
    }
}

void CRIServer::WriteLoop()
{
    std::deque<Cri::SendQueue::Message> normal;
    std::deque<Cri::SendQueue::Message> lowPrio;
    try {
        while (!m_StopRequested.load() && !m_WriterStop.load()) {
            // False means nothing arrived within the poll interval; going round again lets the
            // stop flags be seen.
            if (!m_Queue.Take(normal, lowPrio, m_Settings.pollInterval)) {
                continue;
            }
            if (m_Queue.Overflowed()) {
                Log::addError("CRI-Server: Client does not read its messages, closing connection");
                Fail();
                break;
            }
            // Every normal message taken, then one download line, in one
            // send; the download line goes from its own string, uncopied.
            m_SendBuffer.clear();
            for (auto const& message : normal) {
                if (std::optional<int> const number = FrameNumber(message)) {
                    Cri::Frame::Append(*number, message.second, m_SendBuffer);
                }
            }
            // The normal messages were copied into m_SendBuffer and can go back now. The download
            // line is only viewed by the pieces, so it has to stay in lowPrio until SendBytes
            // returns.
            m_Queue.Recycle(normal);
            std::array<std::string_view, 4> pieces{m_SendBuffer};
            char head[Cri::Frame::HEAD_MAX];
            std::size_t lowPrioBytes = 0;
            // A download line refused for a reserved token leaves its pieces empty, yet it is
            // still removed and its size reported below. Otherwise the queue would go on counting
            // bytes that no longer wait.
            if (!lowPrio.empty()) {
                lowPrioBytes = lowPrio.front().second.size();
                if (std::optional<int> const number = FrameNumber(lowPrio.front())) {
                    pieces[1] = std::string_view(head, Cri::Frame::Head(*number, head));
                    pieces[2] = Cri::Frame::Body(lowPrio.front().second);
                    pieces[3] = Cri::Frame::TAIL;
                }
            }
            if (!m_WriterStop.load() && !SendBytes(pieces)) {
                Fail();
            }
            m_SendBuffer.clear();
            if (!lowPrio.empty()) {
                lowPrio.pop_front();
                m_Queue.LowPrioSent(lowPrioBytes);
            }
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "CRIServer write error %s", std::string(e.what()));
    }
    m_Running.store(false);
    ShutdownSocket();
}

// A negative number asks for the running counter, which goes from 999 back to 0; a request's own
// number is kept. The token test comes first, so a refused message uses up no number and leaves no
// gap.
std::optional<int> CRIServer::FrameNumber(Cri::SendQueue::Message const& message)
{
    if (Cri::Frame::HasReservedToken(message.second)) {
        Log::instance().addInternal(
            Logging::ERROR, "CRI-Server: Could not send message to CRI client, it contains a reserved token: %s",
            message.second);
        return std::nullopt;
    }
    int number = message.first;
    if (number < 0) {
        number = m_MessageCounter;
        m_MessageCounter = (m_MessageCounter + 1) % 1000;
    }
    return number;
}

// Sends the pieces in order as one stream, however many calls that takes. False means that the
// connection is broken or stalled and the caller must end it.
bool CRIServer::SendBytes(std::span<std::string_view> pieces)
{
    std::array<iovec, 4> vectors{};
    std::size_t count = 0;
    for (std::string_view const piece : pieces) {
        if (!piece.empty() && count < vectors.size()) {
            vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        }
    }
    std::size_t first = 0;
    auto lastProgress = Now();
    while (first < count) {
        msghdr header{};
        header.msg_iov = vectors.data() + first;
        header.msg_iovlen = count - first;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal that would end
        // the process. MSG_DONTWAIT keeps a full socket from blocking the thread past a stop
        // request.
        ssize_t const sent = ::sendmsg(m_SocketFd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            // Drops what went out: whole pieces, then the front of a part-sent one.
            auto done = static_cast<std::size_t>(sent);
            // With pieces of 10, 5 and 20 bytes and 12 sent, the first is dropped, 2 bytes remain
            // to be taken off, and the second shrinks to its last 3.
            while (first < count && done >= vectors[first].iov_len) {
                done -= vectors[first].iov_len;
                ++first;
            }
            if (first < count) {
                vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + done;
                vectors[first].iov_len -= done;
            }
            lastProgress = Now();
            continue;
        }
        int const error = sent < 0 ? errno : EPIPE;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            Log::instance().addInternal(
                Logging::ERROR, "CRI-Server: Could not write to stream, closing connection (%s)", SystemError(error));
            return false;
        }
        if (m_WriterStop.load() || m_StopRequested.load()) {
            return true; // closing anyway: the rest is abandoned
        }
        // Measured from the last bytes accepted, not from the start of the send, so a slow client
        // that keeps reading is not cut off.
        if (Now() - lastProgress > m_Settings.sendStallTimeout) {
            Log::instance().addInternal(
                Logging::ERROR, "CRI-Server: Could not write to stream, closing connection (%s)", SystemError(error));
            return false;
        }
        pollfd ready{m_SocketFd, POLLOUT, 0};
        ::poll(&ready, 1, static_cast<int>(m_Settings.pollInterval.count()));
    }
    return true;
}

// --- Sending --------------------------------------------------------------------------

void CRIServer::SendToClient(std::string text) { m_Queue.Push(-1, std::move(text)); }

void CRIServer::SendToClient(int requestId, std::string text) { m_Queue.Push(requestId, std::move(text)); }

bool CRIServer::SendToClientLowPrio(int requestId, std::string text)
{
    return m_Queue.PushLowPrio(requestId, std::move(text)) == Cri::SendQueue::PushResult::Queued;
}

void CRIServer::SendCmdAck(int requestId) { SendToClient(Cri::RequestContext::CmdAck(requestId)); }

void CRIServer::SendCmdError(int requestId, std::string_view text)
{
    SendToClient(Cri::RequestContext::CmdError(requestId, text));
}

// The context refers to this connection and must not outlive it, which is why ParseMessage and
// PublishData each build a fresh one. It needs a robot master that is not null.
Cri::RequestContext CRIServer::Context()
{
    Cri::RequestContext context(m_Session, *m_RobotMaster, m_Shell, *this, this);
    if (manager != nullptr) {
        context.flushEvents = [this] { manager->FlushEvents(); };
    }
    return context;
}

// --- Jog values and watchdog -------------------------------------------------------------

void CRIServer::GetJogValues(std::array<float, JOG_VALUES>& out)
{
    // The watchdog is checked by this very call, so an expired client is noticed when the jog
    // values are fetched. Fail does not wait for the threads, so the caller is not held up.
    if (m_Session.GetJogValues(out) == Cri::CriSession::Watchdog::Expired) {
        Log::addInfo("CRI-Server: client does not send anymore (watchdog), closing connection");
        Fail();
    }
}

// --- Role ----------------------------------------------------------------------------------

void CRIServer::SetActive(bool active)
{
    if (m_Session.SetActive(active)) {
        PublishActiveState();
    }
}

void CRIServer::SetPassive(bool passive)
{
    // True when the wanted role is already held: with passive true and IsActive() false, the
    // values differ and nothing is left to do. Unlike SetActive, this path sends the client no
    // "CMD Active" line.
    if (m_Session.IsActive() != passive) {
        return;
    }
    Log::addInfo(passive ? "CRI-Server: Switching to passive mode" : "CRI-Server: Switching to active mode");
    m_Session.SetActive(!passive);
}

// Changes no role itself but passes the wish to the owner; without a callback it is dropped.
void CRIServer::RequestActivate(bool active)
{
    if (changeActiveRequestCallback) {
        changeActiveRequestCallback(this, active);
    }
}

void CRIServer::PublishActiveState() { SendToClient(IsActive() ? "CMD Active true" : "CMD Active false"); }

// --- Operator messages ----------------------------------------------------------------------

void CRIServer::OnServerMessage(std::string const& text)
{
    std::lock_guard<std::mutex> lock(m_ServerMessageLock);
    if (!m_Running.load()) {
        return;
    }
    m_ServerMessages.push_back(text);
    // The oldest messages go first when the client's messages are not collected in time, so the
    // list stays bounded and the newest survive.
    while (m_ServerMessages.size() > MAX_SERVER_MESSAGES) {
        m_ServerMessages.pop_front();
    }
}

void CRIServer::SendServerMessage()
{
    if (!m_Running.load()) {
        return;
    }
    // Held until after the clear, or a message added during the loop would be removed unsent.
    std::lock_guard<std::mutex> lock(m_ServerMessageLock);
    for (std::string const& text : m_ServerMessages) {
        SendToClient("MESSAGE " + text);
    }
    m_ServerMessages.clear();
}

void CRIServer::ShowErrorDialog(std::string const& text, bool serious)
{
    // Goes the way of the operator messages: a serious text "x" reaches the client as "MESSAGE
    // Serious Failure x" with the next SendServerMessage.
    OnServerMessage((serious ? "Serious Failure " : "ErrorMsg ") + text);
}

void CRIServer::CheckLegacyClient()
{
    // The warning is given at most once per connection, and not at all if a modern client has
    // shown itself before the delay is over.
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

void CRIServer::SetCurrentPos(DataTypes::RobotState const& state) { m_Publisher.SetState(state, 0); }

void CRIServer::SetCurrentPos(DataTypes::RobotState const& state, std::uint64_t generation)
{
    m_Publisher.SetState(state, generation);
}

void CRIServer::PublishData() { PublishData(nullptr); }

void CRIServer::PublishData(Cri::StatusShare* share, Cri::PassTexts* texts)
{
    if (!m_Running.load()) {
        return;
    }
    try {
        // The exchange lets exactly one call send the greeting, even if two arrive together, and
        // puts it ahead of the first status published here.
        if (!m_ConfigurationSent.exchange(true)) {
            Cri::RequestContext context = Context();
            Cri::ConfigurationGreeting::Publish(context);
        }
        CheckLegacyClient();
        m_Publisher.Publish(*this, share, texts);
    } catch (std::exception const& e) {
        // An error while publishing closes this connection alone; it does not reach the caller,
        // who may have other clients to serve.
        Log::instance().addInternal(Logging::ERROR, "CRI-Server write error: %s", std::string(e.what()));
        m_Session.EndWatchdog();
        Fail();
    }
}

void CRIServer::SendRunState() { m_Publisher.SendRunState(*this); }

void CRIServer::Send(std::string text) { SendToClient(std::move(text)); }

void CRIServer::SendStatus(std::string_view line, bool deferred)
{
    if (deferred) {
        m_Queue.PushCopyDeferred(-1, line);
    } else {
        m_Queue.PushCopy(-1, line);
    }
}

void CRIServer::PublishLogMessage()
{
    if (!m_Running.load()) {
        return;
    }
    Log& log = Log::instance();
    std::chrono::steady_clock::time_point time;
    Logging::LogLevel level{};
    std::string text;
    while (log.criWriter->FetchEntry(time, level, text)) {
        bool changed = false;
        // FrameNumber would refuse a line with a token, and its error quotes that line, so the
        // token could come back here as a new log entry. Lower case keeps the text readable and
        // breaks that circle.
        if (text.find("CRISTART") != std::string::npos) {
            text = StringUtils::Replace(text, "CRISTART", "cristart");
            changed = true;
        }
        if (text.find("CRIEND") != std::string::npos) {
            text = StringUtils::Replace(text, "CRIEND", "criend");
            changed = true;
        }
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(time - log.startTime).count();
        std::string line = "LOGMSG ";
        line.append(Logging::LogLevelToString(level)).append(" ").append(std::to_string(ms)).append(" ").append(text);
        if (changed) {
            line.append(" (CRI logger: reserved token were changed)");
        }
        // The limit covers the prefix, level and time as well, and the cut comes last, so a very
        // long text also loses the note about changed tokens.
        if (line.size() > LOG_LINE_MAX) {
            line.resize(LOG_LINE_MAX);
        }
        SendToClient(std::move(line));
    }
}

// True only if the frame was queued for this client. Its time counts from the creation of this
// connection, so two clients see different times for the same frame.
bool CRIServer::CANReceiveCallback(Hardware::CanMessage const& message)
{
    if (!m_RobotMaster || !m_RobotMaster->IsCanBridgeOn() || !m_Running.load()) {
        return false;
    }
    SendToClient(Cri::CanBridgeGroup::FrameLine(message, Now() - m_CreatedAt));
    return true;
}

void CRIServer::QueueLines(std::vector<std::string> const& lines)
{
    if (!m_Running.load()) {
        return;
    }
    for (std::string const& line : lines) {
        m_Queue.PushCopyDeferred(-1, line);
    }
}

void CRIServer::SendVariable(std::shared_ptr<Programs::MemoryPosition const> const& variable)
{
    if (!m_Running.load() || !variable) {
        return;
    }
    std::string line = Cri::PeriodicMessages::VariableInfo(*variable);
    if (!line.empty()) {
        SendToClient(std::move(line));
    }
}

void CRIServer::SendUserFrames()
{
    UserFramesSingleton const& frames = UserFramesSingleton::Instance();
    std::map<std::string, DataTypes::UserFrame> const stored = frames.CloneFrames();
    SendToClient(Cri::PeriodicMessages::UserFrames(frames.GetActiveFrame(), stored));
}

// --- Pending request --------------------------------------------------------------------------

// --- Interpreter ---------------------------------------------------------------------------------

void CRIServer::ParseMessage(std::string_view message)
{
    // One request object serves all messages in turn, so a handler that needs its content after
    // returning has to copy it.
    m_Request.Split(message);
    Cri::RequestContext context = Context();
    Cri::MessageInterpreter::Interpret(context, m_Request);
}

void CRIServer::SaveProjectConfig()
{
    // The shell is held weakly; once it has gone, the request to save is dropped silently.
    if (auto shell = Shell()) {
        shell->QueueProjectSave();
    }
}

int CRIServer::ServerPort() const { return manager != nullptr ? manager->Port() : 0; }

// The raw pointer to this connection serves merely as a key for the manager's lookup and is never
// dereferenced. The shared pointer found keeps the client alive while the text is queued. The
// manager itself must outlive the sender. True means queued, not received.
std::function<bool(std::string)> CRIServer::LaterSender()
{
    CRIServerManager* const owner = manager;
    CRIServer const* const self = this;
    return [owner, self](std::string text) {
        std::shared_ptr<CRIServer> const client = owner != nullptr ? owner->GetValidServer(self) : nullptr;
        if (!client) {
            return false;
        }
        client->SendToClient(std::move(text));
        return true;
    };
}

// Only sets the flags, as it may run inside the read loop, which leaves after the current message
// and logs no read error. The stop flag ends the writer too, so replies still queued may not go
// out.
void CRIServer::Quit()
{
    Log::addInfo("CRI-Server: Client requested disconnect");
    m_Running.store(false);
    m_StopRequested.store(true);
}

} // namespace Corvane
