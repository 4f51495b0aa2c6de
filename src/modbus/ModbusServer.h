#pragma once

#include <modbus/modbus.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modbus/Callbacks.h"
#include "modbus/ClientFrame.h"
#include "modbus/ProcessHooks.h"
#include "modbus/RobotRegisterMap.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The Modbus TCP transport of the controller: one listener thread serves up
// to m_MaxConnections clients in one poll loop, reads their frames
// (ClientFrame) and answers each with libmodbus (Reply) on the tables of its
// RobotRegisterMap, which holds what the registers and coils mean.
//
// Threads: Start, Stop, Restart and the settings are called from the main
// thread and client threads (serialised by m_LifecycleLock); the listener
// thread alone touches the map's tables and the clients. The control cycle
// reads the external-axis jog velocities through GetExternalJointVelocity
// without a lock (see RobotRegisterMap).
class ModbusServer {
public:
    static constexpr int MAPPING_VERSION = RobotRegisterMap::MAPPING_VERSION;

    ModbusServer();
    // Stops the listener and waits for it.
    ~ModbusServer();
    ModbusServer(ModbusServer const&) = delete;
    ModbusServer& operator=(ModbusServer const&) = delete;

    // The robot every handler reads and commands, a debounced project save
    // (false when there is no project to save) and the orderly system
    // shutdown (coil 51). Call before Start.
    void Init(std::shared_ptr<RobotOperations> robotMaster, std::function<bool()> saveProject,
              std::function<void(bool)> shutdownSystem);
    // The same with the pendant's operator messages too (input registers
    // 400 to 431).
    void Init(std::shared_ptr<RobotOperations> robotMaster, ProcessHooks hooks);

    // How long the listener gives a client: from its connection to its first
    // whole request, from the first byte of a request to its last, and for
    // taking replies that wait for it (no byte taken for this long, or
    // more than MAX_UNSENT_BYTES waiting, drop the client).
    struct Timeouts {
        std::chrono::milliseconds firstRequest{5000};
        std::chrono::milliseconds request{2000};
        std::chrono::milliseconds replyStall{2000};
    };
    static constexpr std::size_t MAX_UNSENT_BYTES = 65'536;

    // The local address to listen on; empty: every interface.
    void SetInterface(std::string const& address);
    // Takes effect at the next start or restart.
    void SetTimeouts(Timeouts timeouts);
    int GetPort() const;
    // Takes effect at the next start or restart.
    void SetPort(int port);
    unsigned GetMaxConnections() const;
    // The accept test reads it at once; the listen backlog changes at the
    // next start or restart.
    void SetMaxConnections(unsigned connections);

    void Start();
    // The listener notices at once, closes everything and ends; Stop does
    // not wait for it.
    void Stop();
    // Waits until the listener has ended (after Stop).
    void Join();
    // Serving: reopens with the current port and limit, dropping the
    // clients and keeping the tables. Idle: starts.
    void Restart();
    // A listener thread is running (or about to), or asked to run.
    bool IsRunning() const { return m_Running.load() || m_ListenerAlive.load(); }
    // The listener has its socket open and takes clients.
    bool IsServing() const { return m_Listening.load(); }
    // The port the listener has bound (SetPort(0) binds a free one); 0 when
    // not listening.
    int BoundPort() const { return m_BoundPort.load(); }
    // Connected clients (as last counted by the listener).
    std::size_t ClientCount() const { return m_ClientCount.load(); }

    // For the control cycle: the jog velocity of external axis `axis` (0 to
    // 2) a PLC asked for (holding registers 181-186); false and 0 when the
    // server does not run or none was asked for.
    bool GetExternalJointVelocity(int axis, float& velocity) const;
    // Forgets the asked-for velocities (any thread).
    void ResetExternalJointVelocities();

private:
    void Listener();
    // One listening run on the current port; true when a restart asks for
    // the next.
    bool Serve();
    // One connected client: the request it is sending, the replies it has
    // not taken yet, and its deadlines.
    struct Client {
        ClientFrame frame;
        std::string unsent;
        std::chrono::steady_clock::time_point accepted;
        std::chrono::steady_clock::time_point requestBegan;
        // While replies wait: when they began to wait, or the client last
        // took a byte of them.
        std::chrono::steady_clock::time_point lastSent;
        bool answered = false; // a whole request came
        // A write whose steps run: its reply (unsent from heldFrom on)
        // waits for the verdict, and nothing more is read of the client.
        std::shared_ptr<WriteVerdict const> verdict;
        std::size_t heldFrom = 0;
    };
    using Clock = std::chrono::steady_clock;

    // Reads what the client sent and answers it once a request is whole;
    // false when the client is to go. `room`: its socket had room for a
    // whole reply when the turn began.
    bool ServeClient(int socket, Client& client, bool room);
    // Of the clients `fds` (the listener's poll set) found readable with no
    // reply waiting, those whose sockets have room for a reply: a socket
    // the poll finds writable has a third of its send buffer free, far
    // more than the longest reply, so libmodbus never sends only part of
    // one into it. One poll for all of them, in the order of `fds`.
    static void LookForRoom(std::vector<pollfd> const& fds, std::vector<pollfd>& roomy);
    // After a reply libmodbus sent into the client's socket: false when
    // the client is to go (the send failed, or sent only part).
    bool Sent(int replied, int error);
    // Moves the reply libmodbus wrote into the capture socket (`replied`
    // bytes, or -1 when unknown) to the client's unsent bytes.
    void TakeReply(int replied, std::string& unsent);
    // Sends what waits for the client without blocking; false when it is
    // to go (gone).
    bool Flush(int socket, Client& client);
    // Lets a held reply go once its write's verdict is in (an exception
    // reply when the write failed); false when the client is to go.
    bool ReleaseReply(int socket, Client& client);
    // The reason the client's time is up, or null.
    char const* Expired(Client const& client, Clock::time_point now) const;
    // Accepts one client (or refuses it, saying why); false when accepting
    // failed and the listener pauses.
    bool AcceptClient(int listenSocket);
    void CloseClients();
    void Wake();
    void ClearWake();

    std::string m_Interface;
    std::atomic<int> m_Port{502};
    std::atomic<unsigned> m_MaxConnections{5};
    std::atomic<modbus_t*> m_Context{nullptr};
    // The connected clients by socket.
    std::map<int, Client> m_Clients;
    Timeouts m_Timeouts;     // the listener's, from m_NextTimeouts at each start
    Timeouts m_NextTimeouts; // guarded by m_LifecycleLock
    // A reply that cannot go straight to its client (replies wait for it
    // already, or its socket is full) is written by libmodbus into one end
    // and taken from the other into the client's unsent bytes.
    int m_Capture[2] = {-1, -1};
    // Failed accepts in a row, and the pause after the last.
    int m_AcceptFailures = 0;
    std::chrono::milliseconds m_AcceptPause{0};
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_RestartRequested{false};
    std::atomic<bool> m_Listening{false};
    std::atomic<bool> m_ListenerAlive{false};
    std::atomic<std::size_t> m_ClientCount{0};
    std::atomic<int> m_BoundPort{0};
    RobotRegisterMap m_Map;
    // Runs what the writes ask of the robot; wakes the listener after each.
    WriteRunner m_Writes{[this] { Wake(); }};

    std::mutex m_LifecycleLock;
    std::thread m_Thread;
    // Wakes the listener's poll for a stop or restart.
    int m_WakeFd = -1;
};

} // namespace Corvane::Modbus
