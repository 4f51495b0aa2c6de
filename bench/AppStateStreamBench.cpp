// The app API's state stream over loopback: a publisher paced like the
// control cycle (a thread of its own on an absolute schedule, at the
// cycle's real-time level where the process may have it; the state and the
// last few by number under a shared lock, as the robot master keeps them,
// and the time of the latest), one app reading the stream: a child process
// of this program, as the controller's apps are its children, so its reads
// are woken by its own socket, not by the library's threads of the service
// under test (in one process, a callback service's threads poll the app's
// connection too).
// BM_StateStream: the controller's app API, whose state feed the publisher
// never wakes (the control cycle wakes no thread): the feed's relay,
// watching the count when the next state is due, tells it, and the feed
// hands the state to the stream on the relay's thread, which starts its
// write right there (the library completes it on its own threads). BM_BareStateStream, the yardstick: a bare
// gRPC service of the same schema streaming the same messages, its handler
// woken by the publisher through a condition variable.
// Counters: states published and delivered, the share delivered, delivered
// messages per second, and the publish-to-app latency (median, p90, p99,
// max); for the controller's service also the publish-to-seen one (the
// relay saw the count move and tells its clients, the feed first: seen_*)
// and the publish-to-handed-over one (the feed handed the state to the
// stream, which started its write: handed_*), so a tail shows whether it
// lies in the relay's watch, in the hand-over or after it; and the relay
// thread's processor time over the run (relay_cpu_pct, of one core).
// Run both in turn with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "apps/AppManager.h"
#include "apps/AppStateRelay.h"
#include "apps/Utils.h"
#include "corvaneapp.grpc.pb.h"
#include "foundation/Log.h"
#include "support/TempDir.h"
#include "support/ThreadActivity.h"

using namespace Corvane;

namespace {

using Clock = std::chrono::steady_clock;

class Publisher {
public:
    static constexpr std::uint64_t HISTORY = 8;

    void Publish(DataTypes::RobotState const& state)
    {
        {
            std::unique_lock lock(m_Lock);
            m_At.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            m_State = state;
            ++m_Count;
            m_History[m_Count % HISTORY] = state;
            m_CountSeen.store(m_Count, std::memory_order_release);
        }
        if (m_Wakes) {
            {
                std::lock_guard lock(m_WakeMutex);
                ++m_WakeCount;
            }
            m_Published.notify_all();
        }
    }
    // The bare service's handler: woken by each publication.
    void WakeOnPublish() { m_Wakes = true; }
    // Waits until more than `seen` states were published or the time is up;
    // the count.
    std::uint64_t WaitNewer(std::uint64_t seen, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_WakeMutex);
        m_Published.wait_for(lock, timeout, [&] { return m_WakeCount > seen; });
        return m_WakeCount;
    }
    // State number n while it is among the last HISTORY, as the robot
    // master keeps them.
    bool Read(std::uint64_t n, DataTypes::RobotState& state) const
    {
        std::shared_lock lock(m_Lock);
        if (n == 0 || n > m_Count || n + HISTORY <= m_Count) {
            return false;
        }
        state = m_History[n % HISTORY];
        return true;
    }
    void Copy(DataTypes::RobotState& state) const
    {
        std::shared_lock lock(m_Lock);
        state = m_State;
    }
    std::uint64_t Count() const
    {
        std::shared_lock lock(m_Lock);
        return m_Count;
    }
    // What the relay reads, as of the robot master's published state: the
    // count and the time of the latest publication, without a lock.
    Apps::AppStateRelay::Schedule Schedule(std::chrono::nanoseconds period) const
    {
        std::uint64_t const count = m_CountSeen.load(std::memory_order_acquire);
        return {count, Clock::time_point(Clock::duration(m_At.load(std::memory_order_relaxed))), period};
    }

private:
    mutable std::shared_mutex m_Lock;
    DataTypes::RobotState m_State;
    std::uint64_t m_Count = 0;
    DataTypes::RobotState m_History[HISTORY];
    std::atomic<Clock::rep> m_At{0};
    std::atomic<std::uint64_t> m_CountSeen{0};
    std::atomic<bool> m_Wakes{false};
    std::mutex m_WakeMutex;
    std::condition_variable m_Published;
    std::uint64_t m_WakeCount = 0;
};

// The yardstick: the state stream alone, each new state converted and
// written on the handler's thread as soon as the publisher wakes it.
class BareStateService final : public corvaneapp::CorvaneApp::Service {
public:
    explicit BareStateService(Publisher& publisher) : m_Publisher(publisher) {}

    grpc::Status GetRobotStateStream(grpc::ServerContext* context, corvaneapp::RobotStateRequest const*,
                                     grpc::ServerWriter<corvaneapp::RobotState>* writer) override
    {
        corvaneapp::RobotState message;
        DataTypes::RobotState state;
        std::uint64_t seen = m_Publisher.Count();
        m_Publisher.Copy(state);
        Utils::convert_to_grpc_type(state, message);
        if (!writer->Write(message)) {
            return grpc::Status::OK;
        }
        while (!context->IsCancelled()) {
            std::uint64_t const published = m_Publisher.WaitNewer(seen, std::chrono::milliseconds(100));
            for (std::uint64_t n = seen + 1; n <= published; ++n) {
                if (!m_Publisher.Read(n, state)) {
                    continue;
                }
                message.Clear();
                Utils::convert_to_grpc_type(state, message);
                if (!writer->Write(message)) {
                    return grpc::Status::OK;
                }
            }
            seen = std::max(seen, published);
        }
        return grpc::Status::OK;
    }

private:
    Publisher& m_Publisher;
};

// The app's side, run by this program as a child process: reads the state
// stream of the service on `port` and writes, for each state, its number
// and when it arrived (steady clock, which the parent shares) to standard
// output; one byte first, once the stream is open and its first state read.
int RunStreamApp(int port)
{
    auto const stub = corvaneapp::CorvaneApp::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    corvaneapp::RobotStateRequest request;
    request.set_app_name("Bench");
    auto stream = stub->GetRobotStateStream(&context, request);
    corvaneapp::RobotState message;
    if (!stream->Read(&message)) { // the state current at the call
        return 1;
    }
    char const ready = 'R';
    if (::write(STDOUT_FILENO, &ready, 1) != 1) {
        return 1;
    }
    while (stream->Read(&message)) {
        std::int64_t const record[2] = {static_cast<std::int64_t>(message.joints(0).position().position()),
                                        static_cast<std::int64_t>(Clock::now().time_since_epoch().count())};
        if (::write(STDOUT_FILENO, record, sizeof(record)) != static_cast<ssize_t>(sizeof(record))) {
            return 1;
        }
    }
    return 0;
}

// The app as a child process of this program (RunStreamApp), read through a
// pipe.
class StreamApp {
public:
    struct Received {
        std::size_t seq = 0;
        Clock::rep at = 0;
    };

    explicit StreamApp(int port)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        std::string const portText = std::to_string(port);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char const* const argv[] = {"/proc/self/exe", STREAM_APP_FLAG, portText.c_str(), nullptr};
        if (posix_spawn(&m_Pid, "/proc/self/exe", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            m_Pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_Fd = fds[0];
        char ready = 0;
        m_Ready = m_Pid > 0 && ReadAll(&ready, 1) && ready == 'R';
    }
    ~StreamApp()
    {
        End();
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    StreamApp(StreamApp const&) = delete;
    StreamApp& operator=(StreamApp const&) = delete;

    bool Ready() const { return m_Ready; }
    // The next state the app received; false once it ended.
    bool Next(Received& message)
    {
        std::int64_t record[2];
        if (!ReadAll(record, sizeof(record))) {
            return false;
        }
        message.seq = static_cast<std::size_t>(record[0]);
        message.at = static_cast<Clock::rep>(record[1]);
        return true;
    }
    // Ends the app (its stream closes with it) and waits for it.
    void End()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
            m_Pid = -1;
        }
    }

    static constexpr char const* STREAM_APP_FLAG = "--stream-app";

private:
    bool ReadAll(void* into, std::size_t size)
    {
        auto* bytes = static_cast<char*>(into);
        while (size > 0) {
            ssize_t const n = ::read(m_Fd, bytes, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    pid_t m_Pid = -1;
    int m_Fd = -1;
    bool m_Ready = false;
};

// Publishes sent.size() - 1 states, one each `period` on an absolute
// schedule, as the control cycle does: at its real-time level where the
// process may have it. Joint 1's position is the state's number; sent[n]
// its time.
void Publish(Publisher& publisher, std::chrono::microseconds period, std::vector<Clock::time_point>& sent)
{
    sched_param param{};
    param.sched_priority = Apps::AppStateRelay::REAL_TIME_PRIORITY;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    DataTypes::RobotState robot;
    auto next = Clock::now();
    for (std::size_t seq = 1; seq < sent.size(); ++seq) {
        next += period;
        std::this_thread::sleep_until(next);
        robot.jointPositions[0] = static_cast<float>(seq);
        sent[seq] = Clock::now();
        publisher.Publish(robot);
    }
}

// Reads one stream of the service on `port` of 127.0.0.1 from an app of
// its own (a child process, as the controller's apps are) while
// `publisher` publishes `count` states, one each `period`, and sets the
// counters; the time each state was published (by number, of the last
// iteration).
std::vector<Clock::time_point> MeasureStream(benchmark::State& state, Publisher& publisher, int port,
                                             std::chrono::microseconds period, std::size_t count);

// A client of the relay: when it was told of each count. Attached before
// the feed, once the relay saw the count move; after it, once the feed had
// handed that state to the streams.
class ToldTimes final : public Apps::AppStateRelay::Client {
public:
    explicit ToldTimes(std::size_t count) : m_At(count + 1) {}
    void OnPublished(std::uint64_t count) override
    {
        if (count < m_At.size() && m_At[count] == Clock::time_point{}) {
            m_At[count] = Clock::now();
        }
    }
    // Publication to handed over, in microseconds, sorted (after Detach).
    std::vector<double> Since(std::vector<Clock::time_point> const& sent) const
    {
        std::vector<double> latencies;
        for (std::size_t n = 1; n < m_At.size() && n < sent.size(); ++n) {
            if (m_At[n] != Clock::time_point{} && sent[n] != Clock::time_point{}) {
                latencies.push_back(std::chrono::duration<double, std::micro>(m_At[n] - sent[n]).count());
            }
        }
        std::sort(latencies.begin(), latencies.end());
        return latencies;
    }

private:
    std::vector<Clock::time_point> m_At;
};

// Arguments: the publishing period in microseconds and the number of states.
void BM_StateStream(benchmark::State& state)
{
    auto const period = std::chrono::microseconds(state.range(0));
    auto const count = static_cast<std::size_t>(state.range(1));
    Test::TempDir dir;
    Publisher publisher;
    auto apps = std::make_unique<Apps::AppManager>(dir / "Data/Apps");
    Apps::App::Functions none;
    auto const app = std::make_shared<Apps::App>("Bench", std::vector<std::filesystem::path>{}, none, dir.path());
    apps->InstallApp(app);
    app->Start();
    apps->SetStatePeriod(period);
    apps->SetStateHistory([&](std::uint64_t n, DataTypes::RobotState& s) { return publisher.Read(n, s); });
    auto const relay =
        std::make_shared<Apps::AppStateRelay>([&publisher, period] { return publisher.Schedule(period); });
    apps->SetStateRelay(relay);
    // Told before the feed (which attaches with the server).
    ToldTimes seen(count);
    relay->Attach(&seen);
    apps->StartGrpcServerOnAnyPort(
        "127.0.0.1", [&](DataTypes::RobotState& s) { publisher.Copy(s); },
        [&] { return publisher.Count(); },
        [](std::string_view const&) { return Programs::MemoryPosition(); });
    ToldTimes told(count);
    relay->Attach(&told);
    std::optional<long long> const relayBefore = Test::ThreadProcessorNs("app-state-relay");
    auto const measureStart = Clock::now();
    std::vector<Clock::time_point> const sent = MeasureStream(state, publisher, apps->GrpcPort(), period, count);
    std::optional<long long> const relayAfter = Test::ThreadProcessorNs("app-state-relay");
    double const measured = std::chrono::duration<double, std::nano>(Clock::now() - measureStart).count();
    relay->Detach(&told);
    relay->Detach(&seen);
    for (auto const& [name, times] : {std::pair{"seen", &seen}, std::pair{"handed", &told}}) {
        std::vector<double> const latencies = times->Since(sent);
        auto const quantile = [&latencies](double q) {
            return latencies.empty()
                       ? 0.0
                       : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
        };
        std::string const prefix(name);
        state.counters[prefix + "_p50_us"] = quantile(0.5);
        state.counters[prefix + "_p90_us"] = quantile(0.9);
        state.counters[prefix + "_p99_us"] = quantile(0.99);
    }
    // Per state published: the relay's wakes (one when it watched at the
    // right time), and the counts it told.
    double const published = static_cast<double>(publisher.Count());
    state.counters["relay_wakes_per_state"] = published > 0 ? static_cast<double>(relay->Wakes()) / published : 0.0;
    state.counters["relay_told_per_state"] = published > 0 ? static_cast<double>(relay->Relayed()) / published : 0.0;
    // The relay thread's processor time over the run, in percent of one core.
    state.counters["relay_cpu_pct"] = relayBefore && relayAfter && measured > 0
        ? 100.0 * static_cast<double>(*relayAfter - *relayBefore) / measured
        : -1.0;
    apps.reset();
}

void BM_BareStateStream(benchmark::State& state)
{
    auto const period = std::chrono::microseconds(state.range(0));
    auto const count = static_cast<std::size_t>(state.range(1));
    Publisher publisher;
    publisher.WakeOnPublish();
    BareStateService service(publisher);
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> const server = builder.BuildAndStart();
    MeasureStream(state, publisher, port, period, count);
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::vector<Clock::time_point> MeasureStream(benchmark::State& state, Publisher& publisher, int port,
                                             std::chrono::microseconds period, std::size_t count)
{
    std::vector<Clock::time_point> lastSent;
    double delivered = 0;
    double published = 0;
    double seconds = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        std::vector<Clock::time_point> sent(count + 1);
        std::vector<Clock::time_point> received(count + 1);
        StreamApp app(port);
        if (!app.Ready()) {
            state.SkipWithError("the app did not open its stream");
            break;
        }
        std::thread reader([&] {
            StreamApp::Received message;
            while (app.Next(message)) {
                if (message.seq >= 1 && message.seq <= count) {
                    received[message.seq] = Clock::time_point(Clock::duration(message.at));
                }
            }
        });
        auto const start = Clock::now();
        std::thread publishing([&] { Publish(publisher, period, sent); });
        publishing.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the last ones arrive
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        app.End();
        reader.join();
        for (std::size_t seq = 1; seq <= count; ++seq) {
            if (received[seq] != Clock::time_point{}) {
                ++delivered;
                latencies.push_back(std::chrono::duration<double, std::micro>(received[seq] - sent[seq]).count());
            }
        }
        published += static_cast<double>(count);
        lastSent = std::move(sent);
    }
    std::sort(latencies.begin(), latencies.end());
    auto const quantile = [&latencies](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    state.counters["published"] = published;
    state.counters["delivered"] = delivered;
    state.counters["delivered_pct"] = published > 0 ? 100.0 * delivered / published : 0.0;
    state.counters["msgs_per_s"] = seconds > 0 ? delivered / seconds : 0.0;
    state.counters["published_per_s"] = seconds > 0 ? published / seconds : 0.0;
    state.counters["latency_p50_us"] = quantile(0.5);
    state.counters["latency_p90_us"] = quantile(0.9);
    state.counters["latency_p99_us"] = quantile(0.99);
    state.counters["latency_max_us"] = latencies.empty() ? 0.0 : latencies.back();
    return lastSent;
}

// The control cycle's 10 ms, and a ten times faster publisher; the two
// services in turn.
BENCHMARK(BM_StateStream)->Args({10000, 1000})->Args({1000, 5000})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareStateStream)->Args({10000, 1000})->Args({1000, 5000})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == StreamApp::STREAM_APP_FLAG) {
        return RunStreamApp(std::atoi(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
