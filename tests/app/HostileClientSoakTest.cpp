// The real controller in simulation under a soak of hostile CRI, Modbus and
// app API clients on 127.0.0.1: garbage, over-long and unterminated messages,
// half-open connections, clients that never read and connect-disconnect
// storms, while one honest client of each kind checks its answers. Once the
// hostile clients are gone, the server must hold no more memory, file
// descriptors or threads than it did idle, and the control cycle must not
// have missed more deadlines than it misses idle.

#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/ControllerProcess.h"
#include "app/HostileAppClients.h"
#include "cri/CriTestClient.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Period of the sample robot's control cycle.
constexpr double CYCLE_MS = 10.0;

long StatusKilobytes(pid_t pid, std::string const& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

long Entries(std::filesystem::path const& dir)
{
    std::error_code error;
    long count = 0;
    for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return count;
}

struct Usage {
    long residentKb = 0;
    long fds = 0;
    long threads = 0;
    long poolThreads = 0; // of them, in the gRPC library's own pools
};

// The gRPC library grows and shrinks its thread pools (its event engine,
// executor and the app API server's pollers) by its own rules: one more or
// less of those between two moments is no leak, a thread per call left
// behind is.
constexpr long POOL_SLACK = 2;

bool PoolThread(std::string const& name)
{
    for (char const* prefix : {"event_engine", "default-executo", "grpcpp_sync_ser", "resolver-execut",
                               "timer_manager", "grpc_global_tim"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

Usage Measure(pid_t pid)
{
    std::filesystem::path const proc = "/proc/" + std::to_string(pid);
    Usage usage{StatusKilobytes(pid, "VmRSS"), Entries(proc / "fd"), 0, 0};
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(proc / "task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++usage.threads;
        usage.poolThreads += PoolThread(name) ? 1 : 0;
    }
    return usage;
}

// Threads left behind: none of ours, and the gRPC pools within their slack.
bool ThreadsBack(Usage const& idle, Usage const& after)
{
    return after.threads - after.poolThreads <= idle.threads - idle.poolThreads &&
        after.poolThreads <= idle.poolThreads + POOL_SLACK;
}

// What the descriptors of the process refer to, for a failure message.
std::string FdTargets(pid_t pid)
{
    std::string text;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        text += entry.path().filename().string() + " -> " + std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return text;
}

// The names of the threads of the process, for a failure message.
std::string ThreadNames(pid_t pid)
{
    std::string text;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        text += name + "\n";
    }
    return text;
}

bool Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::size_t const close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A raw client socket of a hostile peer: non-blocking writes with short
// bounded waits, reads that discard.
class RawClient {
public:
    RawClient(int port, int receiveBuffer = 0)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Open = ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { ::close(m_Fd); }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    bool Open() const { return m_Open; }

    // False once the peer is gone or the bytes did not fit within 200 ms.
    bool Send(std::string_view bytes)
    {
        while (m_Open && !bytes.empty()) {
            ssize_t const sent = ::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd ready{m_Fd, POLLOUT, 0};
                if (::poll(&ready, 1, 200) <= 0) {
                    return false;
                }
            } else {
                m_Open = false;
            }
        }
        return m_Open;
    }

    // Reads and drops what has arrived; notes the end of the stream.
    void Drain()
    {
        char chunk[65536];
        for (;;) {
            ssize_t const received = ::recv(m_Fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (received > 0) {
                continue;
            }
            if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
                m_Open = false;
            }
            return;
        }
    }

    // Ends with a reset instead of an orderly close.
    void Reset()
    {
        linger const hard{1, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }

private:
    int m_Fd = -1;
    bool m_Open = false;
};

// Sends the bytes on a connection of their own and waits until the server
// has closed it, half a second at most.
void SendUntilClosed(int port, std::string const& bytes)
{
    RawClient client(port);
    client.Send(bytes);
    for (auto const end = Clock::now() + 500ms; client.Open() && Clock::now() < end;) {
        pollfd ready{-1, 0, 0};
        ::poll(&ready, 0, 10);
        client.Drain();
    }
}

std::string RandomBytes(std::mt19937& random, std::size_t size)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Bad and good CRI traffic in turn.
std::string HostileCriMessage(std::mt19937& random, int round)
{
    switch (round % 9) {
    case 0:
        return RandomBytes(random, 1 + random() % 2000);
    case 1:
        return "CRISTART 1 CMD ListFiles " + std::string(300'000, 'x') + " CRIEND\n";
    case 2:
        return "CRISTART 2 CMD GetVersion";
    case 3:
        return "CRISTART 99999999999999999999 CMD Override 1e400 CRIEND\n";
    case 4:
        return "CRISTART -x CMD GSIG nan true CRIEND\nCRISTART 4 CMD Override -0x7 CRIEND\n";
    case 5:
        return "CRISTART 5 ALIVEJOG 1e999 NaN inf - 0 0 0 0 0 CRIEND\n";
    case 6:
        return "CRIEND CRISTART CRISTART 6 CRIEND\n" + std::string(5000, 'y') + "\n";
    case 7:
        return "CRISTART 7 CMD GetVersion CRIEND\n";
    default:
        return std::string(70'000, 'z');
    }
}

// Bad and good Modbus TCP frames in turn (MBAP header, unit, PDU).
std::string HostileModbusFrame(std::mt19937& random, int round)
{
    auto frame = [](std::uint16_t protocol, std::uint16_t length, std::string const& rest) {
        std::string bytes{'\x01', '\x02', static_cast<char>(protocol >> 8), static_cast<char>(protocol & 0xFF),
                          static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
        return bytes + rest;
    };
    switch (round % 8) {
    case 0:
        return RandomBytes(random, 1 + random() % 600);
    case 1:
        return frame(0, 0, "");
    case 2:
        return frame(0, 0xFFFF, std::string(300, '\x03'));
    case 3:
        return frame(7, 6, std::string("\x01\x04\x00\x00\x00\x04", 6));
    case 4:
        return frame(0, 6, std::string("\x01\x04\x00\x00\x07\xD0", 6)); // 2000 registers
    case 5:
        return frame(0, 6, std::string("\x01\x03\xFF\xFF\x00\x7D", 6)); // past the table
    case 6:
        return frame(0, 2, std::string("\x01\x7F", 2));
    default:
        return frame(0, 6, std::string("\x01\x04\x00\x00\x00\x04", 6));
    }
}

class HostileClientSoakTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
        std::filesystem::path const project = m_Dir / "Data/Projects/EmbeddedCtrl.prj";
        std::string text;
        {
            std::ifstream in(project);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        m_ModbusPort = FreePort();
        std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
        std::size_t const at = text.find(sample);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, sample.size(),
                     R"(<ModbusServer Active="true" Port=")" + std::to_string(m_ModbusPort) +
                         R"(" MaxConnections="5"/>)");
        // An app without executable: the test is its client.
        std::size_t const apps = text.find("<Apps/>");
        ASSERT_NE(apps, std::string::npos);
        text.replace(apps, 7, std::string(R"(<Apps><App Name=")") + SOAK_APP + R"(" Enabled="true" Splitscreen="false"/></Apps>)");
        std::ofstream(project, std::ios::trunc) << text;
        std::filesystem::create_directories(m_Dir / "Data/Apps/soak");
        std::ofstream(m_Dir / "Data/Apps/soak/cvapp.xml")
            << "<App name=\"" << SOAK_APP << "\"><function name=\"Ping\"/></App>";
        // Freed memory is handed back at once, so resident memory shows what is held.
        std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        ::setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    }

    TempDir m_Dir;
    int m_ModbusPort = 0;
};

// The honest CRI client: the version query answered within a bound, the
// longest cycle of every "CYCLESTAT" seen on the way collected.
class HonestCri {
public:
    explicit HonestCri(int port) : m_Client(CriTestClient::Connect(port)) {}

    bool Connected() { return m_Client && m_Client->AwaitGreeting(); }

    bool AskVersion(std::vector<double>& longestCycles)
    {
        auto const asked = Clock::now();
        m_Client->Request(++m_Id, "CMD GetVersion");
        auto const reply = m_Client->NextWhere(
            [&longestCycles](CriTestClient::Frame const& f) {
                if (f.text.rfind("CYCLESTAT ", 0) == 0) {
                    longestCycles.push_back(std::stod(f.text.substr(10)));
                }
                // Variables the apps set are published too.
                return f.text.rfind("LOGMSG ", 0) != 0 && f.text.rfind("MESSAGE ", 0) != 0 &&
                    f.text.rfind("VARINFO ", 0) != 0 && !CriTestClient::IsPublished(f.text);
            },
            3s);
        bool const answered = reply && reply->text == "INFO Version Corvane 17" &&
            Clock::now() - asked < 3s;
        if (!answered) {
            ADD_FAILURE() << "version query " << m_Id << " answered " << (reply ? reply->text : "nothing");
        }
        return answered;
    }

private:
    std::unique_ptr<CriTestClient> m_Client;
    int m_Id = 0;
};

// Share of statistics windows whose longest cycle skipped a deadline.
double MissedShare(std::vector<double> const& longestCycles)
{
    if (longestCycles.empty()) {
        return 0.0;
    }
    long missed = 0;
    for (double ms : longestCycles) {
        missed += ms >= 2 * CYCLE_MS ? 1 : 0;
    }
    return static_cast<double>(missed) / static_cast<double>(longestCycles.size());
}

// The port the app API listens on, from its log line; -1 until it is out.
int AppApiPort(std::string const& output)
{
    static constexpr std::string_view LINE = "gRPC-Server listening on 0.0.0.0:";
    std::size_t const at = output.find(LINE);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + LINE.size());
}

// The deadlines the control cycle missed, as the timer counts them, from the
// statistics lines the controller logs every few seconds.
class OverrunLines {
public:
    struct Sample {
        std::size_t line = 0; // how many statistics lines were out
        long overruns = 0;    // the count of the last of them
        Clock::time_point seen;
    };

    explicit OverrunLines(ControllerProcess const& controller) : m_Controller(controller) {}

    // The first sample with more than `after` lines; empty after the timeout.
    std::optional<Sample> After(std::size_t after, std::chrono::milliseconds timeout)
    {
        for (auto const end = Clock::now() + timeout;;) {
            std::optional<Sample> sample = Now();
            if (sample && sample->line > after) {
                return sample;
            }
            if (Clock::now() >= end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // The last line out now; empty before the first.
    std::optional<Sample> Now() const
    {
        static constexpr std::string_view LINE = "RobotMaster: cycle ";
        static constexpr std::string_view COUNT = ", overruns ";
        std::string const output = m_Controller.Output();
        Clock::time_point const seen = Clock::now();
        std::optional<Sample> sample;
        for (std::size_t at = output.find(LINE); at != std::string::npos; at = output.find(LINE, at + 1)) {
            std::size_t const count = output.find(COUNT, at);
            if (count == std::string::npos || output.find('\n', at) < count) {
                continue;
            }
            sample = Sample{sample ? sample->line + 1 : 1, std::atol(output.c_str() + count + COUNT.size()), seen};
        }
        return sample;
    }

private:
    ControllerProcess const& m_Controller;
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

TEST_F(HostileClientSoakTest, HonestClientsAreServedAndNothingLeaks)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Modbus Server started")) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    int const criPort = controller.CriPort();
    ASSERT_GT(criPort, 0) << controller.Output();
    int const appPort = AppApiPort(controller.Output());
    ASSERT_GT(appPort, 0) << controller.Output();
    pid_t const pid = controller.Pid();
    OverrunLines overruns(controller);

    HonestCri cri(criPort);
    ASSERT_TRUE(cri.Connected()) << controller.Output();
    modbus_t* const plc = modbus_new_tcp("127.0.0.1", m_ModbusPort);
    ASSERT_NE(plc, nullptr);
    std::unique_ptr<modbus_t, void (*)(modbus_t*)> const plcOwner(plc, [](modbus_t* m) {
        modbus_close(m);
        modbus_free(m);
    });
    modbus_set_response_timeout(plc, 3, 0);
    ASSERT_EQ(modbus_connect(plc), 0);
    std::array<std::uint16_t, 4> idleRegisters{};
    ASSERT_EQ(modbus_read_input_registers(plc, 0, 4, idleRegisters.data()), 4);
    EXPECT_EQ(idleRegisters[0], 980);
    auto plcReads = [&] {
        std::array<std::uint16_t, 4> values{};
        std::uint16_t axes = 0;
        return modbus_read_input_registers(plc, 0, 4, values.data()) == 4 && values == idleRegisters &&
            modbus_read_input_registers(plc, 20, 1, &axes) == 1 && axes == 6;
    };
    HonestApp app(appPort);
    ASSERT_TRUE(app.Learn()) << controller.Output();

    // Idle: the honest clients served for a while, the cycle measured from
    // one statistics line to the second after it.
    std::optional<OverrunLines::Sample> const idleStart = overruns.After(0, 15s);
    ASSERT_TRUE(idleStart) << controller.Output();
    std::optional<OverrunLines::Sample> idleEnd = idleStart;
    std::vector<double> idleCycles;
    for (auto const end = Clock::now() + 30s;
         (idleCycles.size() < 8 || idleEnd->line < idleStart->line + 2) && Clock::now() < end;) {
        ASSERT_TRUE(cri.AskVersion(idleCycles)) << controller.Output();
        ASSERT_TRUE(plcReads());
        ASSERT_TRUE(app.Round()) << controller.Output();
        idleEnd = overruns.Now();
    }
    ASSERT_GE(idleCycles.size(), 8U);
    ASSERT_GE(idleEnd->line, idleStart->line + 2);
    // Every kind of hostile app traffic once before memory is measured idle:
    // what the app API server sets up on first use is no leak, what each
    // further round leaves behind is.
    long const fdsBefore = Measure(pid).fds;
    {
        auto stub = corvaneapp::CorvaneApp::NewStub(AppChannel(appPort));
        for (int kind = 0; kind < HOSTILE_CALL_KINDS; ++kind) {
            ASSERT_TRUE(HostileAppCall(*stub, kind)) << "hostile app call " << kind << " answered wrongly";
        }
        std::mt19937 random(4U);
        for (int kind = 0; kind < HOSTILE_HTTP2_KINDS; ++kind) {
            SendUntilClosed(appPort, HostileHttp2Bytes(random, kind));
        }
    }
    // Its connections closed.
    for (auto const end = Clock::now() + 10s; Measure(pid).fds > fdsBefore && Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
    }
    Usage const idle = Measure(pid);
    ASSERT_EQ(idle.fds, fdsBefore);
    ASSERT_GT(idle.residentKb, 0);

    std::atomic<bool> stop{false};
    std::atomic<long> hostileConnections{0};
    std::vector<std::thread> hostile;
    // Garbage: reconnects whenever the server ends the connection.
    auto garbage = [&](int port, std::function<std::string(std::mt19937&, int)> message, unsigned seed) {
        std::mt19937 random(seed);
        for (int round = 0; !stop && round < 100'000;) {
            RawClient client(port);
            ++hostileConnections;
            for (; !stop && client.Open(); ++round) {
                client.Send(message(random, round));
                client.Drain();
            }
        }
    };
    hostile.emplace_back(garbage, criPort, HostileCriMessage, 1U);
    hostile.emplace_back(garbage, m_ModbusPort, HostileModbusFrame, 2U);
    // Each kind of broken HTTP/2 a few times on the app API port, a
    // connection each, until the server has closed it or half a second
    // passed.
    hostile.emplace_back([&] {
        std::mt19937 random(3U);
        for (int round = 0; !stop && round < 4 * HOSTILE_HTTP2_KINDS; ++round) {
            ++hostileConnections;
            SendUntilClosed(appPort, HostileHttp2Bytes(random, round));
        }
    });
    // Half-open: half a message, then silence while it lasts.
    auto halfOpen = [&](int port, std::string const& half) {
        RawClient client(port);
        ++hostileConnections;
        client.Send(half);
        while (!stop) {
            pollfd ready{-1, 0, 0};
            ::poll(&ready, 0, 50);
        }
    };
    hostile.emplace_back(halfOpen, criPort, std::string("CRISTART 12 CMD GetVer"));
    hostile.emplace_back(halfOpen, m_ModbusPort, std::string("\x00\x01\x00", 3));
    hostile.emplace_back(halfOpen, appPort, std::string("PRI * HTTP/2.0\r\n"));
    // Never reads, with a small receive buffer, asking for long answers.
    auto neverReads = [&](int port, std::string const& opening, std::string const& request, int connections) {
        std::string burst;
        for (int i = 0; i < 100; ++i) {
            burst += request;
        }
        for (int connection = 0; !stop && connection < connections; ++connection) {
            RawClient client(port, 4096);
            ++hostileConnections;
            client.Send(opening);
            while (!stop && client.Open()) {
                if (!client.Send(burst)) {
                    pollfd ready{-1, 0, 0};
                    ::poll(&ready, 0, 20);
                }
                // A peer that has closed shows by a failing send only.
            }
        }
    };
    hostile.emplace_back(neverReads, criPort, "", std::string("CRISTART 3 CMD ListFiles Programs CRIEND\n"), 20);
    hostile.emplace_back(neverReads, m_ModbusPort, "",
                         std::string("\x00\x09\x00\x00\x00\x06\x01\x03\x00\x00\x00\x7D", 12), 20);
    // App streams that are never read, held open through the soak. Those the
    // server does not take block their opening until cancelled at the end.
    std::vector<std::unique_ptr<grpc::ClientContext>> unread;
    for (int i = 0; i < 40; ++i) {
        unread.push_back(std::make_unique<grpc::ClientContext>());
    }
    hostile.emplace_back([&] {
        auto stub = corvaneapp::CorvaneApp::NewStub(AppChannel(appPort));
        ++hostileConnections;
        corvaneapp::RobotStateRequest request;
        request.set_app_name(SOAK_APP);
        std::vector<std::unique_ptr<grpc::ClientReader<corvaneapp::RobotState>>> streams;
        for (auto& context : unread) {
            streams.push_back(stub->GetRobotStateStream(context.get(), request));
        }
        for (auto& stream : streams) {
            stream->Finish();
        }
    });
    // App calls with bad and oversized fields.
    std::atomic<long> hostileCalls{0};
    hostile.emplace_back([&] {
        auto stub = corvaneapp::CorvaneApp::NewStub(AppChannel(appPort));
        ++hostileConnections;
        for (int round = 0; !stop && round < 2 * HOSTILE_CALL_KINDS; ++round, ++hostileCalls) {
            if (!HostileAppCall(*stub, round)) {
                ADD_FAILURE() << "hostile app call " << round % HOSTILE_CALL_KINDS << " answered wrongly";
            }
        }
    });
    // Connect-disconnect storms: plain closes, resets, a close mid-message.
    auto storm = [&](int port, std::string const& partial, int rounds) {
        for (int round = 0; !stop && round < rounds; ++round) {
            RawClient client(port);
            ++hostileConnections;
            if (round % 3 == 1) {
                client.Reset();
            } else if (round % 3 == 2) {
                client.Send(partial);
            }
        }
    };
    hostile.emplace_back(storm, criPort, std::string("CRISTART 8 CMD GetVersion CRI"), 400);
    hostile.emplace_back(storm, m_ModbusPort, std::string("\x00\x01\x00\x00\x00\x06\x01", 7), 400);
    hostile.emplace_back(storm, appPort, std::string("PRI * HTTP/2.0\r\n\r\nSM"), 100);

    // Traffic: the honest clients checked throughout.
    std::vector<double> loadCycles;
    int honestRounds = 0;
    int criFailures = 0;
    int modbusFailures = 0;
    int appFailures = 0;
    auto const soakStarted = Clock::now();
    for (auto const end = Clock::now() + 15s; Clock::now() < end; ++honestRounds) {
        criFailures += cri.AskVersion(loadCycles) ? 0 : 1;
        modbusFailures += plcReads() ? 0 : 1;
        appFailures += app.Round() ? 0 : 1;
    }
    stop = true;
    for (auto& context : unread) {
        context->TryCancel();
    }
    for (std::thread& t : hostile) {
        t.join();
    }
    unread.clear(); // their calls hold the connection
    double const soakSeconds = Seconds(Clock::now() - soakStarted);
    EXPECT_EQ(criFailures, 0) << honestRounds << " rounds";
    EXPECT_EQ(modbusFailures, 0) << honestRounds << " rounds";
    EXPECT_EQ(appFailures, 0) << honestRounds << " rounds";
    EXPECT_GT(hostileConnections.load(), 100);
    EXPECT_EQ(hostileCalls.load(), 2 * HOSTILE_CALL_KINDS);
    // The hostile clients reached the paths they aim at.
    EXPECT_GT(controller.Count("Modbus: Cannot accept new client (limit 5 reached)"), 0U);
    EXPECT_GT(controller.Count("CRI-Server: Read buffer filled without CRIEND token"), 0U);
    EXPECT_GT(controller.Count("AppManager: App 'Intruder' is not known!"), 0U);
    ASSERT_TRUE(Alive(pid)) << controller.Output();

    // The misses from the last statistics line before the soak to the first
    // after it.
    std::optional<OverrunLines::Sample> const soakEnd = overruns.After(overruns.Now()->line, 15s);
    ASSERT_TRUE(soakEnd) << controller.Output();

    // The server drops what the hostile clients left within a bounded wait.
    Usage after = Measure(pid);
    for (auto const end = Clock::now() + 20s; Clock::now() < end;) {
        after = Measure(pid);
        if (after.fds <= idle.fds && ThreadsBack(idle, after) &&
            after.residentKb * 10 <= idle.residentKb * 11) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(after.fds, idle.fds) << FdTargets(pid);
    EXPECT_TRUE(ThreadsBack(idle, after)) << idle.threads << " threads idle (" << idle.poolThreads
                                          << " in gRPC pools), " << after.threads << " after ("
                                          << after.poolThreads << "):\n"
                                          << ThreadNames(pid);
    EXPECT_LE(after.residentKb * 10, idle.residentKb * 11)
        << idle.residentKb << " kB idle, " << after.residentKb << " kB after";

    // Still served, and the cycle kept its deadlines as it does idle.
    std::vector<double> afterCycles;
    EXPECT_TRUE(cri.AskVersion(afterCycles)) << controller.Output();
    EXPECT_TRUE(plcReads());
    EXPECT_TRUE(app.Round());
    ASSERT_GE(loadCycles.size(), 10U);
    // Deadlines missed as the timer counts them (a cycle that could not start
    // on time): from the last statistics line before the soak to the first
    // after it, no more than twice the idle rate over that time, plus one in
    // a hundred cycles for a machine busy with other work (the soak's own
    // clients run on it too).
    double const idleSeconds = Seconds(idleEnd->seen - idleStart->seen);
    long const idleMisses = idleEnd->overruns - idleStart->overruns;
    double const measuredSeconds = Seconds(soakEnd->seen - idleEnd->seen);
    long const soakMisses = soakEnd->overruns - idleEnd->overruns;
    double const allowedMisses =
        2.0 * static_cast<double>(idleMisses) * measuredSeconds / idleSeconds + measuredSeconds * 1000.0 / CYCLE_MS / 100.0;
    EXPECT_LE(static_cast<double>(soakMisses), allowedMisses)
        << idleMisses << " missed in " << idleSeconds << " s idle, " << soakMisses << " in " << measuredSeconds
        << " s around the soak";
    std::printf("overruns: idle %ld in %.1f s, soak %ld in %.1f s (soak traffic %.1f s, %.1f allowed); cycle: idle %zu windows, "
                "%.2f missed; load %zu windows, %.2f missed; %d honest rounds, %ld hostile app calls; "
                "usage idle %ld kB %ld fds %ld threads, after %ld kB %ld fds %ld threads, %ld hostile connections\n",
                idleMisses, idleSeconds, soakMisses, measuredSeconds, soakSeconds, allowedMisses, idleCycles.size(),
                MissedShare(idleCycles), loadCycles.size(), MissedShare(loadCycles), honestRounds,
                hostileCalls.load(), idle.residentKb, idle.fds, idle.threads, after.residentKb, after.fds,
                after.threads, hostileConnections.load());
    EXPECT_TRUE(Alive(pid));
}

} // namespace
} // namespace Corvane::Test
