// The real controller in simulation under a soak of hostile CRI, Modbus and
// app API clients on 127.0.0.1: garbage, over-long and unterminated messages,
// half-open connections, clients that never read, ping floods, many garbage
// connections and connect-disconnect storms, while one honest client of each
// kind checks its answers, the CRI client's answered about as fast as idle.
// Once the hostile clients are gone, the server must hold no more heap, file
// descriptors or threads than it did idle after a shorter round of the same
// traffic, and the control cycle must not have missed more deadlines than it
// misses idle. The soak runs twice in one process: the second round may add
// little to the resident memory the first left. Then two batches of clients
// that connect, are answered once and go: the second may add only a few kB
// a connection to the resident memory the first left, and the honest
// client is answered meanwhile about as fast as when no one connects. The heap is what the controller
// logs as in use: resident memory also counts what the allocator keeps of
// the traffic's peaks, which differs from build to build.
//
// A cycle can miss its deadline because something held it up (a lock, a
// wait) or because the machine gave it no processor in time. Only the first
// is the hostile clients' doing: a busy machine (other tests beside this
// one, the soak's own clients, a cycle without real-time priority) does the
// second. The kernel tells the two apart, and the test allows the misses the
// time the cycle waited for a processor explains.

#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/ControllerProcess.h"
#include "shell/HostileAppClients.h"
#include "shell/HostileTraffic.h"
#include "cri/CriTestClient.h"
#include "foundation/Filesystem.h"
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
    long poolThreads = 0;     // of them, in the gRPC library's own pools
    long executorThreads = 0; // of those, in its executor
};

// The gRPC library grows and shrinks its thread pools (its event engine,
// executor and the app API server's pollers) by its own rules: one more or
// less of those between two moments is no leak, a thread per call left
// behind is. Its executor adds a thread whenever work queues up, up to
// twice the processors, and keeps it until the process ends.
constexpr long POOL_SLACK = 2;
constexpr char const* EXECUTOR = "default-executo";

bool PoolThread(std::string const& name)
{
    for (char const* prefix : {"event_engine", EXECUTOR, "grpcpp_sync_ser", "resolver-execut", "timer_manager",
                               "grpc_global_tim"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

Usage Measure(pid_t pid)
{
    std::filesystem::path const proc = "/proc/" + std::to_string(pid);
    Usage usage{StatusKilobytes(pid, "VmRSS"), Entries(proc / "fd"), 0, 0, 0};
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(proc / "task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++usage.threads;
        usage.poolThreads += PoolThread(name) ? 1 : 0;
        usage.executorThreads += name.rfind(EXECUTOR, 0) == 0 ? 1 : 0;
    }
    return usage;
}

// Threads left behind: none of ours, the executor within its bound and the
// other gRPC pools within their slack.
bool ThreadsBack(Usage const& idle, Usage const& after)
{
    long const executorBound = std::max(idle.executorThreads, 2L * std::thread::hardware_concurrency());
    return after.threads - after.poolThreads <= idle.threads - idle.poolThreads &&
        after.executorThreads <= executorBound &&
        after.poolThreads - after.executorThreads <= idle.poolThreads - idle.executorThreads + POOL_SLACK;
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

// The control cycle's thread ("cycle") as the kernel accounts it.
class CycleThread {
public:
    struct Account {
        Clock::time_point at;
        double readyMs = 0.0; // runnable, but waiting for a processor
        long sleeps = 0;      // went to sleep of its own accord: its timer's wait, or blocked
    };

    explicit CycleThread(pid_t pid)
    {
        std::filesystem::path const tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "cycle") {
                m_Task = entry.path();
            }
        }
    }

    bool Found() const { return !m_Task.empty(); }

    Account Read() const
    {
        Account account;
        account.at = Clock::now();
        // "<on cpu ns> <waiting for a cpu ns> <timeslices>"
        std::ifstream schedstat(m_Task / "schedstat");
        double onCpuNs = 0.0;
        double readyNs = 0.0;
        schedstat >> onCpuNs >> readyNs;
        account.readyMs = readyNs / 1e6;
        std::ifstream status(m_Task / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                account.sleeps = std::stol(line.substr(line.find(':') + 1));
            }
        }
        return account;
    }

private:
    std::filesystem::path m_Task;
};

// A thread that does nothing but wait for deadlines one cycle apart, as the
// control cycle's timer does (an absolute sleep on the monotonic clock, at
// the cycle's real-time priority where the process may take it). Its
// wake-ups that came more than half a cycle late are what the machine did
// to any cycle at that moment (a timer interrupt held up, another
// real-time thread on the processor), whatever the controller's clients do.
class BareCycle {
public:
    BareCycle() : m_Thread([this] { Run(); }) {}
    ~BareCycle()
    {
        m_Stop = true;
        m_Thread.join();
    }
    BareCycle(BareCycle const&) = delete;
    BareCycle& operator=(BareCycle const&) = delete;

    long LateWakes() const { return m_LateWakes.load(); }

private:
    void Run()
    {
        sched_param param{};
        param.sched_priority = 1;
        // Without the right it waits at its normal priority: late more often,
        // so it allows more, never less, than a cycle at that priority meets.
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
        auto const period = std::chrono::microseconds(static_cast<long>(CYCLE_MS * 1000.0));
        Clock::time_point deadline = Clock::now() + period;
        while (!m_Stop.load()) {
            auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
            timespec const at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            Clock::time_point const now = Clock::now();
            if (now - deadline > period / 2) {
                m_LateWakes.fetch_add(1);
            }
            // As the cycle's timer: no catching up once a deadline passed.
            deadline = std::max(deadline + period, now);
        }
    }

    std::atomic<bool> m_Stop{false};
    std::atomic<long> m_LateWakes{0};
    std::thread m_Thread; // last: it starts with the members above in place
};

bool Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::size_t const close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class HostileClientSoakTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        // Two apps: the test is their client, honest as the one and hostile
        // as the other.
        m_ModbusPort = PrepareHostileProject(m_Dir.path(), 5, {{"soak", SOAK_APP}, {"soakhostile", HOSTILE_APP}});
        ASSERT_GT(m_ModbusPort, 0);
    }

    TempDir m_Dir;
    int m_ModbusPort = 0;
};

// The honest CRI client: the version query answered within a bound, the
// longest cycle of every "CYCLESTAT" seen on the way collected. It reads all
// the time, on a thread of its own, as a client must: the server drops one
// that leaves what it sends unread for a few seconds, which the test's other
// clients and waits could otherwise take on a loaded machine.
class HonestCri {
public:
    explicit HonestCri(int port) : m_Client(CriTestClient::Connect(port)) {}
    ~HonestCri()
    {
        m_Stop = true;
        if (m_Reader.joinable()) {
            m_Reader.join();
        }
    }
    HonestCri(HonestCri const&) = delete;
    HonestCri& operator=(HonestCri const&) = delete;

    // Connected, greeted and answered once (the server closes a connection
    // whose first request does not come within a few seconds); from then on
    // the reader takes every frame.
    bool Connected()
    {
        if (!m_Client || !m_Client->AwaitGreeting()) {
            return false;
        }
        m_Reader = std::thread([this] {
            while (!m_Stop) {
                std::optional<CriTestClient::Frame> frame = m_Client->Next(50ms);
                if (!frame) {
                    continue;
                }
                std::lock_guard lock(m_Mutex);
                if (frame->text.rfind("CYCLESTAT ", 0) == 0) {
                    m_Cycles.push_back(std::stod(frame->text.substr(10)));
                } else if (frame->text.rfind("LOGMSG ", 0) != 0 && frame->text.rfind("MESSAGE ", 0) != 0 &&
                           frame->text.rfind("VARINFO ", 0) != 0 && !CriTestClient::IsPublished(frame->text)) {
                    // Variables the apps set are published too.
                    m_Replies.push_back(std::move(frame->text));
                    m_Replied.notify_all();
                }
            }
        });
        std::vector<double> cycles;
        return AskVersion(cycles);
    }

    bool AskVersion(std::vector<double>& longestCycles)
    {
        std::unique_lock lock(m_Mutex);
        m_Replies.clear();
        auto const asked = Clock::now();
        m_Client->Request(++m_Id, "CMD GetVersion");
        bool const replied = m_Replied.wait_until(lock, asked + 3s, [this] { return !m_Replies.empty(); });
        m_Latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        bool const answered = replied && m_Replies.front() == "INFO Version Corvane 17";
        if (!answered) {
            ADD_FAILURE() << "version query " << m_Id << " answered " << (replied ? m_Replies.front() : "nothing");
        }
        TakeCycles(longestCycles);
        return answered;
    }

    // How long each version query took to be answered (ms) since the last
    // call; an unanswered one counts its whole wait.
    std::vector<double> TakeLatencies()
    {
        std::lock_guard lock(m_Mutex);
        return std::exchange(m_Latencies, {});
    }

    // The statistics that came meanwhile.
    void Drain(std::vector<double>& longestCycles)
    {
        std::lock_guard lock(m_Mutex);
        TakeCycles(longestCycles);
    }

private:
    void TakeCycles(std::vector<double>& longestCycles)
    {
        longestCycles.insert(longestCycles.end(), m_Cycles.begin(), m_Cycles.end());
        m_Cycles.clear();
    }

    std::unique_ptr<CriTestClient> m_Client;
    int m_Id = 0;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::condition_variable m_Replied;
    std::vector<std::string> m_Replies;
    std::vector<double> m_Cycles;
    std::vector<double> m_Latencies;
    std::thread m_Reader;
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

// The value at share q (0..1) of the sorted values; q 1 is the largest.
double Percentile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    auto const at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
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
        CycleThread::Account cycle; // the cycle's thread when it was seen
        long bareLateWakes = 0;     // the bare cycle's late wake-ups by then
    };

    OverrunLines(ControllerProcess const& controller, CycleThread const& cycle, BareCycle const& bare)
        : m_Controller(controller), m_Cycle(cycle), m_Bare(bare)
    {
    }

    // The first sample with more than `after` lines; empty after the
    // timeout. `waiting` runs between the looks.
    std::optional<Sample> After(std::size_t after, std::chrono::milliseconds timeout,
                                std::function<void()> const& waiting = [] {})
    {
        for (auto const end = Clock::now() + timeout;;) {
            std::optional<Sample> sample = Now();
            if (sample && sample->line > after) {
                return sample;
            }
            if (Clock::now() >= end) {
                return std::nullopt;
            }
            waiting();
            std::this_thread::sleep_for(20ms);
        }
    }

    // The last line out now; empty before the first.
    std::optional<Sample> Now() const
    {
        static constexpr std::string_view LINE = "RobotMaster: cycle ";
        static constexpr std::string_view COUNT = ", overruns ";
        CycleThread::Account const cycle = m_Cycle.Read();
        long const bareLateWakes = m_Bare.LateWakes();
        std::string const output = m_Controller.Output();
        Clock::time_point const seen = Clock::now();
        std::optional<Sample> sample;
        for (std::size_t at = output.find(LINE); at != std::string::npos; at = output.find(LINE, at + 1)) {
            std::size_t const count = output.find(COUNT, at);
            if (count == std::string::npos || output.find('\n', at) < count) {
                continue;
            }
            sample = Sample{sample ? sample->line + 1 : 1, std::atol(output.c_str() + count + COUNT.size()), seen,
                            cycle, bareLateWakes};
        }
        return sample;
    }

private:
    ControllerProcess const& m_Controller;
    CycleThread const& m_Cycle;
    BareCycle const& m_Bare;
};

// The heap the controller holds, from the line it logs with every status
// line: "Memory: heap in use <kB> kB".
class HeapLines {
public:
    struct Sample {
        std::size_t line = 0; // how many heap lines were out
        long kb = 0;          // the figure of the last of them
    };

    explicit HeapLines(ControllerProcess const& controller) : m_Controller(controller) {}

    // The first sample with more than `after` lines; empty after the
    // timeout. `waiting` runs between the looks.
    std::optional<Sample> After(std::size_t after, std::chrono::milliseconds timeout,
                                std::function<void()> const& waiting = [] {}) const
    {
        for (auto const end = Clock::now() + timeout;;) {
            std::optional<Sample> sample = Now();
            if (sample && sample->line > after) {
                return sample;
            }
            if (Clock::now() >= end) {
                return std::nullopt;
            }
            waiting();
            std::this_thread::sleep_for(20ms);
        }
    }

    // The last line out now; empty before the first.
    std::optional<Sample> Now() const
    {
        static constexpr std::string_view LINE = "Memory: heap in use ";
        std::string const output = m_Controller.Output();
        std::optional<Sample> sample;
        for (std::size_t at = output.find(LINE); at != std::string::npos; at = output.find(LINE, at + 1)) {
            sample = Sample{sample ? sample->line + 1 : 1, std::atol(output.c_str() + at + LINE.size())};
        }
        return sample;
    }

private:
    ControllerProcess const& m_Controller;
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Silent CRI and Modbus connections that never complete a request, in
// waves until stopped, each held past the servers' first-request deadlines:
// the servers close them (or refuse them while full) and the honest
// clients are served throughout.
class SilentConnections {
public:
    static constexpr int PER_SERVER = 5;

    SilentConnections(int criPort, int modbusPort)
        : m_Thread([this, criPort, modbusPort] {
              while (!m_Stop) {
                  std::vector<std::unique_ptr<RawClient>> held;
                  for (int port : {criPort, modbusPort}) {
                      // One more than the Modbus server takes.
                      int const count = port == modbusPort ? PER_SERVER + 1 : PER_SERVER;
                      for (int i = 0; i < count; ++i) {
                          held.push_back(std::make_unique<RawClient>(port));
                      }
                  }
                  m_Connections += static_cast<long>(held.size());
                  for (auto const end = Clock::now() + 6s; !m_Stop && Clock::now() < end;) {
                      pollfd none{-1, 0, 0};
                      ::poll(&none, 0, 50);
                  }
              }
          })
    {
    }
    ~SilentConnections() { Stop(); }
    SilentConnections(SilentConnections const&) = delete;
    SilentConnections& operator=(SilentConnections const&) = delete;

    void Stop()
    {
        m_Stop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    long Connections() const { return m_Connections; }

private:
    std::atomic<bool> m_Stop{false};
    std::atomic<long> m_Connections{0};
    std::thread m_Thread;
};

// The hostile traffic of the soak, and the shorter round of it before idle
// memory is measured.
constexpr HostileAmount SOAK{.garbageConnections = 1000, .callRounds = 2, .http2Rounds = 4, .stormRounds = 400,
                             .appStormRounds = 100};
constexpr auto SOAK_TIME = 15s;
constexpr HostileAmount WARM_UP{.garbageConnections = 200, .callRounds = 1, .http2Rounds = 1, .stormRounds = 100,
                                .appStormRounds = 25};
constexpr auto WARM_UP_TIME = 4s;
// Rounds of the soak in one process: the second shows what the first left
// that more traffic grows.
constexpr int SOAK_ROUNDS = 2;
// Batches of clients that connect, are answered once and go, on the CRI and
// the Modbus server: how many in a batch on each, and how many CRI clients
// at once (with the honest one and those still closing, never more than
// the server's five slots: a sixth would find the slots full and close one
// that has not yet spoken).
constexpr int CHURN_CONNECTIONS = 300;
constexpr int CHURN_CRI_WORKERS = 3;
// What each connection of the second batch may add to the resident memory
// the first left: the allocator's own bookkeeping and the sanitizer's
// records of the threads a connection starts come and go within it (a few
// kB a connection, either way); a buffer each connection left behind would
// not. Under the address sanitizer the resident figure also holds what was
// freed, up to its quarantine (16 MB here: about what two batches free, seen
// as +30 kB a connection one run and +3 kB the next), so there only the
// heap in use is bounded.
constexpr long CHURN_GROWTH_PER_CONNECTION_BYTES = 32 * 1024;
// What each connection of the second batch may add to the heap in use (the
// allocator's live bytes, without what it keeps or holds in quarantine) the
// first left: seen 0 to 3 bytes; a connection's objects left behind (its line
// heads alone are 1.5 kB) would add more than this.
constexpr long CHURN_HEAP_PER_CONNECTION_BYTES = 1024;
// The honest CRI client asks at this pace while the batches come and for a
// while before, when no one else connects: each answer then shows whether
// its server was held up at that moment. The answers during the batches:
// 90 % within this many times those before (or the floor).
constexpr auto HONEST_PACE = 10ms;
constexpr auto CHURN_REFERENCE_TIME = 3s;
constexpr double CHURN_LATENCY_FACTOR = 5.0;
constexpr double CHURN_LATENCY_FLOOR_MS = 10.0;
// The honest client's answers under the soak: the median within this many
// times the idle one (or the floor, for a fast idle), and none slower than
// the ceiling. The soak's own clients load the machine: on one busy with
// other work too, the honest median came to 22 ms (idle 2 ms). A wait that
// a new connection holds shows far more clearly in the batches after the
// rounds.
constexpr double LATENCY_MEDIAN_FACTOR = 5.0;
constexpr double LATENCY_MEDIAN_FLOOR_MS = 40.0;
constexpr double LATENCY_CEILING_MS = 1000.0;
// The ceiling of every wait for the controller (a log line every few
// seconds, connections closing, memory given back): generous, since a
// controller on a machine busy with other work logs and answers late, and a
// wait that is met ends at once.
constexpr auto PATIENCE = 120s;

namespace {

TEST_F(HostileClientSoakTest, HonestClientsAreServedAndNothingLeaks)
{
#if defined(__SANITIZE_ADDRESS__) || defined(CORVANE_ADDRESS_SANITIZER)
    // The address sanitizer keeps freed memory out of use (up to 256 MB by
    // default) to catch a use after the free: resident memory would grow by
    // that hold, round after round, leak or not. A smaller hold still
    // catches a use soon after the free.
    std::string const asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=16").c_str(), 1);
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#else
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
#endif
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Modbus Server started")) << controller.Output();
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    int const criPort = controller.CriPort();
    ASSERT_GT(criPort, 0) << controller.Output();
    int const appPort = AppApiPort(controller.Output());
    ASSERT_GT(appPort, 0) << controller.Output();
    pid_t const pid = controller.Pid();
    CycleThread const cycleThread(pid);
    ASSERT_TRUE(cycleThread.Found()) << ThreadNames(pid);
    BareCycle const bareCycle;
    OverrunLines overruns(controller, cycleThread, bareCycle);
    HeapLines heap(controller);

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
    // While the test only waits, the honest CRI client goes on reading.
    std::vector<double> waitCycles;
    auto const reading = [&cri, &waitCycles] { cri.Drain(waitCycles); };

    // Idle: the honest clients served for a while, the cycle measured from
    // one statistics line to the second after it.
    cri.TakeLatencies();
    std::optional<OverrunLines::Sample> const idleStart = overruns.After(0, PATIENCE, reading);
    ASSERT_TRUE(idleStart) << controller.Output();
    std::optional<OverrunLines::Sample> idleEnd = idleStart;
    std::vector<double> idleCycles;
    for (auto const end = Clock::now() + PATIENCE;
         (idleCycles.size() < 8 || idleEnd->line < idleStart->line + 2) && Clock::now() < end;) {
        ASSERT_TRUE(cri.AskVersion(idleCycles)) << controller.Output();
        ASSERT_TRUE(plcReads());
        ASSERT_TRUE(app.Round()) << controller.Output();
        idleEnd = overruns.Now();
    }
    ASSERT_GE(idleCycles.size(), 8U);
    ASSERT_GE(idleEnd->line, idleStart->line + 2);
    // The honest client's answers while idle, against which the soak's are
    // bounded.
    std::vector<double> const idleLatencies = cri.TakeLatencies();
    ASSERT_FALSE(idleLatencies.empty());
    // Honest rounds of all three clients for the time given; the failures
    // counted, the longest cycles collected.
    struct Honest {
        int rounds = 0;
        int criFailures = 0;
        int modbusFailures = 0;
        int appFailures = 0;
    };
    auto serve = [&](Clock::duration length, std::vector<double>& cycles) {
        Honest honest;
        for (auto const end = Clock::now() + length; Clock::now() < end; ++honest.rounds) {
            honest.criFailures += cri.AskVersion(cycles) ? 0 : 1;
            honest.modbusFailures += plcReads() ? 0 : 1;
            honest.appFailures += app.Round() ? 0 : 1;
        }
        return honest;
    };
    auto expectServed = [](Honest const& honest) {
        EXPECT_EQ(honest.criFailures, 0) << honest.rounds << " rounds";
        EXPECT_EQ(honest.modbusFailures, 0) << honest.rounds << " rounds";
        EXPECT_EQ(honest.appFailures, 0) << honest.rounds << " rounds";
    };

    // A short round of every hostile client before memory is measured idle:
    // what the servers set up on first use, and the most the allocator
    // keeps for the peaks of this traffic, is no leak; what each further
    // round leaves behind is.
    long const fdsBefore = Measure(pid).fds;
    std::optional<HeapLines::Sample> const first = heap.After(0, PATIENCE, reading);
    ASSERT_TRUE(first) << controller.Output();
    {
        std::vector<double> warmUpCycles;
        HostileTraffic warmUp(criPort, m_ModbusPort, appPort, WARM_UP);
        SilentConnections silentWarmUp(criPort, m_ModbusPort);
        Honest const honest = serve(WARM_UP_TIME, warmUpCycles);
        warmUp.Stop();
        silentWarmUp.Stop();
        expectServed(honest);
        EXPECT_EQ(warmUp.Calls(), WARM_UP.callRounds * HOSTILE_CALL_KINDS);
    }
    // The flood of new app variables creates as many as the cycle takes in
    // time, and the program memory keeps them (as many as it may hold): they
    // all exist before memory is measured, with the variables the other
    // hostile calls create.
    {
        auto const stub = corvaneapp::CorvaneApp::NewStub(AppChannel(appPort));
        ASSERT_TRUE(CreateFloodVariables(*stub)) << controller.Output();
    }
    // Its connections closed.
    for (auto const end = Clock::now() + PATIENCE; Measure(pid).fds > fdsBefore && Clock::now() < end;) {
        reading();
        std::this_thread::sleep_for(20ms);
    }
    Usage const idle = Measure(pid);
    ASSERT_EQ(idle.fds, fdsBefore) << FdTargets(pid);
    ASSERT_GT(idle.residentKb, 0);
    // The heap held idle: the first figure logged once all that is done.
    std::optional<HeapLines::Sample> const idleHeap = heap.After(heap.Now()->line, PATIENCE, reading);
    ASSERT_TRUE(idleHeap) << controller.Output();
    ASSERT_GT(idleHeap->kb, 0);

    // The soak, twice in a row: the honest clients checked throughout. The
    // first round may leave the allocator holding what the traffic's peaks
    // took; a second round of the same traffic finds that memory and takes
    // little more, where a leak grows the process round after round.
    std::optional<OverrunLines::Sample> roundStart = idleEnd;
    std::vector<long> residentAfter;
    for (int round = 1; round <= SOAK_ROUNDS; ++round) {
        SCOPED_TRACE("soak round " + std::to_string(round));
        if (round > 1) {
            // The misses are counted from the last statistics line before
            // this round.
            roundStart = overruns.After(overruns.Now()->line, PATIENCE, reading);
            ASSERT_TRUE(roundStart) << controller.Output();
        }
        cri.TakeLatencies();
        std::vector<double> loadCycles;
        auto const soakStarted = Clock::now();
        HostileTraffic hostile(criPort, m_ModbusPort, appPort, SOAK);
        SilentConnections silent(criPort, m_ModbusPort);
        Honest const honest = serve(SOAK_TIME, loadCycles);
        hostile.Stop();
        silent.Stop();
        double const soakSeconds = Seconds(Clock::now() - soakStarted);
        std::vector<double> latencies = cri.TakeLatencies();
        expectServed(honest);
        EXPECT_GT(hostile.Connections(), 100);
        EXPECT_EQ(hostile.Calls(), SOAK.callRounds * HOSTILE_CALL_KINDS);
        // The hostile clients reached the paths they aim at.
        // Whether a wave meets the Modbus server's connection limit depends on
        // when the server notices the last wave's connections closing (the
        // limit itself is shown by ModbusServerTest): counted, not required.
        std::printf("Modbus connections refused at the limit: %zu\n",
                    static_cast<std::size_t>(controller.Count("Modbus: Cannot accept new client (limit 5 reached)")));
        EXPECT_GT(controller.Count("CRI-Server: Read buffer filled without CRIEND token"), 0U);
        EXPECT_GT(controller.Count("AppManager: App 'Intruder' is not known!"), 0U);
        // The CRI clients that never complete a message (the silent ones: closed
        // at their time-out, or earlier when a newcomer needs their slot), the
        // Modbus client that never takes its replies, app variables under names
        // no program can use.
        EXPECT_GT(
            controller.Count("CRIServer read error 40 (no complete message within") +
                controller.Count("CRIServerManager: All connections in use, closing the oldest that has sent nothing"),
            0U);
        EXPECT_GT(controller.Count("Modbus: Closing client: it does not take its replies"), 0U);
        EXPECT_GT(controller.Count("not set: invalid program variable name"), 0U);
        EXPECT_GT(silent.Connections(), 0);
        ASSERT_TRUE(Alive(pid)) << controller.Output();

        // The honest client is answered about as fast as idle, and never
        // kept waiting long: a server thread that a hostile client holds up
        // (a lock, a blocking write) shows in both.
        ASSERT_FALSE(latencies.empty());
        double const idleMedian = Percentile(idleLatencies, 0.5);
        double const soakMedian = Percentile(latencies, 0.5);
        double const soakSlowest = Percentile(latencies, 1.0);
        std::printf("round %d: honest answers idle %.1f / %.1f / %.1f ms (median / 90 %% / 99 %%), in the soak %.1f / "
                    "%.1f / %.1f ms\n",
                    round, idleMedian, Percentile(idleLatencies, 0.9), Percentile(idleLatencies, 0.99), soakMedian,
                    Percentile(latencies, 0.9), Percentile(latencies, 0.99));
        EXPECT_LE(soakMedian, std::max(LATENCY_MEDIAN_FACTOR * idleMedian, LATENCY_MEDIAN_FLOOR_MS))
            << idleMedian << " ms the median idle";
        EXPECT_LE(soakSlowest, LATENCY_CEILING_MS) << soakMedian << " ms the median";

        // The misses from the last statistics line before the soak to the first
        // after it.
        std::optional<OverrunLines::Sample> const soakEnd = overruns.After(overruns.Now()->line, PATIENCE, reading);
        ASSERT_TRUE(soakEnd) << controller.Output();

        // The server drops what the hostile clients left within a bounded wait:
        // the heap figures logged after the soak, until one is back.
        std::size_t const soakHeapLines = heap.Now()->line;
        Usage after = Measure(pid);
        std::optional<HeapLines::Sample> afterHeap;
        for (auto const end = Clock::now() + PATIENCE; Clock::now() < end;) {
            after = Measure(pid);
            std::optional<HeapLines::Sample> const sample = heap.Now();
            if (sample->line > soakHeapLines) {
                afterHeap = sample;
            }
            if (after.fds <= idle.fds && ThreadsBack(idle, after) && afterHeap &&
                afterHeap->kb * 10 <= idleHeap->kb * 11) {
                break;
            }
            reading();
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_LE(after.fds, idle.fds) << FdTargets(pid);
        EXPECT_TRUE(ThreadsBack(idle, after))
            << idle.threads << " threads idle (" << idle.poolThreads << " in gRPC pools), " << after.threads
            << " after (" << after.poolThreads << "):\n"
            << ThreadNames(pid);
        ASSERT_TRUE(afterHeap) << controller.Output();
        EXPECT_LE(afterHeap->kb * 10, idleHeap->kb * 11)
            << idleHeap->kb << " kB heap idle, " << afterHeap->kb << " kB after";
        residentAfter.push_back(after.residentKb);

        // Still served, and the cycle kept its deadlines as it does idle.
        std::vector<double> afterCycles;
        EXPECT_TRUE(cri.AskVersion(afterCycles)) << controller.Output();
        EXPECT_TRUE(plcReads());
        EXPECT_TRUE(app.Round());
        // The statistics kept reaching the honest client.
        EXPECT_FALSE(loadCycles.empty());
        // Deadlines missed as the timer counts them (a cycle that could not start
        // on time), from the last statistics line before the soak to the first
        // after it: no more than twice the idle rate over that time, plus those
        // the cycle's waits for a processor explain. A cycle that had its
        // processor runs for well under half its period, so a cycle that missed
        // its deadline without being held up waited at least the other half for
        // one. What holds the cycle up (a lock, a wait, work pushed onto it)
        // counts in full.
        double const idleSeconds = Seconds(idleEnd->seen - idleStart->seen);
        long const idleMisses = idleEnd->overruns - idleStart->overruns;
        double const measuredSeconds = Seconds(soakEnd->seen - roundStart->seen);
        long const soakMisses = soakEnd->overruns - roundStart->overruns;
        double const readyMs = soakEnd->cycle.readyMs - roundStart->cycle.readyMs;
        double const starvedMisses = readyMs / (CYCLE_MS / 2.0);
        // A floor of two misses in a thousand cycles: a few misses that neither the
        // idle rate nor the processor wait accounts for (a page fault, a timer
        // wake-up late on a busy host) are not a client holding the cycle up; a
        // cycle held up by clients misses tens of deadlines in the same time.
        double const floorMisses = 2.0 * measuredSeconds * 1000.0 / CYCLE_MS / 1000.0;
        // The machine's own late wake-ups: a bare cycle beside this one woke
        // half a cycle late that often (a timer interrupt held up, another
        // real-time thread on the processor), where the controller's clients
        // had no part. They and the cycle's own wait for a processor are
        // largely the same moments of a busy machine: the larger of the two
        // counts, not their sum.
        double const bareLate = static_cast<double>(soakEnd->bareLateWakes - roundStart->bareLateWakes);
        double const allowedMisses = 2.0 * static_cast<double>(idleMisses) * measuredSeconds / idleSeconds +
            std::max(starvedMisses, bareLate) + floorMisses;
        // The cycle sleeps for its timer once a cycle, except a cycle that
        // found its deadline passed (a miss): it starts at once, and the
        // schedule starts anew from then, so the time it ran late (at most
        // the time it waited for a processor) holds no cycle either. Sleeps
        // beyond those are waits on something else (reported, for the
        // record, as the range these bounds leave).
        double const cycleSpanMs = Seconds(soakEnd->cycle.at - roundStart->cycle.at) * 1000.0;
        double const sleeps = static_cast<double>(soakEnd->cycle.sleeps - roundStart->cycle.sleeps);
        double const timerSleepsMost = cycleSpanMs / CYCLE_MS - static_cast<double>(soakMisses);
        double const timerSleepsLeast = (cycleSpanMs - readyMs) / CYCLE_MS - static_cast<double>(soakMisses);
        double const blockedLeast = std::max(0.0, sleeps - timerSleepsMost);
        double const blockedMost = std::max(0.0, sleeps - timerSleepsLeast);
        EXPECT_LE(static_cast<double>(soakMisses), allowedMisses)
            << idleMisses << " missed in " << idleSeconds << " s idle, " << soakMisses << " in " << measuredSeconds
            << " s around the soak; the cycle waited " << readyMs << " ms for a processor meanwhile, and "
            << blockedLeast << " to " << blockedMost << " times on something else (a lock, a wait); a bare cycle "
            << "beside it woke late " << bareLate << " times";
        std::printf(
            "round %d: overruns: idle %ld in %.1f s, soak %ld in %.1f s (soak traffic %.1f s, %.1f allowed, of "
            "them %.1f for %.0f ms the cycle waited for a processor; %.0f to %.0f waits of the cycle beyond its "
            "timer's; %.0f late wake-ups of a bare cycle); cycle: idle %zu windows, %.2f missed; load %zu windows, %.2f missed; %d honest rounds, "
            "answered in %.1f ms (median; idle %.1f ms), %.1f ms the slowest; %ld hostile app calls; "
            "usage idle %ld kB %ld fds %ld threads, after %ld kB %ld fds %ld threads (%+.1f %%), %ld hostile "
            "connections, %ld ping floods (%ld cut off by the server); heap before the warm-up %ld kB, idle "
            "%ld kB, after %ld kB (%+.1f %%)\n",
            round, idleMisses, idleSeconds, soakMisses, measuredSeconds, soakSeconds, allowedMisses, starvedMisses,
            readyMs, blockedLeast, blockedMost, bareLate, idleCycles.size(), MissedShare(idleCycles), loadCycles.size(),
            MissedShare(loadCycles), honest.rounds, soakMedian, idleMedian, soakSlowest, hostile.Calls(),
            idle.residentKb, idle.fds, idle.threads, after.residentKb, after.fds, after.threads,
            100.0 * static_cast<double>(after.residentKb - idle.residentKb) / static_cast<double>(idle.residentKb),
            hostile.Connections(), hostile.Floods(), hostile.FloodsCutOff(), first->kb, idleHeap->kb, afterHeap->kb,
            100.0 * static_cast<double>(afterHeap->kb - idleHeap->kb) / static_cast<double>(idleHeap->kb));
    }
    // Resident memory: what the second round added to the first's, shown
    // but not bounded. The gRPC pools start threads of their own and the
    // allocator keeps an arena for each, so the resident figure moves by
    // tens of MB with the heap flat (seen: +19 MB with the heap at -0.5 %).
    // The heap bound above and the per-connection batches below are what
    // see a leak.
    ASSERT_EQ(residentAfter.size(), static_cast<std::size_t>(SOAK_ROUNDS));
    long const secondGrowthKb = residentAfter[1] - residentAfter[0];
    std::printf("resident memory after the first round %ld kB, after the second %ld kB (%+ld kB)\n", residentAfter[0],
                residentAfter[1], secondGrowthKb);
    ASSERT_TRUE(Alive(pid));

    // Per connection: two batches of clients that connect, are answered once
    // and go, on the CRI and Modbus servers side by side. The soak has
    // brought the allocator to what such traffic needs; what the second
    // batch adds to the resident memory the first left is what each
    // connection leaves behind. The honest client's answers meanwhile show
    // what a connection coming holds up.
    struct BatchLeft {
        long residentKb = 0;
        long heapKb = 0; // -1: no heap line came
    };
    auto const churn = [&] {
        std::atomic<int> next{0};
        std::atomic<int> criFailures{0};
        std::atomic<int> evicted{0};
        std::atomic<int> modbusFailures{0};
        std::vector<std::thread> workers;
        // The CRI server keeps a newcomer waiting while its slots are full.
        for (int w = 0; w < CHURN_CRI_WORKERS; ++w) {
            workers.emplace_back([&] {
                while (next++ < CHURN_CONNECTIONS) {
                    // A connection the server closes before it has read the
                    // request (all slots taken, with those of clients that
                    // have gone but are not yet seen to) comes again.
                    bool served = false;
                    for (int attempt = 0; attempt < 3 && !served; ++attempt) {
                        auto client = CriTestClient::Connect(criPort);
                        std::optional<CriTestClient::Frame> reply;
                        if (client && client->Request(1, "CMD GetVersion")) {
                            reply = client->NextStartingWith("INFO Version", 20s);
                        }
                        served = reply && reply->text == "INFO Version Corvane 17";
                        if (!served && !(client && client->WaitClosed(0ms))) {
                            break;
                        }
                        evicted += served ? 0 : 1;
                    }
                    criFailures += served ? 0 : 1;
                }
            });
        }
        // The Modbus server closes a newcomer while its slots are full: one
        // PLC after the other, beside the honest one.
        workers.emplace_back([&] {
            for (int i = 0; i < CHURN_CONNECTIONS; ++i) {
                std::uint16_t speed = 0;
                modbus_t* const plc = modbus_new_tcp("127.0.0.1", m_ModbusPort);
                modbus_set_response_timeout(plc, 20, 0);
                bool const served =
                    modbus_connect(plc) == 0 && modbus_read_input_registers(plc, 0, 1, &speed) == 1 && speed == 980;
                modbus_close(plc);
                modbus_free(plc);
                modbusFailures += served ? 0 : 1;
            }
        });
        // The honest client asks meanwhile, at its pace.
        std::vector<double> churnCycles;
        while (next.load() < CHURN_CONNECTIONS) {
            cri.AskVersion(churnCycles);
            std::this_thread::sleep_for(HONEST_PACE);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        // Their connections closed on the server's side too.
        for (auto const end = Clock::now() + PATIENCE; Measure(pid).fds > idle.fds && Clock::now() < end;) {
            reading();
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_LE(Measure(pid).fds, idle.fds) << FdTargets(pid);
        EXPECT_EQ(criFailures.load(), 0) << "CRI clients not served in a batch of " << CHURN_CONNECTIONS;
        std::printf("CRI clients closed before their request was read, and connected again: %d\n", evicted.load());
        EXPECT_EQ(modbusFailures.load(), 0) << "PLCs not served in a batch of " << CHURN_CONNECTIONS;
        // The heap as logged once all that is done.
        std::optional<HeapLines::Sample> const heapAfter = heap.After(heap.Now()->line, PATIENCE, reading);
        return BatchLeft{Measure(pid).residentKb, heapAfter ? heapAfter->kb : -1};
    };
    long const churnBefore = Measure(pid).residentKb;
    // The honest client's answers while no one else connects, against
    // which those during the batches are bounded.
    cri.TakeLatencies();
    {
        std::vector<double> quietCycles;
        for (auto const end = Clock::now() + CHURN_REFERENCE_TIME; Clock::now() < end;) {
            cri.AskVersion(quietCycles);
            std::this_thread::sleep_for(HONEST_PACE);
        }
    }
    std::vector<double> const quietLatencies = cri.TakeLatencies();
    ASSERT_FALSE(quietLatencies.empty());
    BatchLeft const firstBatch = churn();
    BatchLeft const secondBatch = churn();
    long const firstBatchKb = firstBatch.residentKb;
    long const secondBatchKb = secondBatch.residentKb;
    std::vector<double> const churnLatencies = cri.TakeLatencies();
    ASSERT_FALSE(churnLatencies.empty());
    ASSERT_GT(firstBatch.heapKb, 0) << controller.Output();
    ASSERT_GT(secondBatch.heapKb, 0) << controller.Output();
    long const perConnectionBytes = (secondBatchKb - firstBatchKb) * 1024 / CHURN_CONNECTIONS;
    long const heapPerConnectionBytes = (secondBatch.heapKb - firstBatch.heapKb) * 1024 / CHURN_CONNECTIONS;
    double const quietP90 = Percentile(quietLatencies, 0.9);
    double const churnP90 = Percentile(churnLatencies, 0.9);
    std::printf("resident memory before %d CRI and Modbus connections %ld kB, after them %ld kB, after as many more "
                "%ld kB (%+ld bytes a connection); heap in use after them %ld kB, after as many more %ld kB (%+ld "
                "bytes a connection); honest answers meanwhile %.1f / %.1f / %.1f ms (median / 90 %% / "
                "99 %%), before %.1f / %.1f / %.1f ms\n",
                CHURN_CONNECTIONS, churnBefore, firstBatchKb, secondBatchKb, perConnectionBytes, firstBatch.heapKb,
                secondBatch.heapKb, heapPerConnectionBytes,
                Percentile(churnLatencies, 0.5), churnP90, Percentile(churnLatencies, 0.99),
                Percentile(quietLatencies, 0.5), quietP90, Percentile(quietLatencies, 0.99));
    EXPECT_LE(heapPerConnectionBytes, CHURN_HEAP_PER_CONNECTION_BYTES)
        << firstBatch.heapKb << " kB heap after the first batch, " << secondBatch.heapKb << " kB after the second";
#if !defined(__SANITIZE_ADDRESS__) && !defined(CORVANE_ADDRESS_SANITIZER)
    EXPECT_LE(perConnectionBytes, CHURN_GROWTH_PER_CONNECTION_BYTES)
        << firstBatchKb << " kB after the first batch, " << secondBatchKb << " kB after the second";
#endif
    // A lock or a wait that a new connection holds and requests need shows
    // here, where connections come all the time.
    EXPECT_LE(churnP90, std::max(CHURN_LATENCY_FACTOR * quietP90, CHURN_LATENCY_FLOOR_MS))
        << quietP90 << " ms (90 %) while no one else connected";
    ASSERT_TRUE(Alive(pid));

    // What the traffic left that nothing refers to any more: in a build with
    // the address sanitizer, its leak check runs as the controller ends and
    // turns the exit status non-zero.
    controller.Signal(SIGTERM);
    int const exitCode = controller.WaitForExit();
    std::string const output = controller.Output();
    EXPECT_EQ(exitCode, 0) << output.substr(output.size() - std::min<std::size_t>(output.size(), 20'000));
}

// A program of more commands than StartUp.xml allows is refused at load with
// the loader's reason, and nothing of it stays loaded; one at the limit
// loads. The commands log nothing of their own at load.
TEST_F(HostileClientSoakTest, AProgramBeyondTheCommandLimitIsRefusedAtLoad)
{
    std::ofstream(m_Dir / "StartUp.xml", std::ios::trunc)
        << R"(<StartUp><Project File="EmbeddedCtrl.prj" VelocitySetting="0"/><Simulation Enabled="true"/>)"
        << R"(<Limits MaxProgramCommands="50"/></StartUp>)";
    auto waits = [](int count) {
        std::string text = "<?xml version=\"1.0\"?>\n<Program>\n";
        for (int i = 1; i <= count; ++i) {
            text += "<Wait Nr=\"" + std::to_string(i) + "\" Type=\"Time\" Seconds=\"0\"/>\n";
        }
        return text + "</Program>\n";
    };
    std::ofstream(m_Dir / "Data/Programs/at.xml") << waits(50);
    std::ofstream(m_Dir / "Data/Programs/beyond.xml") << waits(51);
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    auto client = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(client && client->AwaitGreeting()) << controller.Output();

    ASSERT_TRUE(client->Request(1, "CMD LoadProgram beyond.xml"));
    std::optional<CriTestClient::Frame> const refused = client->NextStartingWith("CMD", 30s);
    ASSERT_TRUE(refused) << controller.Output();
    EXPECT_EQ(refused->text,
              "CMDERROR 1 Could not parse program beyond.xml: more than 50 commands, the limit of a program");
    ASSERT_TRUE(client->Request(2, "CMD GetProgramInfo"));
    std::optional<CriTestClient::Frame> const none = client->NextStartingWith("INFO ProgramInfo", 30s);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, "INFO ProgramInfo none none 0 -1") << "nothing of the program stays loaded";

    ASSERT_TRUE(client->Request(3, "CMD LoadProgram at.xml"));
    std::optional<CriTestClient::Frame> const loaded = client->NextStartingWith("CMD", 30s);
    ASSERT_TRUE(loaded) << controller.Output();
    EXPECT_EQ(loaded->text, "CMDACK 3") << controller.Output();
    EXPECT_TRUE(controller.WaitFor("IPO: Program at.xml read: 50 commands")) << controller.Output();
    EXPECT_EQ(controller.Count("Wait 0"), 0U) << controller.Output();
}

// The log files keep what they hold against a client without control: its
// uploads (every line of which is logged) and program deletions are not
// carried out, so it can neither write lines enough to rotate the five files
// away nor remove a file. The log files live in the working directory, out
// of reach of every file request.
TEST_F(HostileClientSoakTest, APassiveClientCannotClearTheLogs)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(controller.WaitFor("Corvane: ready.")) << controller.Output();
    auto active = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(active);
    ASSERT_TRUE(active->AwaitGreeting());
    auto passive = CriTestClient::Connect(controller.CriPort());
    ASSERT_TRUE(passive);
    ASSERT_TRUE(passive->NextStartingWith("CMD Active false"));
    std::string const logBefore = Filesystem::ReadFile((m_Dir / "log01.txt").string());
    ASSERT_FALSE(logBefore.empty());

    // More logged lines than a log file holds.
    constexpr int LINES = 6000;
    std::string flood = "CRISTART 1 CMD UploadFileInit flood.txt " + std::to_string(LINES) + " 0 CRIEND\n";
    for (int i = 0; i < LINES; ++i) {
        flood += "CRISTART 2 CMD UploadFileLine line " + std::to_string(i) + " CRIEND\n";
    }
    flood += "CRISTART 3 CMD UploadFileFinish CRIEND\n";
    for (char const* name : {"../../log01.txt", "../log01.txt", "log01.txt"}) {
        flood += std::string("CRISTART 4 CMD DeleteProgram ") + name + " CRIEND\n";
    }
    ASSERT_TRUE(passive->Send(flood));
    // Requests are taken in order: once this is answered, the others were
    // handled.
    ASSERT_TRUE(passive->Request(5, "CMD GetVersion"));
    ASSERT_TRUE(passive->NextStartingWith("INFO Version", 20s)) << controller.Output();

    EXPECT_FALSE(std::filesystem::exists(m_Dir / "log02.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "Data/flood.txt"));
    std::string const logAfter = Filesystem::ReadFile((m_Dir / "log01.txt").string());
    EXPECT_EQ(logAfter.rfind(logBefore, 0), 0U) << "log01.txt no longer begins with what it held";
    EXPECT_EQ(logAfter.find("File upload line"), std::string::npos);
    EXPECT_EQ(logAfter.find("Deleted program"), std::string::npos);
}

} // namespace
} // namespace Corvane::Test

} // namespace
