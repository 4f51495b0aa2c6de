// Requests per second of the Modbus server: 10 clients at once, each
// reading input registers 0 to 99 per request, against the controller's
// server (a six-axis arm on fake hardware whose control cycle ticks every
// 4 ms) and, in the same run, against a bare libmodbus server with the same
// select loop and mapping that only answers.

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "foundation/Log.h"
#include "modbus/ModbusServer.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/RobotMaster.h"
#include "support/TempDir.h"

namespace {

using namespace Corvane;

// Also the benchmarks' thread count and the size of Clients::contexts. Each benchmark thread picks
// its connection by thread index, so the three must stay equal.
constexpr int CLIENTS = 10;
// Registers per request. Modbus allows at most 125 in one read, so a larger value would make every
// read fail.
constexpr int REGISTERS = 100;

char const* const ROBOT_FILE = R"(<?xml version="1.0"?>
<Robot>
  <BusConfiguration Protocol="DEDEVAD2" CycleTimeMS="4"/>
  <Kinematic Type="ArticulatedArm6Axis" lz0="100" lx1="25" lz1="80" lx2="300" lx3="350" lz3="35" lx4="20" lx6="70" Wrist="Differential"/>
  <SoftwareMinMax A1Min="-170" A1Max="170" A2Min="-90" A2Max="120" A3Min="-120" A3Max="140" A4Min="-170" A4Max="170" A5Min="-120" A5Max="120" A6Min="-175" A6Max="175"/>
  <JointVelocities A1="45" A2="40" A3="50" A4="60" A5="70" A6="80"/>
  <Corvane DebugMode="false" DisplayPort="/dev/null" FunctionButtonRefAll="refall" IgnoreConsistencyCheck="true"/>
  <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="20" SmoothDistJoint="5"/>
</Robot>
)";

// The controller's server on a robot master whose cycle ticks on a thread.
class Controller {
public:
    // Leaves the constructor only once the server reports that it is serving, so Port() can be
    // used right away. The robot files must be in the directory before Init, and the first tick
    // runs here, before the cycle thread takes over ticking.
    Controller()
    {
        Bench::ArmWorkingDirectory(m_Dir.path(), ROBOT_FILE);
        RobotMasterServices services = Bench::FakeArmServices();
        services.rootPath = m_Dir.path();
        // Both callbacks reach into m_Server. It is declared after m_Master but already
        // constructed when this body runs, so the robot master can hold them from the start.
        services.externalJointVelocity = [this](int i, float& v) { return m_Server.GetExternalJointVelocity(i, v); };
        services.resetExternalJointVelocities = [this] { m_Server.ResetExternalJointVelocities(); };
        m_Master = std::make_shared<RobotMaster>(true, services);
        m_Master->Init("Arm", "Arm6", "Arm6/Arm6.xml");
        m_Master->FinishInit();
        m_Master->tick();
        m_Cycle = std::thread([this] {
            while (!m_Stop.load()) {
                m_Master->tick();
                // The sleep comes on top of the tick's own time: a tick of 0.3 ms gives a period
                // of about 4.3 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        });
        m_Server.SetInterface("127.0.0.1");
        // Port 0 lets the system choose a free port; Port() reports the one that was bound.
        m_Server.SetPort(0);
        // Ten kept connections plus the one of the pipelining benchmark, which is open at the same
        // time.
        m_Server.SetMaxConnections(CLIENTS + 1);
        // The clients connect once, before the first benchmark, and wait
        // through the bare server's runs: longer than a PLC that never
        // asks may stay.
        Modbus::ModbusServer::Timeouts timeouts;
        timeouts.firstRequest = std::chrono::hours(1);
        m_Server.SetTimeouts(timeouts);
        m_Server.Init(
            m_Master, [] { return true; }, [](bool) {});
        m_Server.Start();
        while (!m_Server.IsServing()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Stops the server and waits for it while the cycle is still ticking, then ends the cycle. The
    // join is required: destroying a joinable std::thread terminates the process.
    ~Controller()
    {
        m_Server.Stop();
        while (m_Server.IsRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_Stop.store(true);
        m_Cycle.join();
    }
    int Port() const { return m_Server.BoundPort(); }

private:
    // Declared first and therefore destroyed last, after the robot master whose root path it is.
    Test::TempDir m_Dir;
    std::shared_ptr<RobotMaster> m_Master;
    Modbus::ModbusServer m_Server;
    std::atomic<bool> m_Stop{false};
    std::thread m_Cycle;
};

// libmodbus alone: the same select loop answering from a mapping.
class BareServer {
public:
    // Listens before the thread starts, so a client may connect as soon as the constructor
    // returns; the kernel queues it until Run accepts.
    BareServer()
    {
        m_Context = modbus_new_tcp_pi("127.0.0.1", "0");
        // 428 coils, 428 discrete inputs, 750 holding and 750 input registers, each from address
        // 0, so the benchmark's registers 0 to 99 are inside the mapping.
        m_Mapping = modbus_mapping_new(428, 428, 750, 750);
        m_Listen = modbus_tcp_pi_listen(m_Context, CLIENTS);
        // The socket is IPv4, but the port field lies at the same offset in sockaddr_in and
        // sockaddr_in6, so sin6_port reads it correctly.
        sockaddr_in6 bound{};
        socklen_t length = sizeof(bound);
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&bound), &length);
        m_Port = ntohs(bound.sin6_port);
        m_Thread = std::thread([this] { Run(); });
    }
    // Joins before touching m_Clients, which Run uses without a lock. The sockets are closed here
    // because modbus_free releases only the context.
    ~BareServer()
    {
        m_Stop.store(true);
        m_Thread.join();
        for (int client : m_Clients) {
            ::close(client);
        }
        ::close(m_Listen);
        modbus_mapping_free(m_Mapping);
        modbus_free(m_Context);
    }
    int Port() const { return m_Port; }

private:
    void Run()
    {
        unsigned char request[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!m_Stop.load()) {
            // select overwrites both the set and, on Linux, the timeout, so they are built anew on
            // each pass.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_Listen, &readable);
            int highest = m_Listen;
            for (int client : m_Clients) {
                FD_SET(client, &readable);
                highest = std::max(highest, client);
            }
            // 100 ms bounds how long an idle server takes to notice m_Stop.
            timeval timeout{0, 100'000};
            if (::select(highest + 1, &readable, nullptr, nullptr, &timeout) <= 0) {
                continue;
            }
            if (FD_ISSET(m_Listen, &readable)) {
                // The accept call takes a pointer to the listening socket; handing it a copy keeps
                // m_Listen unchanged whatever is written through it.
                int listening = m_Listen;
                int const client = modbus_tcp_pi_accept(m_Context, &listening);
                if (client >= 0) {
                    m_Clients.insert(client);
                }
                // Clients that were readable in the same pass are not lost: their data stays in
                // the socket, and the next select reports them again.
                continue;
            }
            // Closed clients are collected first, because erasing from the set inside the loop
            // would invalidate its iterator.
            std::vector<int> gone;
            for (int client : m_Clients) {
                if (!FD_ISSET(client, &readable)) {
                    continue;
                }
                // One context serves all clients, so its socket must be switched before each
                // receive and reply.
                modbus_set_socket(m_Context, client);
                int const length = modbus_receive(m_Context, request);
                // A length of 0 is a request libmodbus chose to ignore: it gets no reply and the
                // client stays. A negative length covers errors and a closed connection.
                if (length > 0) {
                    modbus_reply(m_Context, request, length, m_Mapping);
                } else if (length < 0) {
                    gone.push_back(client);
                }
            }
            for (int client : gone) {
                ::close(client);
                m_Clients.erase(client);
            }
        }
    }

    modbus_t* m_Context = nullptr;
    modbus_mapping_t* m_Mapping = nullptr;
    int m_Listen = -1;
    int m_Port = 0;
    std::set<int> m_Clients;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Ten connections kept for every run of a benchmark.
struct Clients {
    explicit Clients(int port)
    {
        for (auto& context : contexts) {
            context = modbus_new_tcp("127.0.0.1", port);
            modbus_connect(context);
        }
    }
    ~Clients()
    {
        for (auto* context : contexts) {
            modbus_close(context);
            modbus_free(context);
        }
    }
    modbus_t* contexts[CLIENTS] = {};
};

// Registered benchmark functions receive only the State, so main passes the servers and
// connections through these pointers, set before the benchmarks run.
Controller* g_Controller = nullptr;
BareServer* g_Bare = nullptr;
Clients* g_ControllerClients = nullptr;
Clients* g_BareClients = nullptr;

// Runs once per thread, each on its own context, since a libmodbus context holds a single socket
// and must not be shared between threads. A failed read is counted and the loop goes on, so it
// still adds to the items per second: check the failed counter before trusting the rate.
void ReadInputRegisters(benchmark::State& state, Clients* clients)
{
    modbus_t* const context = clients->contexts[state.thread_index()];
    std::uint16_t values[REGISTERS] = {};
    std::int64_t failed = 0;
    for (auto _ : state) {
        if (modbus_read_input_registers(context, 0, REGISTERS, values) != REGISTERS) {
            ++failed;
        }
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations());
    // Averaged over the threads: 5 failed reads in total among 10 threads show as 0.5, so any
    // value above 0 means failures.
    state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}

void BM_ControllerServer(benchmark::State& state) { ReadInputRegisters(state, g_ControllerClients); }

// One client that pipelines: two read requests in one write, then both
// replies. Without TCP_NODELAY on the server's side, the second reply waits
// for the client's delayed acknowledgement of the first.
// The connection is opened once: a benchmark runs its function more than
// once, and a server that has not yet seen the previous close would refuse
// the next connection at its limit.
int PipelinedConnection(int port)
{
    // Initialised by the first call only. Later calls ignore their port and get the same
    // descriptor, or the same -1 if that connect failed.
    static int const fd = [port] {
        int const socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(socket);
            return -1;
        }
        return socket;
    }();
    return fd;
}

void BM_ControllerServerPipelined(benchmark::State& state)
{
    int const fd = PipelinedConnection(g_Controller->Port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    // Read input registers 0..9, unit 1, transaction ids 1 and 2.
    unsigned char const requests[24] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 10,
                                        0, 2, 0, 0, 0, 6, 1, 4, 0, 0, 0, 10};
    // 7 bytes of Modbus TCP header, the function code and the byte count make 9, then 10 registers
    // of 2 bytes: 29 per reply, 58 for both.
    constexpr std::size_t REPLY = 9 + 2 * 10;
    unsigned char replies[2 * REPLY];
    for (auto _ : state) {
        if (::send(fd, requests, sizeof(requests), 0) != static_cast<ssize_t>(sizeof(requests))) {
            state.SkipWithError("send failed");
            break;
        }
        // TCP may deliver the replies in pieces of any size, so the loop reads until all 58 bytes
        // are in. Leaving bytes behind would shift every later iteration.
        std::size_t received = 0;
        while (received < sizeof(replies)) {
            ssize_t const n = ::recv(fd, replies + received, sizeof(replies) - received, 0);
            if (n <= 0) {
                break;
            }
            received += static_cast<std::size_t>(n);
        }
        if (received != sizeof(replies)) {
            state.SkipWithError("the server closed the connection");
            break;
        }
    }
}

void BM_BareLibmodbusServer(benchmark::State& state) { ReadInputRegisters(state, g_BareClients); }

// The pair is registered twice in alternation, so a drift of the machine during the run shows up
// between rows of the same name. Real time is used because the threads mostly wait for replies,
// which costs no CPU time.
BENCHMARK(BM_BareLibmodbusServer)->Threads(CLIENTS)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ControllerServer)->Threads(CLIENTS)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareLibmodbusServer)->Threads(CLIENTS)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ControllerServer)->Threads(CLIENTS)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ControllerServerPipelined)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    // The servers come first because the clients need their ports. Destruction runs in reverse, so
    // the clients disconnect before the servers go down.
    Controller controller;
    BareServer bare;
    Clients controllerClients(controller.Port());
    Clients bareClients(bare.Port());
    g_Controller = &controller;
    g_Bare = &bare;
    g_ControllerClients = &controllerClients;
    g_BareClients = &bareClients;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
