#include "modbus/ModbusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "modbus/Dispatcher.h"

namespace Corvane::Modbus {

namespace {

// The longest wait of the listener's poll.
constexpr std::chrono::milliseconds POLL_INTERVAL{1000};
// After a failed accept (no descriptor left, for one) the listen socket
// rests, first this long, doubled after each failure up to the longest.
constexpr std::chrono::milliseconds ACCEPT_PAUSE_FIRST{100};
constexpr std::chrono::milliseconds ACCEPT_PAUSE_LONGEST{2000};
// The kernel's send buffer of a client socket.
constexpr int SEND_BUFFER_BYTES = 16'384;

std::string Errno(int error) { return modbus_strerror(error); }

bool ClientGoneWhileReading(int error)
{
    switch (error) {
    case EBADF:
    case ECONNABORTED:
    case ECONNRESET:
    case EINVAL:
    case ENOTCONN:
    case ECONNREFUSED:
    case ENOTSOCK:
        return true;
    default:
        return false;
    }
}

} // namespace

ModbusServer::ModbusServer()
{
    m_WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_Capture) != 0) {
        m_Capture[0] = m_Capture[1] = -1;
    }
}

ModbusServer::~ModbusServer()
{
    {
        std::lock_guard<std::mutex> const lock(m_LifecycleLock);
        m_Running.store(false);
        Wake();
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    m_Writes.WaitIdle(); // they wake the listener through m_WakeFd
    if (m_WakeFd >= 0) {
        ::close(m_WakeFd);
    }
    for (int fd : m_Capture) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void ModbusServer::Init(std::shared_ptr<RobotOperations> robotMaster, std::function<bool()> saveProject,
                        std::function<void(bool)> shutdownSystem)
{
    Init(std::move(robotMaster), ProcessHooks{std::move(saveProject), std::move(shutdownSystem), {}});
}

void ModbusServer::Init(std::shared_ptr<RobotOperations> robotMaster, ProcessHooks hooks)
{
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    // Only between two listeners: the map's tables are the listener's.
    if (!m_ListenerAlive.load()) {
        m_Map.SetRobot(std::move(robotMaster), std::move(hooks));
    }
}

void ModbusServer::SetInterface(std::string const& address)
{
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    m_Interface = address;
}

void ModbusServer::SetTimeouts(Timeouts timeouts)
{
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    m_NextTimeouts = timeouts;
}

int ModbusServer::GetPort() const { return m_Port.load(); }

void ModbusServer::SetPort(int port)
{
    m_Port.store(port);
    Log::instance().addInternal(Logging::INFO, "Modbus: Port set to %d", port);
}

unsigned ModbusServer::GetMaxConnections() const { return m_MaxConnections.load(); }

void ModbusServer::SetMaxConnections(unsigned connections)
{
    m_MaxConnections.store(connections);
    Log::instance().addInternal(Logging::INFO, "Modbus: Max connections set to %d", static_cast<int>(connections));
}

void ModbusServer::Start()
{
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    // Never two listeners: the last one must have ended (it frees the
    // mapping and releases the variables on its way out).
    if (m_Context.load() != nullptr || m_Running.load() || m_ListenerAlive.load()) {
        return;
    }
    if (!m_Map.HasRobot()) {
        Log::addError("Modbus: Cannot start server, no robot master");
        return;
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    Log::addInfo("Modbus: Starting server");
    ClearWake();
    m_Running.store(true);
    m_RestartRequested.store(false);
    m_ListenerAlive.store(true);
    m_Thread = std::thread([this] { Listener(); });
}

void ModbusServer::Stop()
{
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    if (m_Context.load() == nullptr) {
        return;
    }
    if (m_Running.exchange(false)) {
        Log::addInfo("Modbus: Stopping server");
        Wake();
    }
}

void ModbusServer::Join()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> const lock(m_LifecycleLock);
        if (!m_Running.load()) {
            ending = std::move(m_Thread);
        }
    }
    // Outside the lock: the listener takes it once more on its way out. A
    // request served on the listener's own thread (a shutdown) leaves it to
    // end by itself.
    if (ending.joinable()) {
        if (ending.get_id() == std::this_thread::get_id()) {
            ending.detach();
        } else {
            ending.join();
        }
    }
}

void ModbusServer::Restart()
{
    bool const hasContext = m_Context.load() != nullptr;
    bool const running = m_Running.load();
    if (hasContext && running) {
        std::lock_guard<std::mutex> const lock(m_LifecycleLock);
        Log::addInfo("Modbus: Restarting server");
        m_RestartRequested.store(true);
        Wake();
    } else if (!hasContext && !running) {
        Start();
    }
}

bool ModbusServer::GetExternalJointVelocity(int axis, float& velocity) const
{
    return m_Map.GetExternalJointVelocity(axis, velocity);
}

void ModbusServer::ResetExternalJointVelocities() { m_Map.ResetExternalJointVelocities(); }

void ModbusServer::Wake()
{
    if (m_WakeFd >= 0) {
        std::uint64_t const one = 1;
        [[maybe_unused]] ssize_t const n = ::write(m_WakeFd, &one, sizeof(one));
    }
}

void ModbusServer::ClearWake()
{
    if (m_WakeFd >= 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t const n = ::read(m_WakeFd, &value, sizeof(value));
    }
}

// --- Listener -------------------------------------------------------------------------------------

void ModbusServer::Listener()
{
    Log::addInfo("Modbus: Initializing");
    if (!m_Map.Open()) {
        Log::instance().addInternal(Logging::ERROR, "Modbus: Could not allocate memory for mapping: %s", Errno(errno));
        m_Running.store(false);
        m_ListenerAlive.store(false);
        return;
    }

    while (Serve()) {}

    m_Map.Close();
    m_Running.store(false);
    m_ListenerAlive.store(false);
}

bool ModbusServer::Serve()
{
    m_RestartRequested.store(false);
    ClearWake();
    int const port = m_Port.load();
    unsigned const maxConnections = m_MaxConnections.load();
    std::string interface;
    {
        std::lock_guard<std::mutex> const lock(m_LifecycleLock);
        interface = m_Interface;
        m_Timeouts = m_NextTimeouts;
    }
    std::string const portText = std::to_string(port);
    Log::instance().addInternal(
        Logging::INFO, "Modbus: Starting server at interface %s and port %s, max %d clients, mapping version %d",
        interface.empty() ? std::string("any") : interface, portText, static_cast<int>(maxConnections),
        MAPPING_VERSION);
    if (m_Capture[0] < 0) {
        Log::addError("Modbus: Could not create the reply buffer socket");
        return false;
    }
    modbus_t* const context = modbus_new_tcp_pi(interface.empty() ? nullptr : interface.c_str(), portText.c_str());
    if (context == nullptr) {
        Log::instance().addInternal(Logging::INFO, "Modbus: Could not create context: %s", Errno(errno));
        return false;
    }
    {
        std::lock_guard<std::mutex> const lock(m_LifecycleLock);
        m_Context.store(context);
    }
    int const listenSocket = modbus_tcp_pi_listen(context, static_cast<int>(maxConnections));
    if (listenSocket < 0) {
        Log::instance().addInternal(Logging::ERROR, "Modbus: Could not create listener socket: %s", Errno(errno));
    } else {
        sockaddr_in6 bound{};
        socklen_t length = sizeof(bound);
        if (::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
            m_BoundPort.store(ntohs(bound.sin6_port)); // sin_port and sin6_port share their place
        }
        m_Listening.store(true);
        Log::addInfo("Modbus Server started");
        // libmodbus sends every reply into the client's socket or the
        // capture socket (ServeClient chooses).
        modbus_set_socket(context, m_Capture[0]);
        m_AcceptFailures = 0;
        Clock::time_point acceptAgain{};
        std::vector<pollfd> fds;
        std::vector<pollfd> roomy;
        while (m_Running.load() && !m_RestartRequested.load()) {
            Clock::time_point const now = Clock::now();
            // Clients whose time is up go first.
            for (auto it = m_Clients.begin(); it != m_Clients.end();) {
                if (char const* const reason = Expired(it->second, now)) {
                    Log::instance().addInternal(Logging::INFO, "Modbus: Closing client: %s", std::string(reason));
                    ::close(it->first);
                    it = m_Clients.erase(it);
                } else if (!ReleaseReply(it->first, it->second)) {
                    ::close(it->first);
                    it = m_Clients.erase(it);
                } else {
                    ++it;
                }
            }
            m_ClientCount.store(m_Clients.size());
            fds.clear();
            fds.push_back({m_WakeFd, POLLIN, 0});
            bool const accepting = now >= acceptAgain;
            fds.push_back({accepting ? listenSocket : -1, POLLIN, 0});
            Clock::time_point next = now + POLL_INTERVAL;
            if (!accepting) {
                next = std::min(next, acceptAgain);
            }
            for (auto const& [socket, client] : m_Clients) {
                short const events = client.verdict ? short{0}
                                                    : static_cast<short>(POLLIN | (client.unsent.empty() ? 0 : POLLOUT));
                fds.push_back({socket, events, 0});
                if (client.verdict) {
                    continue; // its write's steps wake the listener
                }
                if (!client.answered) {
                    next = std::min(next, client.accepted + m_Timeouts.firstRequest);
                }
                if (client.frame.Length() > 0) {
                    next = std::min(next, client.requestBegan + m_Timeouts.request);
                }
                if (!client.unsent.empty()) {
                    next = std::min(next, client.lastSent + m_Timeouts.replyStall);
                }
            }
            auto const wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            int const ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
            if (ready < 0) {
                if (errno != EINTR) {
                    Log::instance().addInternal(Logging::INFO, "Modbus: Poll() failed: %s", std::string(strerror(errno)));
                }
                continue;
            }
            if (ready == 0) {
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                ClearWake();
                continue;
            }
            LookForRoom(fds, roomy);
            std::size_t nextRoomy = 0;
            std::vector<int> gone;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                auto const found = m_Clients.find(fds[i].fd);
                if (found == m_Clients.end()) {
                    continue;
                }
                Client& client = found->second;
                bool keep = true;
                if ((fds[i].revents & POLLOUT) != 0) {
                    keep = Flush(found->first, client);
                }
                if (keep && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    bool room = false;
                    if (nextRoomy < roomy.size() && roomy[nextRoomy].fd == fds[i].fd) {
                        room = (roomy[nextRoomy++].revents & POLLOUT) != 0;
                    }
                    keep = ServeClient(found->first, client, room);
                }
                if (!keep) {
                    gone.push_back(found->first);
                }
            }
            for (int socket : gone) {
                ::close(socket);
                m_Clients.erase(socket);
            }
            m_ClientCount.store(m_Clients.size());
            if ((fds[1].revents & POLLIN) != 0 && !AcceptClient(listenSocket)) {
                // Out of descriptors or memory: the connection stays in the
                // backlog, and the listen socket rests instead of waking the
                // loop at once again.
                m_AcceptPause = m_AcceptFailures == 1 ? ACCEPT_PAUSE_FIRST
                                                      : std::min(m_AcceptPause * 2, ACCEPT_PAUSE_LONGEST);
                acceptAgain = Clock::now() + m_AcceptPause;
            }
        }
        Log::addInfo("Modbus: Stopping...");
        m_Listening.store(false);
        m_BoundPort.store(0);
        ::close(listenSocket);
        CloseClients();
    }
    {
        std::lock_guard<std::mutex> const lock(m_LifecycleLock);
        m_Context.store(nullptr);
    }
    modbus_free(context);
    Log::addInfo("Modbus: Server stopped");
    return listenSocket >= 0 && m_RestartRequested.load() && m_Running.load();
}

bool ModbusServer::ReleaseReply(int socket, Client& client)
{
    if (!client.verdict || !client.verdict->Done()) {
        return true;
    }
    if (int const code = client.verdict->ExceptionCode(); code != 0 && client.heldFrom < client.unsent.size()) {
        std::string const exception =
            ExceptionReplyInstead(std::string_view(client.unsent).substr(client.heldFrom), code);
        client.unsent.replace(client.heldFrom, std::string::npos, exception);
    }
    client.verdict.reset();
    client.lastSent = Clock::now(); // the stall counts from now
    return Flush(socket, client);
}

char const* ModbusServer::Expired(Client const& client, Clock::time_point now) const
{
    if (client.verdict) {
        return nullptr; // the steps are bounded; the reply waits for them
    }
    if (!client.answered && client.frame.Length() == 0 && now - client.accepted > m_Timeouts.firstRequest) {
        return "no request since it connected";
    }
    if (client.frame.Length() > 0 && now - client.requestBegan > m_Timeouts.request) {
        return "request not complete in time";
    }
    if (!client.unsent.empty() && now - client.lastSent > m_Timeouts.replyStall) {
        return "it does not take its replies";
    }
    return nullptr;
}

bool ModbusServer::AcceptClient(int listenSocket)
{
    int const socket = ::accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        int const error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
            return true;
        }
        if (m_AcceptFailures++ == 0) {
            Log::instance().addInternal(Logging::ERROR, "Modbus: Could not accept new client: %s; pausing accepts",
                                        Errno(error));
        }
        return false;
    }
    if (m_AcceptFailures > 0) {
        Log::instance().addInternal(Logging::INFO, "Modbus: Accepting again after %d failed accepts",
                                    m_AcceptFailures);
        m_AcceptFailures = 0;
    }
    std::size_t const connected = m_Clients.size();
    if (connected >= m_MaxConnections.load()) {
        // Silent connections cannot keep a PLC out: the oldest one that has
        // not sent a whole request yet gives its place to the new one.
        auto silent = m_Clients.end();
        for (auto it = m_Clients.begin(); it != m_Clients.end(); ++it) {
            if (!it->second.answered && (silent == m_Clients.end() || it->second.accepted < silent->second.accepted)) {
                silent = it;
            }
        }
        if (silent == m_Clients.end()) {
            Log::instance().addInternal(Logging::ERROR,
                                        "Modbus: Cannot accept new client (limit %d reached), closing connection",
                                        static_cast<int>(connected));
            ::close(socket);
            return true;
        }
        Log::addInfo("Modbus: All connections in use, closing the oldest client that has sent no request");
        ::close(silent->first);
        m_Clients.erase(silent);
    }
    // Replies are small and each answers a request: with Nagle's
    // algorithm, a client that pipelines requests would wait for its own
    // delayed acknowledgement (about 40 ms) before every second reply.
    int const noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    // A reply is a few hundred bytes at most: a small send buffer is plenty
    // for a PLC that reads, and shows one that does not within a few
    // replies instead of megabytes.
    int const sendBuffer = SEND_BUFFER_BYTES;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    Client& client = m_Clients[socket];
    client.accepted = Clock::now();
    client.lastSent = client.accepted;
    m_ClientCount.store(m_Clients.size());
    Log::addInfo("Modbus: Accepted new client");
    return true;
}

void ModbusServer::LookForRoom(std::vector<pollfd> const& fds, std::vector<pollfd>& roomy)
{
    roomy.clear();
    for (std::size_t i = 2; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) != 0 && (fds[i].events & POLLOUT) == 0) {
            roomy.push_back({fds[i].fd, POLLOUT, 0});
        }
    }
    if (!roomy.empty() && ::poll(roomy.data(), roomy.size(), 0) < 0) {
        roomy.clear(); // then every reply goes the capture way
    }
}

bool ModbusServer::ServeClient(int socket, Client& client, bool room)
{
    modbus_t* const context = m_Context.load();
    // One request per turn: a frame is read up to its end and no further,
    // so what the client sent after it stays in the socket and the poll
    // comes back to it at once, after the other clients' turns. No read is
    // made that would find the socket empty.
    bool const started = client.frame.Length() > 0;
    ClientFrame::Result const result = client.frame.Read(socket);
    if (!started && client.frame.Length() > 0) {
        client.requestBegan = Clock::now();
    }
    switch (result) {
    case ClientFrame::Result::Incomplete:
        return true;
    case ClientFrame::Result::Complete: {
        client.answered = true;
        m_Map.BeforeRequest();
        // With no reply waiting for the client and room in its socket,
        // libmodbus sends straight into it; else into the capture socket
        // (and so when the client's socket takes nothing after all).
        bool const waiting = !client.unsent.empty();
        // A write's reply waits in the capture until its steps ran.
        bool const write = IsWriteRequest(client.frame.Bytes(), client.frame.Length());
        modbus_set_socket(context, waiting || !room || write ? m_Capture[0] : socket);
        int const replied = Reply(context, client.frame.Bytes(), client.frame.Length(), m_Map.Mapping(),
                                  m_Map.Handlers(), m_Capture[0]);
        int const error = errno;
        client.frame.Next();
        std::vector<WriteStep> steps = m_Map.TakeWriteSteps();
        if (modbus_get_socket(context) == socket) {
            if (!steps.empty()) {
                m_Writes.Start(std::move(steps));
            }
            return Sent(replied, error);
        }
        std::size_t const heldFrom = client.unsent.size();
        // What libmodbus wrote into the capture socket waits for the
        // client; only the client's own socket may hold it up.
        TakeReply(replied, client.unsent);
        if (replied == -1) {
            Log::instance().addInternal(Logging::INFO, "Modbus: Error while replying (%s)", Errno(error));
        }
        if (client.unsent.size() > MAX_UNSENT_BYTES) {
            Log::addInfo("Modbus: Closing client: it does not take its replies");
            return false;
        }
        if (!steps.empty()) {
            client.heldFrom = heldFrom;
            client.verdict = m_Writes.Start(std::move(steps));
            return true;
        }
        if (!Flush(socket, client)) {
            return false;
        }
        if (!waiting && !client.unsent.empty()) {
            client.lastSent = Clock::now(); // the stall counts from now
        }
        return true;
    }
    case ClientFrame::Result::Closed:
    case ClientFrame::Result::Malformed:
    case ClientFrame::Result::Failed: {
        // After a header no frame can follow, the stream cannot be
        // read on: the client goes as one that closed.
        int const error = result == ClientFrame::Result::Closed ? ECONNRESET
            : result == ClientFrame::Result::Malformed          ? EMBBADDATA
                                                                : client.frame.Error();
        if (result != ClientFrame::Result::Failed || ClientGoneWhileReading(error)) {
            Log::instance().addInternal(Logging::INFO, "Modbus: Lost client during read (%s)", Errno(error));
            return false;
        }
        Log::instance().addInternal(Logging::INFO, "Modbus: Error during read (%s)", Errno(error));
        client.frame.Next();
        return true;
    }
    }
    return true;
}

bool ModbusServer::Sent(int replied, int error)
{
    if (replied != -1) {
        return true;
    }
    switch (error) {
    case EINVAL:
    case ECANCELED:
        // Not the socket: a handler failed (its reply went out, or none
        // was sent).
        Log::instance().addInternal(Logging::INFO, "Modbus: Error while replying (%s)", Errno(error));
        return true;
    case EMBBADDATA:
        // Part of the reply went out: the stream cannot go on.
        Log::addInfo("Modbus: Closing client: it does not take its replies");
        return false;
    default:
        Log::instance().addInternal(Logging::INFO, "Modbus: Lost client while replying (%s)", Errno(error));
        return false;
    }
}

void ModbusServer::TakeReply(int replied, std::string& unsent)
{
    // A reply is one send of `replied` bytes: taking exactly those leaves
    // the capture socket empty without a read that finds nothing. After a
    // failure (-1) it is not known what was sent, and all it holds is
    // taken.
    char bytes[MODBUS_TCP_MAX_ADU_LENGTH];
    bool const whole = replied < 0;
    std::size_t left = whole ? sizeof(bytes) : static_cast<std::size_t>(replied);
    while (left > 0) {
        ssize_t const n = ::recv(m_Capture[1], bytes, std::min(left, sizeof(bytes)), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        unsent.append(bytes, static_cast<std::size_t>(n));
        if (!whole) {
            left -= static_cast<std::size_t>(n);
        }
    }
}

bool ModbusServer::Flush(int socket, Client& client)
{
    std::size_t sent = 0;
    bool keep = true;
    while (sent < client.unsent.size()) {
        ssize_t const n =
            ::send(socket, client.unsent.data() + sent, client.unsent.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break; // the rest when the socket takes it
        }
        Log::instance().addInternal(Logging::INFO, "Modbus: Lost client while replying (%s)", Errno(errno));
        keep = false;
        break;
    }
    if (sent > 0) {
        client.unsent.erase(0, sent);
        // The stall counts from the last progress while bytes wait.
        if (!client.unsent.empty()) {
            client.lastSent = Clock::now();
        }
    }
    return keep;
}

void ModbusServer::CloseClients()
{
    for (auto const& [socket, client] : m_Clients) {
        ::close(socket);
    }
    m_Clients.clear();
    m_ClientCount.store(0);
}

} // namespace Corvane::Modbus
