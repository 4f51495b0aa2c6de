/*
 * Accepts CRI clients on one TCP port and passes the controller's states, events and messages on
 * to them. A listener thread owns the listening socket: it accepts, evicts silent connections,
 * removes closed ones and sends the queued server messages, one round per wake-up of its event
 * descriptor. Other threads hand it work by filling a queue under that queue's lock and then
 * waking it. Fan-out calls run on the caller's thread over a snapshot of the client list, so the
 * list's lock is not held while a client is served. Init supplies the port and the shell and has
 * to come before Start.
 */
#include "cri/CriServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "apps/AppManager.h"
#include "cri/AppMessages.h"
#include "cri/ConfigReplies.h"
#include "foundation/Log.h"
#include "programs/ProgramMemory.h"
#include "robotmaster/RobotOperations.h"
#include "robotmaster/UserFrameStore.h"

namespace Corvane::Cri {

namespace {

std::string SystemErrorText(int error) { return std::strerror(error); }

// One attempt on one port; the socket, or -1 and the failure text.
int OpenListeningSocket(std::string const& host, int port, int backlog, std::string& failure, int& boundPort)
{
    // The failure text is set on each path that returns -1, and a socket already opened is closed
    // there, so a caller can simply try the next port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        failure = "no IPv4 address: \"" + host + "\"";
        return -1;
    }
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failure = "failed to open socket: " + SystemErrorText(errno);
        return -1;
    }
    int const yes = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        failure = "failed to bind socket: " + SystemErrorText(errno);
        ::close(fd);
        return -1;
    }
    if (::listen(fd, backlog) != 0) {
        failure = "failed to set socket to listen mode: " + SystemErrorText(errno);
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof(address);
    // Port 0 lets the kernel choose a port, so the real one is read back from the socket. If that
    // query fails, the requested number is reported.
    boundPort = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : port;
    return fd;
}

bool SetTimeout(int fd, int option)
{
    // One second for a blocking receive or send, chosen by the option: a call on a silent or stuck
    // peer returns after that time instead of blocking its thread for good.
    timeval timeout{};
    timeout.tv_sec = 1;
    return ::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout)) == 0;
}

} // namespace

CriServer::CriServer() : CriServer(Settings{}) {}

CriServer::Settings CriServer::WithUserFrames(Settings settings)
{
    // Filled in before the settings are stored, so the constructor and destructor can use the
    // store without a null check. StartClient copies these settings for each connection, which
    // makes all of them share this one store.
    if (!settings.connection.userFrames) {
        settings.connection.userFrames = std::make_shared<UserFrameStore>();
    }
    return settings;
}

CriServer::CriServer(Settings settings)
    : m_Settings(WithUserFrames(std::move(settings))),
      m_LogQueue(m_Settings.logQueue ? m_Settings.logQueue : std::make_shared<CriLogQueue>()),
      m_OwnLogQueue(!m_Settings.logQueue), m_WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_Feed([this](std::vector<std::string> const& lines) { SendFeedLines(lines); })
{
    // Checked before the feed starts and before any callback or sink is registered, so a throw
    // here leaves nothing behind that points to this object.
    if (m_WakeFd < 0) {
        throw std::runtime_error("CRIServerManager: no event descriptor: " + SystemErrorText(errno));
    }
    // No client yet.
    m_Feed.SetWanted(false);
    m_Feed.Start();
    m_Settings.connection.userFrames->SetFramesChangedCallback([this] { OnUserFramesChanged(); });
    // Only a queue created here is registered as a log sink; one passed in through the settings is
    // left to whoever supplied it.
    if (m_OwnLogQueue) {
        Log::AddSink(m_LogQueue);
    }
}

CriServer::~CriServer()
{
    // The store may come from the settings and outlive this object, and its callback captures
    // this, so it is detached before anything is torn down.
    m_Settings.connection.userFrames->SetFramesChangedCallback({});
    if (m_OwnLogQueue) {
        Log::RemoveSink(m_LogQueue);
    }
    Shutdown();
    ::close(m_WakeFd);
}

void CriServer::Shutdown()
{
    // The feed stops first because its callback fans lines out to the clients, and the listener
    // next because it is what adds clients. Only then is the list final and can be emptied.
    m_Feed.Stop();
    if (m_ListenerRunning.load()) {
        Stop();
    }
    // A listener that ended by itself has already cleared its running flag, so Stop was skipped
    // and the thread still needs joining. The id check keeps the listener thread from joining
    // itself.
    if (m_ListenerThread.joinable() && m_ListenerThread.get_id() != std::this_thread::get_id()) {
        m_ListenerThread.join();
    }
    std::vector<std::shared_ptr<CriClient>> clients;
    {
        // The list is swapped out so that the clients are stopped without the lock. A closing
        // connection's callback takes the same lock, and stopping it with the lock held could
        // deadlock.
        std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
        clients.swap(m_Clients);
    }
    // A reader that ends meanwhile still reports to this manager.
    for (auto const& client : clients) {
        client->StopServer();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
        // The callbacks of the clients just stopped may have queued raw pointers. They are dropped
        // here, before the local list releases the clients they point to.
        m_ClosedConnections.clear();
    }
}

void CriServer::WakeListener()
{
    std::uint64_t const one = 1;
    // Non-blocking: a counter that cannot take more already wakes.
    (void)!::write(m_WakeFd, &one, sizeof(one));
}

void CriServer::TakeWakeUps()
{
    // One read resets the counter to zero, so several wake-ups merge into one round: three writes
    // read back as 3 and leave nothing pending. With nothing pending the non-blocking read returns
    // at once.
    std::uint64_t count = 0;
    (void)!::read(m_WakeFd, &count, sizeof(count));
}

std::chrono::steady_clock::time_point CriServer::Now() const
{
    return m_Settings.clock ? m_Settings.clock() : std::chrono::steady_clock::now();
}

void CriServer::Init(std::shared_ptr<RobotOperations> robotMaster, std::weak_ptr<Cri::ControllerShell> shell,
                            int port, bool autodetectPort)
{
    m_RobotMaster = std::move(robotMaster);
    m_Port.store(port);
    m_AutodetectPort = autodetectPort;
    m_Shell = std::move(shell);
}

void CriServer::Start()
{
    if (m_ListenerRunning.load()) {
        Log::addError("CRIServerManager: Can not start, already running");
        return;
    }
    // A listener that ended by itself leaves a finished but joinable thread, and assigning a new
    // thread over a joinable one would terminate the process.
    if (m_ListenerThread.joinable()) {
        m_ListenerThread.join();
    }
    Log::addInfo("CRIServerManager: Starting");
    // Set before the thread exists, because the listener's loops test it at once and would end if
    // they still saw false.
    m_ListenerRunning.store(true);
    m_ListenerThread = std::thread([this] { Listener(); });
}

void CriServer::Stop()
{
    if (!m_ListenerRunning.load()) {
        Log::addError("CRIServerManager: Can not stop, not running");
        return;
    }
    Log::addInfo("CRIServerManager: Stopping");
    // The flag goes down before the wake-up. In the other order the listener could consume the
    // wake-up, still see true and go back into a poll without a timeout.
    m_ListenerRunning.store(false);
    WakeListener();
    if (m_ListenerThread.joinable() && m_ListenerThread.get_id() != std::this_thread::get_id()) {
        m_ListenerThread.join();
    }
}

int CriServer::StartListenerSocket()
{
    // With autodetection the ports are tried upwards: a first port of 5000 and three tries give
    // 5000, 5001 and 5002. The bound port replaces the configured one, so a later Start without a
    // new Init begins its search there. If every try fails, the exception carries the text of the
    // last one.
    int const first = m_Port.load();
    int const tries = m_AutodetectPort ? m_Settings.portTries : 1;
    if (m_AutodetectPort) {
        Log::instance().addInternal(Logging::INFO, "CRIServerManager: Autodetecting port, starting at %d, max %d tries",
                                    first, tries);
    }
    std::string failure;
    for (int attempt = 0; attempt < tries; ++attempt) {
        int bound = first + attempt;
        int const fd = OpenListeningSocket(m_Address, first + attempt, m_Settings.listenBacklog, failure, bound);
        if (fd >= 0) {
            m_Port.store(bound);
            return fd;
        }
    }
    throw std::runtime_error(failure);
}

int CriServer::OpenListener()
{
    // Retries until a port is bound or the listener is stopped, doubling the pause up to the
    // longest one: 100 ms with a limit of 1000 ms gives 100, 200, 400, 800, 1000 and then 1000
    // each time. The failure is logged and reported to the shell on the first attempt only. A
    // result of -1 means there is no socket and the listener has to end.
    std::chrono::milliseconds pause = m_Settings.bindRetryFirst;
    bool reported = false;
    while (m_ListenerRunning.load()) {
        try {
            int const listening = StartListenerSocket();
            if (reported) {
                Log::instance().addInternal(Logging::INFO, "CRIServerManager: port %d free again, listening",
                                            m_Port.load());
            }
            return listening;
        } catch (std::exception const& e) {
            if (!reported) {
                reported = true;
                Log::instance().addInternal(Logging::FATAL, "CRIServerManager: Could not create listener socket: %s",
                                            std::string(e.what()));
                if (auto shell = m_Shell.lock()) {
                    shell->EnterSeriousFailure("Creating CRI socket failed");
                }
                // A controller that is to stop when unused does not wait for the port: it asks the
                // shell to exit with -1 and gives up after this first failure.
                if (m_StopWhenUnused.load()) {
                    if (auto shell = m_Shell.lock()) {
                        shell->Exit(-1);
                    }
                    return -1;
                }
                // Said once; the attempts go on without a line each.
                Log::instance().addInternal(Logging::ERROR,
                                            "CRIServerManager: Cannot listen on port %d: start with --port <port> for "
                                            "another port or --autodetectport for the next free one; trying again "
                                            "in the background",
                                            m_Port.load());
            }
        }
        PauseWhileRunning(pause);
        pause = std::min(pause * 2, m_Settings.bindRetryLongest);
    }
    return -1;
}

void CriServer::PauseWhileRunning(std::chrono::milliseconds duration)
{
    // Uses the real steady clock and not Now(), since poll sleeps in real time whatever clock the
    // settings supply.
    auto const until = std::chrono::steady_clock::now() + duration;
    while (m_ListenerRunning.load()) {
        // Rounded up, so a rest of 0.4 ms becomes a poll of 1 ms. Rounded down it would be 0,
        // which ends the pause too early.
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return;
        }
        pollfd wake{m_WakeFd, POLLIN, 0};
        // A wake-up does not end the pause unless the listener is being stopped; it is consumed so
        // that the next poll sleeps again. After a pause in AcceptClient no work is lost, because
        // the listener's round goes on to look at its queues.
        if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) {
            TakeWakeUps();
        }
    }
}

void CriServer::AcceptClient(int listening)
{
    int const client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        int const error = errno;
        // A client that gave up before it was taken is no failure of ours.
        if (error == EINTR || error == EAGAIN || error == ECONNABORTED) {
            return;
        }
        // Out of descriptors or memory the connection stays waiting: the
        // listener pauses, longer each time, instead of trying again at once.
        if (m_AcceptFailures++ == 0) {
            Log::instance().addInternal(Logging::ERROR, "CRIServerManager: Error on accept: %s; pausing accepts",
                                        SystemErrorText(error));
            m_AcceptPause = m_Settings.acceptRetryFirst;
        } else {
            m_AcceptPause = std::min(m_AcceptPause * 2, m_Settings.acceptRetryLongest);
        }
        PauseWhileRunning(m_AcceptPause);
        return;
    }
    if (m_AcceptFailures > 0) {
        Log::instance().addInternal(Logging::INFO, "CRIServerManager: Accepting again after %ld failed accepts",
                                    m_AcceptFailures);
        m_AcceptFailures = 0;
    }
    // A timeout that cannot be set is logged and the connection is used all the same.
    if (!SetTimeout(client, SO_RCVTIMEO)) {
        Log::addError("CRIServerManager: setsockopt failed (1)");
    }
    if (!SetTimeout(client, SO_SNDTIMEO)) {
        Log::addError("CRIServerManager: setsockopt failed (2)");
    }
    // Replies go out at once, not after the client's delayed
    // acknowledgement of the previous ones.
    int const noDelay = 1;
    (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    Log::addInfo("CRIServerManager: Client accepted");
    m_ClientAccepted = true;
    StartClient(client);
    if (m_OnClientAccepted) {
        m_OnClientAccepted();
    }
}

void CriServer::Listener()
{
    pthread_setname_np(pthread_self(), "cri-listen");
    // The times and flags are reset for each run, so after a restart the unused period counts from
    // the new start and not from clients of an earlier run.
    m_ListenerStart = Now();
    m_LastRemoval = m_ListenerStart;
    m_ClientAccepted = false;
    m_AcceptFailures = 0;
    int const listening = OpenListener();
    if (listening < 0) {
        // Cleared here too, so that a later Start is not refused as already running.
        m_ListenerRunning.store(false);
        return;
    }
    m_Listening.store(true);
    Log::instance().addInternal(Logging::INFO, "CRIServerManager: port %d, max %d clients", m_Port.load(),
                                m_Settings.maxClients);
    while (m_ListenerRunning.load()) {
        std::size_t listed = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
            listed = m_Clients.size();
        }
        // A full list leaves new clients waiting until a connection ends
        // (which wakes the listener), unless a connection has sent nothing
        // yet: a new client then takes the place of the oldest of those, so
        // silent peers cannot keep the slots from a client that speaks.
        bool const room = listed < static_cast<std::size_t>(m_Settings.maxClients);
        bool const evictable = !room && OldestSilentConnection() != nullptr;
        // poll ignores a negative descriptor. With no room and nobody to evict, the listening
        // socket is left out this way; otherwise a client waiting in the backlog would make every
        // poll return at once and the loop would spin.
        pollfd ready[2] = {{m_WakeFd, POLLIN, 0}, {room || evictable ? listening : -1, POLLIN, 0}};
        // Without the stop-when-unused mode the listener sleeps until it is woken. With it the
        // poll has to time out now and then, since no event announces that the unused period has
        // passed.
        int const timeout = m_StopWhenUnused.load() ? static_cast<int>(m_Settings.unusedCheck.count()) : -1;
        int const polled = ::poll(ready, 2, timeout);
        if (polled < 0 && errno != EINTR) {
            Log::instance().addInternal(Logging::ERROR, "CRIServerManager: poll error: %s", SystemErrorText(errno));
        } else if (polled > 0) {
            // The wake-ups are taken before the queues are looked at. Work queued after this read
            // raises a new wake-up and so gets another round; reading after the queues could
            // swallow it.
            if ((ready[0].revents & POLLIN) != 0) {
                TakeWakeUps();
            }
            if ((ready[1].revents & POLLIN) != 0) {
                if (room) {
                    AcceptClient(listening);
                } else {
                    EvictSilentConnection();
                }
            }
        }
        // These run after every poll, whether it ended by an event, a timeout or a signal, and
        // each returns early when it has nothing to do. Removal comes first, so the unused check
        // and the messages see the list without the closed connections.
        RemoveClosedConnections();
        ShutDownWhenUnused();
        SendServerMessages();
    }
    ::close(listening);
    m_Listening.store(false);
    m_ListenerRunning.store(false);
    Log::addInfo("CRIServerManager: Stopped");
}

std::shared_ptr<CriClient> CriServer::OldestSilentConnection() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
    // While a connection closes, its slot is about to free: none is closed
    // for the waiting client meanwhile.
    if (std::any_of(m_Clients.begin(), m_Clients.end(), [](auto const& client) { return !client->IsRunning(); })) {
        return nullptr;
    }
    // In the order they were accepted.
    for (auto const& client : m_Clients) {
        if (!client->HasSpoken()) {
            return client;
        }
    }
    return nullptr;
}

void CriServer::EvictSilentConnection()
{
    // The new client stays waiting until the closed connection is removed,
    // which wakes the listener with room for it.
    if (std::shared_ptr<CriClient> const silent = OldestSilentConnection()) {
        Log::addInfo("CRIServerManager: All connections in use, closing the oldest that has sent nothing");
        silent->Drop();
    }
}

void CriServer::RemoveClosedConnections()
{
    for (;;) {
        // Takes one entry at a time and releases the lock before handling it, because
        // OnConnectionClosed joins the connection's threads.
        CriClient* closed = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
            if (m_ClosedConnections.empty()) {
                return;
            }
            closed = m_ClosedConnections.front();
            m_ClosedConnections.pop_front();
        }
        // The time first: whoever sees the connection gone from the list
        // also finds the time the unused period counts from.
        m_LastRemoval = Now();
        OnConnectionClosed(closed);
    }
}

void CriServer::ShutDownWhenUnused()
{
    if (!m_StopWhenUnused.load()) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
        if (!m_Clients.empty()) {
            return;
        }
    }
    // A period has to be exceeded, not just reached. Before the first client the time counts from
    // the listener's start, afterwards from the last removal. The logged seconds are cut to whole
    // ones, so 1500 ms reads as 1.
    auto const now = Now();
    auto const seconds = [](std::chrono::milliseconds period) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(period).count());
    };
    if (!m_ClientAccepted && now - m_ListenerStart > m_Settings.unusedAfterStart) {
        Log::instance().addInternal(Logging::INFO, "No CRI connection %d seconds after startup, shutting down",
                                    seconds(m_Settings.unusedAfterStart));
    } else if (m_ClientAccepted && now - m_LastRemoval > m_Settings.unusedAfterLast) {
        Log::instance().addInternal(Logging::INFO, "No CRI connection %d seconds after last connection, shutting down",
                                    seconds(m_Settings.unusedAfterLast));
    } else {
        return;
    }
    if (auto shell = m_Shell.lock()) {
        shell->Shutdown(Cri::ControllerShell::ShutdownCode::Software);
    }
}

void CriServer::StartClient(int socket)
{
    CriClient::Settings settings = m_Settings.connection;
    // A limit of 0 means none was set here, and the value from the connection settings stays in
    // force.
    if (std::uint64_t const limit = m_MaxUploadBytes.load(); limit > 0) {
        settings.maxUploadBytes = limit;
    }
    auto const connection = std::make_shared<CriClient>(m_RobotMaster, m_Shell, socket, std::move(settings));
    std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
    // The new client becomes active only if no other one is, so it never takes over from an active
    // client. GetActiveServer locks the same mutex again, which works because it is recursive.
    connection->SetActive(!GetActiveServer());
    m_Clients.push_back(connection);
    m_Feed.SetWanted(true);
    // Everything is wired up and the client is listed before StartServer, since its threads may
    // report a close at once. This callback only queues the pointer and wakes the listener:
    // removal joins the client's threads, which a reader could not do for itself.
    connection->connectionClosedCallback = [this](CriClient* closed) {
        {
            std::lock_guard<std::recursive_mutex> closedLock(m_ClientsLock);
            m_ClosedConnections.push_back(closed);
        }
        WakeListener();
    };
    connection->changeActiveRequestCallback = [this](CriClient* requester, bool active) {
        OnChangeActiveRequest(requester, active);
    };
    connection->manager = this;
    connection->StartServer();
    Log::instance().addInternal(Logging::INFO, "CRIServerManager: Client connected as %s",
                                connection->IsActive() ? "active" : "passive");
}

void CriServer::OnConnectionClosed(CriClient* connection)
{
    std::shared_ptr<CriClient> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
        // The pointer is only compared until it is found in the list, so a connection reported
        // twice, or already taken out by Shutdown, is ignored here.
        auto const it = std::find_if(m_Clients.begin(), m_Clients.end(),
                                     [connection](auto const& client) { return client.get() == connection; });
        if (it == m_Clients.end()) {
            return;
        }
        // This reference keeps the client alive after the erase until StopServer has returned;
        // without it the erase could destroy the client while the lock is held.
        removed = *it;
        m_Clients.erase(it);
        // Switched under the same lock as in StartClient, so a client arriving at this moment
        // cannot be left with an unwanted feed.
        if (m_Clients.empty()) {
            m_Feed.SetWanted(false);
        }
    }
    // Joined without the list's lock: fan-outs and events never wait for it.
    removed->StopServer();
    Log::addInfo("CRIServerManager: Removing closed CRIServer");
}

std::vector<std::shared_ptr<CriClient>> CriServer::GetInstances() const
{
    // The copy holds shared ownership: a client removed during a fan-out stays valid until the
    // caller drops the list. It may therefore still get a call after it has closed.
    std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
    return m_Clients;
}

std::shared_ptr<CriClient> CriServer::GetActiveServer() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
    for (auto const& client : m_Clients) {
        if (client->IsActive()) {
            return client;
        }
    }
    return nullptr;
}

std::shared_ptr<CriClient> CriServer::GetValidServer(CriClient const* connection) const
{
    // The argument is compared and never dereferenced, so a pointer to a client that is already
    // gone just yields null. The result keeps a found client alive for the caller.
    std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
    for (auto const& client : m_Clients) {
        if (client.get() == connection) {
            return client;
        }
    }
    return nullptr;
}

void CriServer::OnServerMessage(std::string const& text)
{
    {
        std::lock_guard<std::mutex> lock(m_ServerMessageLock);
        m_ServerMessages.push_back(text);
        // The oldest texts give way: with a limit of 3, a fourth message pushes out the first.
        // This bounds the queue while no listener runs to empty it.
        while (m_ServerMessages.size() > m_Settings.maxQueuedServerMessages) {
            m_ServerMessages.pop_front();
        }
    }
    WakeListener();
}

void CriServer::SendErrorMessage(std::string const& text) { OnServerMessage("ErrorMsg " + text); }

std::size_t CriServer::QueuedServerMessageCount()
{
    std::lock_guard<std::mutex> lock(m_ServerMessageLock);
    return m_ServerMessages.size();
}

void CriServer::SendServerMessages()
{
    std::deque<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(m_ServerMessageLock);
        // The whole queue is taken in one step, so posting threads do not wait for the sending and
        // the texts keep their order. Without a client the messages taken here are discarded, not
        // kept for the next one.
        messages.swap(m_ServerMessages);
    }
    if (messages.empty()) {
        return;
    }
    auto const clients = GetInstances();
    for (std::string const& text : messages) {
        for (auto const& client : clients) {
            client->OnServerMessage(text);
        }
    }
}

void CriServer::CallSetCurrentPos(DataTypes::RobotState const& state)
{
    // The number is raised once per state and not once per client: a counter at 7 becomes 8, and
    // every connection gets this state with 8. The overload with a status uses the same counter.
    ++m_StateGeneration;
    for (auto const& client : GetInstances()) {
        client->SetCurrentPos(state, m_StateGeneration);
    }
}

void CriServer::CallSetCurrentPos(DataTypes::RobotState const& state, RobotStatus const& status)
{
    ++m_StateGeneration;
    for (auto const& client : GetInstances()) {
        client->SetCurrentPos(state, status, m_StateGeneration);
    }
}

void CriServer::CallPublishData()
{
    std::vector<std::shared_ptr<CriClient>> const clients = GetInstances();
    // Advanced once before the loop, so all connections of this call work on the same pass and
    // share its texts.
    m_PassTexts.NextPass();
    for (auto const& client : clients) {
        client->PublishData(&m_StatusShare, &m_PassTexts);
    }
    // The event feed's drain wakes the writers, once every connection has
    // its lines: the main loop makes no wake-up. With no connection there
    // is nobody to wake, and an idle drain keeps its long pause.
    if (!clients.empty()) {
        m_Feed.RequestWake();
    }
}

void CriServer::CallRegisterApp(std::string const& name)
{
    Apps::AppManager* const apps = Cri::AppRegistryOf(m_Shell.lock());
    // Without an app registry there is nothing to describe the app from, and no client is told.
    // CallUnregisterApp needs only the name and does without this check.
    if (apps == nullptr) {
        return;
    }
    for (auto const& client : GetInstances()) {
        Cri::RequestContext context = client->Context();
        Cri::AppMessages::RegisterApp(context, *apps, name);
    }
}

void CriServer::CallUnregisterApp(std::string const& name)
{
    for (auto const& client : GetInstances()) {
        Cri::RequestContext context = client->Context();
        Cri::AppMessages::UnregisterApp(context, name);
    }
}

void CriServer::CallSendServerMessage()
{
    for (auto const& client : GetInstances()) {
        client->SendServerMessage();
    }
}

void CriServer::CallPublishCameraConfig(std::list<std::string> const& lines)
{
    for (auto const& client : GetInstances()) {
        Cri::RequestContext context = client->Context();
        Cri::ConfigReplies::PublishCameraConfig(context, lines);
    }
}

void CriServer::CallPublishCloudInfo()
{
    for (auto const& client : GetInstances()) {
        Cri::RequestContext context = client->Context();
        Cri::ConfigReplies::PublishCloudInfo(context);
    }
}

void CriServer::CallPublishLogMessage()
{
    // Log lines go to one client only: the first running one takes them all.
    for (auto const& client : GetInstances()) {
        // If no client is running, nothing is taken and the queue goes on collecting, holding at
        // most its newest MAX_ENTRIES entries.
        if (client->IsRunning()) {
            client->PublishLogMessage(*m_LogQueue);
            return;
        }
    }
}

void CriServer::CallResetJogValues()
{
    for (auto const& client : GetInstances()) {
        client->ResetJogValues();
    }
}

void CriServer::OnIpoResultsReceived(IpoEvent event, int command, int program,
                                            std::string_view programFile, std::string_view text)
{
    m_Feed.PostEvent(event, command, program, programFile, text);
}

void CriServer::OnVariableChanged(std::shared_ptr<Programs::MemoryPosition const> const& variable)
{
    if (variable) {
        OnVariableChanged(*variable);
    }
}

void CriServer::OnVariableChanged(Programs::MemoryPosition const& variable)
{
    // Changes of this system variable are filtered out here and never reach the event feed.
    if (variable.name == Programs::SYSTEM_VARIABLE_POSITION_NAME) {
        return;
    }
    m_Feed.PostVariable(variable);
}

void CriServer::FlushEvents() { m_Feed.DrainOnce(); }

void CriServer::SendFeedLines(std::vector<std::string> const& lines)
{
    // Both loops use the same snapshot, so exactly the clients that were given the lines are
    // woken, even if the list changes in between.
    std::vector<std::shared_ptr<CriClient>> const clients = GetInstances();
    for (auto const& client : clients) {
        client->QueueLines(lines);
    }
    // The writers start sending once every connection has the lines.
    for (auto const& client : clients) {
        client->WakeWriter();
    }
}

void CriServer::OnUserFramesChanged()
{
    // Only the active client is sent the frames; with none active the change is not sent to
    // anyone.
    if (std::shared_ptr<CriClient> const active = GetActiveServer()) {
        active->SendUserFrames();
    }
}

bool CriServer::OnCANMessageReceived(Hardware::CanMessage const& message)
{
    // The clients are asked in the order they were accepted, and the first that returns true ends
    // the search: the later ones do not see that message.
    for (auto const& client : GetInstances()) {
        if (client->CANReceiveCallback(message)) {
            return true;
        }
    }
    return false;
}

void CriServer::OnChangeActiveRequest(CriClient* requester, bool active)
{
    // Held across the whole switch, so GetActiveServer cannot observe the moment in which all
    // clients are passive.
    std::lock_guard<std::recursive_mutex> lock(m_ClientsLock);
    if (active) {
        Log::addInfo("CRIServerManager: Instance requested active mode");
        for (auto const& client : m_Clients) {
            client->SetActive(false);
        }
        requester->SetActive(true);
    } else {
        Log::addInfo("CRIServerManager: Instance requested passive mode");
        // No other client is promoted in its place. There is then no active client until one asks
        // for it or a new one connects, which StartClient makes active.
        requester->SetActive(false);
    }
}

} // namespace Corvane::Cri
