#pragma once

#include <modbus/modbus.h>

#include <array>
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

#include "foundation/RobotState.h"
#include "modbus/Callbacks.h"
#include "modbus/ClientFrame.h"
#include "motion/IPO.h"
#include "programs/VariableHandle.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The Modbus TCP server of the controller: one listener thread serves up to
// m_MaxConnections clients in one poll loop and answers their requests
// with libmodbus on one mapping of 428 coils, 428 discrete inputs, 750
// holding and 750 input registers. Read requests are filled from the robot
// before the reply, written values become commands to the robot after it.
//
// Threads: Start, Stop, Restart and the settings are called from the main
// thread and client threads (serialised by m_LifecycleLock); the handlers
// run on the listener thread only, which alone touches the mapping, the
// clients and m_LastCoils. The control cycle reads the external-axis jog
// velocities a PLC wrote through GetExternalJointVelocity: each velocity is
// one atomic 32-bit value, so the cycle takes no lock and never sees half a
// register pair, whatever the listener does with the mapping.
class ModbusServer {
public:
    static constexpr int COIL_COUNT = 428;
    static constexpr int DISCRETE_INPUT_COUNT = 428;
    static constexpr int HOLDING_REGISTER_COUNT = 750;
    static constexpr int INPUT_REGISTER_COUNT = 750;
    static constexpr int MAPPING_VERSION = 2;
    static constexpr int VARIABLE_COUNT = 16;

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

    void SaveProject();

    // For the control cycle: the jog velocity of external axis `axis` (0 to
    // 2) a PLC asked for (holding registers 181-186); false and 0 when the
    // server does not run or none was asked for.
    bool GetExternalJointVelocity(int axis, float& velocity) const;
    // Forgets the asked-for velocities (any thread).
    void ResetExternalJointVelocities();

    // --- Encodings of the address map ------------------------------------------
    static unsigned short FromRunState(Programs::IPO::RunState state);
    static Programs::IPO::RunState ToRunState(unsigned short value);
    static unsigned short FromReplayMode(Programs::IPO::ReplayMode mode);
    static Programs::IPO::ReplayMode ToReplayMode(unsigned short value);
    static char const* ReplayModeToString(Programs::IPO::ReplayMode mode);
    static unsigned short FromMotionType(int motionType);
    static int ToMotionType(unsigned short value);
    static unsigned short FromKinematicState(int state);
    static unsigned short FromOperationMode(int mode);
    static unsigned short FromIPOStopReason(Programs::IPO::StopReason reason);
    // Two characters per register, the first in the low byte; exactly
    // `count` registers, zero past the text.
    static void StringToRegisters(std::string const& text, unsigned short* registers, unsigned short count);
    // Up to the first zero byte; empty when a character before is not
    // printable.
    static std::string StringFromRegisters(unsigned short const* registers, unsigned short count);
    // A number variable's register: rounded (halves away from zero) and
    // limited to 0 to 65535.
    static unsigned short NumberToRegister(double value);
    // A signed 32-bit pair, low word first.
    static void PutPair(unsigned short* registers, int address, std::int32_t value);
    static std::int32_t GetPair(unsigned short const* registers, int address);
    // value x scale truncated toward zero, limited to the 32-bit range (NaN
    // gives 0).
    static std::int32_t Scaled(double value, double scale);
    // The low 16 bits of Scaled.
    static unsigned short ScaledS16(double value, double scale);
    // Scaled, limited to 0 to 65535.
    static unsigned short ScaledU16(double value, double scale);

private:
    // A walk over the request range; visit(address) handles the entry at
    // address and returns the first address after it.
    template <typename Visit>
    void Walk(unsigned short address, int count, int tableSize, char const* what, Visit&& visit);

    static void LogWatchdog(char const* what, int address);
    static void LogException(char const* handler, unsigned short address, int count, char const* text);

    // The handlers; each catches and logs what its walk throws.
    void OnReadInputRegisters(unsigned short address, int count);
    void OnReadHoldingRegisters(unsigned short address, int count);
    void OnWriteHoldingRegisters(unsigned short address, int count);
    void OnReadCoils(unsigned short address, int count);
    void OnReadDiscreteInputs(unsigned short address, int count);
    void OnWriteCoils(unsigned short address, int count);
    void OnReadBits(unsigned char* table, int tableSize, unsigned short address, int count);

    // One entry of each map; return the first address after it.
    int ReadInputRegister(int address);
    int ReadHoldingRegister(int address);
    int WriteHoldingRegister(int address, int first, int end);
    int ReadBit(unsigned char* table, int address);
    int WriteCoil(int address, int end);

    int FillAxisBlock(int address);
    void LoadProgram(bool logic);
    void WriteVelocities(int first, int end);
    void WritePositionVariable(int n);
    // Hands a PLC's variable write to the robot; a refusal is logged once
    // for each run of refused writes.
    void WriteVariable(RobotOperations::VariableWrite const& write);
    void DirectMove(int coil);

    bool CoilRisingEdge(int address) const;
    bool CoilFallingEdge(int address) const;
    bool CoilChanged(int address) const;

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
        std::chrono::steady_clock::time_point lastSent;
        bool answered = false; // a whole request came
    };
    using Clock = std::chrono::steady_clock;

    // Reads and answers what the client sent; false when it is to go.
    bool ServeClient(int socket, Client& client);
    // Sends what waits for the client without blocking; false when it is
    // to go (gone, or stalled past its bound).
    bool Flush(int socket, Client& client);
    // The reason the client's time is up, or null.
    char const* Expired(Client const& client, Clock::time_point now) const;
    // Accepts one client (or refuses it, saying why); false when accepting
    // failed and the listener pauses.
    bool AcceptClient(int listenSocket);
    void CloseClients();
    void Wake();
    void ClearWake();
    // Brings holding registers 181-186 up to the velocities.
    void SyncVelocityRegisters();

    std::string m_Interface;
    std::atomic<int> m_Port{502};
    std::atomic<unsigned> m_MaxConnections{5};
    std::atomic<modbus_t*> m_Context{nullptr};
    modbus_mapping_t* m_Mapping = nullptr;
    std::vector<std::uint8_t> m_LastCoils;
    // The connected clients by socket.
    std::map<int, Client> m_Clients;
    Timeouts m_Timeouts;     // the listener's, from m_NextTimeouts at each start
    Timeouts m_NextTimeouts; // guarded by m_LifecycleLock
    // Replies are written by libmodbus into one end and taken from the
    // other into the client's unsent bytes.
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
    std::shared_ptr<RobotOperations> m_RobotMaster;
    std::function<bool()> m_SaveProject;
    std::function<void(bool)> m_ShutdownSystem;
    Callbacks m_Callbacks;

    std::mutex m_LifecycleLock;
    std::thread m_Thread;
    // Wakes the listener's poll for a stop or restart.
    int m_WakeFd = -1;

    // The external-axis velocities x10 while the mapping exists.
    std::atomic<bool> m_VelocitiesLive{false};
    std::array<std::atomic<std::int32_t>, 3> m_Velocities{};

    // The robot state of the current read request (kept to reuse its
    // storage).
    DataTypes::RobotState m_State;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_NumberReads;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_PositionReads;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_NumberWrites;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_PositionWrites;
    std::string m_Scratch;
    // A PLC's variable write was refused (logged once).
    bool m_VariableCapReported = false;
};

template <typename Visit>
void ModbusServer::Walk(unsigned short address, int count, int tableSize, char const* what, Visit&& visit)
{
    int passes = 0;
    for (int i = 0; i < count;) {
        int const current = static_cast<unsigned short>(address + i);
        if (current >= tableSize) {
            return;
        }
        if (++passes > count) {
            LogWatchdog(what, current);
            return;
        }
        int const next = visit(current);
        i += next > current ? next - current : 1;
    }
}

} // namespace Corvane::Modbus
