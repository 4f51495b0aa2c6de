#include "modbus/ModbusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/Log.h"
#include "modbus/Dispatcher.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane::Modbus {

namespace {

constexpr int MAX_CLIENTS = 1024;
constexpr int VELOCITY_REGISTER = 181;
constexpr int MOVE_VELOCITY_REGISTER = 180;
constexpr unsigned short MOVE_VELOCITY_PRESET = 500;
// How long the listener waits for a client that does not take its replies.
constexpr int SEND_TIMEOUT_S = 1;

std::string Errno(int error) { return modbus_strerror(error); }

bool ClientGoneWhileReplying(int error)
{
    switch (error) {
    case EBADF:
    case EINVAL:
    case ENOTCONN:
    case ECONNREFUSED:
    case ENOTSOCK:
    // A client that does not take its replies, or has gone.
    case EPIPE:
    case ECONNRESET:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}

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

std::string VariableName(char const* prefix, int n) { return prefix + std::to_string(n); }

} // namespace

ModbusServer* ModbusServer::Instance()
{
    static ModbusServer* const instance = new ModbusServer();
    return instance;
}

ModbusServer::ModbusServer()
{
    m_WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_Callbacks.onReadDiscreteInputs = [this](unsigned short a, int n) { OnReadDiscreteInputs(a, n); };
    m_Callbacks.onReadCoils = [this](unsigned short a, int n) { OnReadCoils(a, n); };
    m_Callbacks.onReadInputRegisters = [this](unsigned short a, int n) { OnReadInputRegisters(a, n); };
    m_Callbacks.onReadHoldingRegisters = [this](unsigned short a, int n) { OnReadHoldingRegisters(a, n); };
    m_Callbacks.onWriteCoils = [this](unsigned short a, int n) { OnWriteCoils(a, n); };
    m_Callbacks.onWriteHoldingRegisters = [this](unsigned short a, int n) { OnWriteHoldingRegisters(a, n); };
    for (int n = 1; n <= VARIABLE_COUNT; ++n) {
        auto const i = static_cast<std::size_t>(n - 1);
        m_NumberReads[i] = Programs::VariableHandle(VariableName("mb_num_r", n));
        m_PositionReads[i] = Programs::VariableHandle(VariableName("mb_pos_r", n));
        m_NumberWrites[i] = Programs::VariableHandle(VariableName("mb_num_w", n));
        m_PositionWrites[i] = Programs::VariableHandle(VariableName("mb_pos_w", n));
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
    if (m_WakeFd >= 0) {
        ::close(m_WakeFd);
    }
}

void ModbusServer::Init(std::shared_ptr<RobotMaster> robotMaster, std::function<bool()> saveProject,
                        std::function<void(bool)> shutdownSystem)
{
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    m_RobotMaster = std::move(robotMaster);
    m_SaveProject = std::move(saveProject);
    m_ShutdownSystem = std::move(shutdownSystem);
}

void ModbusServer::SetInterface(std::string const& address)
{
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    m_Interface = address;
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
    if (!m_RobotMaster) {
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
    // Outside the lock: the listener takes it once more on its way out.
    if (ending.joinable()) {
        ending.join();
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

void ModbusServer::SaveProject()
{
    if (!m_SaveProject || !m_SaveProject()) {
        Log::addError("Modbus: Could not save project, no project manager");
    }
}

bool ModbusServer::GetExternalJointVelocity(int axis, float& velocity) const
{
    velocity = 0.0F;
    if (!m_VelocitiesLive.load(std::memory_order_acquire) || axis < 0 || axis > 2) {
        return false;
    }
    std::int32_t const value = m_Velocities[static_cast<std::size_t>(axis)].load(std::memory_order_relaxed);
    if (value == 0) {
        return false;
    }
    velocity = static_cast<float>(value) * 0.1F;
    return true;
}

void ModbusServer::ResetExternalJointVelocities()
{
    for (auto& velocity : m_Velocities) {
        velocity.store(0, std::memory_order_relaxed);
    }
}

void ModbusServer::SyncVelocityRegisters()
{
    for (std::size_t e = 0; e < m_Velocities.size(); ++e) {
        PutPair(m_Mapping->tab_registers, VELOCITY_REGISTER + 2 * static_cast<int>(e),
                m_Velocities[e].load(std::memory_order_relaxed));
    }
}

bool ModbusServer::CoilChanged(int address) const
{
    return address >= 0 && address < COIL_COUNT &&
        m_Mapping->tab_bits[address] != m_LastCoils[static_cast<std::size_t>(address)];
}

bool ModbusServer::CoilRisingEdge(int address) const
{
    return CoilChanged(address) && m_Mapping->tab_bits[address] != 0;
}

bool ModbusServer::CoilFallingEdge(int address) const
{
    return CoilChanged(address) && m_Mapping->tab_bits[address] == 0;
}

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
    m_Mapping = modbus_mapping_new(COIL_COUNT, DISCRETE_INPUT_COUNT, HOLDING_REGISTER_COUNT, INPUT_REGISTER_COUNT);
    if (m_Mapping == nullptr) {
        Log::instance().addInternal(Logging::ERROR, "Modbus: Could not allocate memory for mapping: %s", Errno(errno));
        m_Running.store(false);
        m_ListenerAlive.store(false);
        return;
    }
    m_Mapping->tab_registers[MOVE_VELOCITY_REGISTER] = MOVE_VELOCITY_PRESET;
    m_LastCoils.resize(COIL_COUNT, 0);
    ResetExternalJointVelocities();
    m_VelocitiesLive.store(true, std::memory_order_release);
    m_RobotMaster->m_ProgramMemory.SetModbusVariablesEnabled(true);

    while (Serve()) {}

    m_VelocitiesLive.store(false, std::memory_order_release);
    ResetExternalJointVelocities();
    modbus_mapping_free(m_Mapping);
    m_Mapping = nullptr;
    m_RobotMaster->m_ProgramMemory.SetModbusVariablesEnabled(false);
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
    }
    std::string const portText = std::to_string(port);
    Log::instance().addInternal(
        Logging::INFO, "Modbus: Starting server at interface %s and port %s, max %d clients, mapping version %d",
        interface.empty() ? std::string("any") : interface, portText, static_cast<int>(maxConnections),
        MAPPING_VERSION);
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
        while (m_Running.load() && !m_RestartRequested.load()) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listenSocket, &readable);
            int highest = listenSocket;
            if (m_WakeFd >= 0 && m_WakeFd < FD_SETSIZE) {
                FD_SET(m_WakeFd, &readable);
                highest = std::max(highest, m_WakeFd);
            }
            for (auto const& [client, frame] : m_Clients) {
                FD_SET(client, &readable);
                highest = std::max(highest, client);
            }
            timeval timeout{1, 0};
            int const ready = ::select(highest + 1, &readable, nullptr, nullptr, &timeout);
            if (ready < 0) {
                Log::instance().addInternal(Logging::INFO, "Modbus: Select() failed: %s", std::string(strerror(errno)));
                continue;
            }
            if (ready == 0) {
                continue;
            }
            if (m_WakeFd >= 0 && FD_ISSET(m_WakeFd, &readable)) {
                ClearWake();
                continue;
            }
            if (FD_ISSET(listenSocket, &readable)) {
                AcceptClient(listenSocket);
                continue;
            }
            ServeClients(listenSocket, readable);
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

void ModbusServer::AcceptClient(int listenSocket)
{
    modbus_t* const context = m_Context.load();
    int listening = listenSocket;
    std::size_t const connected = m_Clients.size();
    if (connected < m_MaxConnections.load() && connected < MAX_CLIENTS) {
        int const client = modbus_tcp_pi_accept(context, &listening);
        if (client < 0) {
            Log::instance().addInternal(Logging::ERROR, "Modbus: Could not accept new client: %s", Errno(errno));
            return;
        }
        if (client >= FD_SETSIZE) {
            Log::instance().addInternal(Logging::ERROR,
                                        "Modbus: Cannot accept new client (limit %d reached), closing connection",
                                        static_cast<int>(connected));
            ::close(client);
            return;
        }
        timeval const sendTimeout{SEND_TIMEOUT_S, 0};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
        // Replies are small and each answers a request: with Nagle's
        // algorithm, a client that pipelines requests would wait for its own
        // delayed acknowledgement (about 40 ms) before every second reply.
        int const noDelay = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        m_Clients.emplace(client, ClientFrame());
        m_ClientCount.store(m_Clients.size());
        Log::addInfo("Modbus: Accepted new client");
        return;
    }
    Log::instance().addInternal(Logging::ERROR,
                                "Modbus: Cannot accept new client (limit %d reached), closing connection",
                                static_cast<int>(connected));
    if (modbus_tcp_pi_accept(context, &listening) >= 0) {
        modbus_close(context);
    }
}

void ModbusServer::ServeClients(int, fd_set const& readable)
{
    modbus_t* const context = m_Context.load();
    std::vector<int> gone;
    for (auto& [client, frame] : m_Clients) {
        if (!FD_ISSET(client, &readable)) {
            continue;
        }
        ClientFrame::Result const result = frame.Read(client);
        modbus_set_socket(context, client);
        switch (result) {
        case ClientFrame::Result::Incomplete:
            break;
        case ClientFrame::Result::Complete:
            SyncVelocityRegisters();
            if (Reply(context, frame.Bytes(), frame.Length(), m_Mapping, m_Callbacks) == -1) {
                int const error = errno;
                if (ClientGoneWhileReplying(error)) {
                    modbus_close(context);
                    gone.push_back(client);
                    Log::instance().addInternal(Logging::INFO, "Modbus: Lost client while replying (%s)", Errno(error));
                } else {
                    Log::instance().addInternal(Logging::INFO, "Modbus: Error while replying (%s)", Errno(error));
                }
            }
            frame.Next();
            break;
        case ClientFrame::Result::Closed:
        case ClientFrame::Result::Malformed:
        case ClientFrame::Result::Failed: {
            // After a header no frame can follow, the stream cannot be
            // read on: the client goes as one that closed.
            int const error = result == ClientFrame::Result::Closed ? ECONNRESET
                : result == ClientFrame::Result::Malformed          ? EMBBADDATA
                                                                    : frame.Error();
            if (result != ClientFrame::Result::Failed || ClientGoneWhileReading(error)) {
                modbus_close(context);
                gone.push_back(client);
                Log::instance().addInternal(Logging::INFO, "Modbus: Lost client during read (%s)", Errno(error));
            } else {
                Log::instance().addInternal(Logging::INFO, "Modbus: Error during read (%s)", Errno(error));
                frame.Next();
            }
            break;
        }
        }
    }
    for (int client : gone) {
        m_Clients.erase(client);
    }
    m_ClientCount.store(m_Clients.size());
}

void ModbusServer::CloseClients()
{
    modbus_t* const context = m_Context.load();
    for (auto const& [client, frame] : m_Clients) {
        modbus_set_socket(context, client);
        modbus_close(context);
    }
    m_Clients.clear();
    m_ClientCount.store(0);
}

} // namespace Corvane::Modbus
