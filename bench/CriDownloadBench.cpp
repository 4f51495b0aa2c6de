// A 200 MB file downloaded in Base64 by a CRI client on 127.0.0.1.
//
// - BM_DownloadAlternated: the controller's CRI server against a plain
//   single-thread reference server (a loop that reads the file, encodes it
//   with the project's Base64 and writes the framed chunks to the socket),
//   both serving the same file to the same client, one download of each per
//   repetition, in alternating order. Reports the median throughput of each
//   (ours_MiB_s, reference_MiB_s), their ratio (ratio_of_medians, ours over
//   the reference's; ratio_worst: our slowest over its fastest) and the
//   servers' CPU time per GiB of the file (the process's CPU time less the
//   client thread's), which a loaded machine inflates far less than the
//   wall time. The argument is the number of repetitions. Per MiB of the
//   file, for each server thread (ours: the connection's cri-download and
//   cri-writer, the reference: ref-server), the median of the repetitions:
//   wake-ups (voluntary context switches, <thread>_wakeups_per_MiB),
//   preemptions (involuntary ones, <thread>_preempted_per_MiB) and the time
//   spent runnable but waiting for a core (<thread>_runq_ms_per_MiB), which
//   is what a loaded machine adds to each wake-up, and its CPU time per GiB
//   (<thread>_cpu_s_per_GiB). The label lists each repetition's
//   ratio (ours over the reference's in the same repetition).
// - BM_DownloadSlow: the client reads 16 kB per millisecond, slower than the
//   server can send; reports how far the process's resident memory grew
//   above its value before the request (rss_growth_MB), which is what the
//   server holds for the client.
//
// Standard output and error go to /dev/null while the benchmarks run (the
// log's console writer); the results go to the original standard output.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cri/CriClient.h"
#include "cri/CriServer.h"
#include "cri/Frame.h"
#include "foundation/Base64.h"
#include "cri/CriTestClient.h"
#include "robotmaster/RobotMaster.h"
#include "support/TempDir.h"

using namespace Corvane;

namespace {

constexpr std::size_t FILE_BYTES = 200U << 20;

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// User and system CPU time of the process so far, in seconds.
double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of the calling thread so far, in seconds.
double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// What the scheduler counted for one thread so far.
struct ThreadCounts {
    std::string name;
    long wakeups = 0;   // voluntary context switches: the thread slept
    long preempted = 0; // involuntary ones
    double runSeconds = 0;
    double runQueueSeconds = 0;
};

std::string FirstLine(std::string const& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every thread of the process by id.
std::map<long, ThreadCounts> Threads()
{
    std::map<long, ThreadCounts> threads;
    DIR* const tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (dirent const* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string const dir = std::string("/proc/self/task/") + entry->d_name;
        ThreadCounts counts;
        counts.name = FirstLine(dir + "/comm");
        std::istringstream schedstat(FirstLine(dir + "/schedstat"));
        double runNs = 0;
        double waitNs = 0;
        schedstat >> runNs >> waitNs;
        counts.runSeconds = 1e-9 * runNs;
        counts.runQueueSeconds = 1e-9 * waitNs;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                counts.wakeups = std::atol(line.c_str() + line.find(':') + 1);
            } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                counts.preempted = std::atol(line.c_str() + line.find(':') + 1);
            }
        }
        threads[std::atol(entry->d_name)] = counts;
    }
    ::closedir(tasks);
    return threads;
}

// What the threads of each of the names were counted between two looks (a
// thread that is new in the later one counts from its start).
std::map<std::string, ThreadCounts> Between(std::map<long, ThreadCounts> const& before,
                                            std::map<long, ThreadCounts> const& after,
                                            std::vector<std::string> const& names)
{
    std::map<std::string, ThreadCounts> sums;
    for (auto const& [id, later] : after) {
        if (std::find(names.begin(), names.end(), later.name) == names.end()) {
            continue;
        }
        ThreadCounts earlier;
        if (auto const found = before.find(id); found != before.end() && found->second.name == later.name) {
            earlier = found->second;
        }
        ThreadCounts& sum = sums[later.name];
        sum.wakeups += later.wakeups - earlier.wakeups;
        sum.preempted += later.preempted - earlier.preempted;
        sum.runSeconds += later.runSeconds - earlier.runSeconds;
        sum.runQueueSeconds += later.runQueueSeconds - earlier.runQueueSeconds;
    }
    return sums;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// A working directory with Data/big.bin.
class Files {
public:
    Files()
    {
        std::filesystem::create_directories(m_Dir / "Data");
        std::mt19937 random(1);
        std::string block(1U << 20, '\0');
        for (char& c : block) {
            c = static_cast<char>(random());
        }
        std::ofstream out(m_Dir / "Data/big.bin", std::ios::binary);
        for (std::size_t written = 0; written < FILE_BYTES; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    std::filesystem::path Root() const { return m_Dir.path(); }

    std::filesystem::path Big() const { return m_Dir.path() / "Data/big.bin"; }

private:
    Test::TempDir m_Dir;
};


// Serves every connection on its own thread, one after the other: waits for
// the request's end, then reads the file block by block, encodes each block
// and sends it framed as the controller frames its download chunks.
class ReferenceServer {
public:
    explicit ReferenceServer(std::filesystem::path file) : m_File(std::move(file))
    {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_Listener, 4) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("reference server: listen");
        }
        m_Port = ntohs(address.sin_port);
        m_Thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "ref-server");
            Run();
        });
    }
    ~ReferenceServer()
    {
        ::shutdown(m_Listener, SHUT_RDWR);
        m_Thread.join();
        ::close(m_Listener);
    }
    ReferenceServer(ReferenceServer const&) = delete;
    ReferenceServer& operator=(ReferenceServer const&) = delete;

    int Port() const { return m_Port; }

private:
    void Run()
    {
        for (;;) {
            int const client = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            Serve(client);
            ::close(client);
        }
    }

    static bool SendAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void Serve(int client)
    {
        std::string request;
        char chunk[256];
        while (request.find("CRIEND") == std::string::npos) {
            ssize_t const got = ::recv(client, chunk, sizeof(chunk), 0);
            if (got <= 0) {
                return;
            }
            request.append(chunk, static_cast<std::size_t>(got));
        }
        int const file = ::open(m_File.c_str(), O_RDONLY | O_CLOEXEC);
        std::string block(Cri::CriClient::DOWNLOAD_CHUNK, '\0');
        std::string frame;
        int number = 0;
        long long index = 0;
        for (;;) {
            ssize_t const got = ::read(file, block.data(), block.size());
            if (got <= 0) {
                break;
            }
            frame.clear();
            Cri::Frame::Append(number++ % 1000,
                               "CMD DownloadFileChunk " + std::to_string(index++) + " " +
                                   Base64::Encode(block.data(), static_cast<unsigned>(got)),
                               frame);
            if (!SendAll(client, frame)) {
                break;
            }
        }
        ::close(file);
        frame.clear();
        Cri::Frame::Append(number, "CMD DownloadFileFinished " + std::to_string(index), frame);
        SendAll(client, frame);
    }

    std::filesystem::path m_File;
    int m_Listener = -1;
    int m_Port = 0;
    std::thread m_Thread;
};

// Requests the download and reads until its closing message; with a pace,
// reads at most `pace` bytes per millisecond. The largest resident memory
// seen meanwhile, in kB. With `threads`, the process's threads as the
// closing message came (the connection still open).
long Download(int port, std::size_t pace, benchmark::State& state, std::map<long, ThreadCounts>* threads = nullptr)
{
    auto client = Test::CriTestClient::Connect(port);
    if (!client) {
        state.SkipWithError("connect");
        return 0;
    }
    client->Request(1, "CMD DownloadFile 1 big.bin");
    // The closing message's words. Base64 text holds no blank, so a search
    // for them (from their blank) passes over the chunks quickly: the client
    // costs little beside the servers. The bytes that may begin them stay in
    // front of the next read.
    static constexpr std::string_view END = " DownloadFileFinished";
    std::size_t const window = pace == 0 ? 1U << 20 : pace;
    std::string buffer(END.size() + window, '\0');
    std::size_t kept = 0;
    long most = ResidentKilobytes();
    auto nextSample = std::chrono::steady_clock::now();
    for (;;) {
        ssize_t const received = ::recv(client->Fd(), buffer.data() + kept, window, 0);
        if (received <= 0) {
            state.SkipWithError("connection ended");
            return most;
        }
        std::string_view const seen(buffer.data(), kept + static_cast<std::size_t>(received));
        if (seen.find(END) != std::string_view::npos) {
            if (threads != nullptr) {
                *threads = Threads();
            }
            return most;
        }
        kept = std::min(seen.size(), END.size() - 1);
        std::memmove(buffer.data(), seen.data() + seen.size() - kept, kept);
        if (std::chrono::steady_clock::now() >= nextSample) {
            most = std::max(most, ResidentKilobytes());
            nextSample += std::chrono::milliseconds(50);
        }
        if (pace != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// The controller's CRI server on the files' working directory.
class CriServerUnderTest {
public:
    explicit CriServerUnderTest(Files const& files)
    {
        m_Server.Init(Bench::StillRobotMaster(files.Root()), {}, 0, false);
        m_Server.Start();
        while (!m_Server.IsListening()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~CriServerUnderTest() { m_Server.Stop(); }
    CriServerUnderTest(CriServerUnderTest const&) = delete;
    CriServerUnderTest& operator=(CriServerUnderTest const&) = delete;

    int Port() const { return m_Server.Port(); }

private:
    Cri::CriServer m_Server;
};

// One download's wall time and the servers' CPU time (the process's less
// the client's, which runs on this thread), in seconds.
// What the scheduler counted for the server's own threads too.
struct Measured {
    double wall = 0;
    double serverCpu = 0;
    std::map<std::string, ThreadCounts> server;
};

Measured MeasureDownload(int port, std::vector<std::string> const& serverThreads, benchmark::State& state)
{
    std::map<long, ThreadCounts> const before = Threads();
    std::map<long, ThreadCounts> after;
    double const process = ProcessCpuSeconds();
    double const client = ThreadCpuSeconds();
    auto const start = std::chrono::steady_clock::now();
    Download(port, 0, state, &after);
    Measured measured;
    measured.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.serverCpu = (ProcessCpuSeconds() - process) - (ThreadCpuSeconds() - client);
    measured.server = Between(before, after, serverThreads);
    return measured;
}

// Per-repetition figures of one server, those of the scheduler per thread
// name.
struct Series {
    std::vector<double> rate;
    std::vector<double> cpu;
    std::map<std::string, std::vector<double>> wakeups;
    std::map<std::string, std::vector<double>> preempted;
    std::map<std::string, std::vector<double>> runQueueMs;
    std::map<std::string, std::vector<double>> cpuPerGiB;
};

void BM_DownloadAlternated(benchmark::State& state)
{
    auto const repetitions = static_cast<int>(state.range(0));
    Files files;
    CriServerUnderTest ours(files);
    ReferenceServer reference(files.Big());
    double const mib = static_cast<double>(FILE_BYTES) / (1U << 20);
    double const gib = static_cast<double>(FILE_BYTES) / (1U << 30);
    Series oursSeries;
    Series referenceSeries;
    std::vector<std::string> const oursThreads{"cri-download", "cri-writer"};
    std::vector<std::string> const referenceThreads{"ref-server"};
    for (auto _ : state) {
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            // Each goes first in every other repetition, so a drift of the
            // machine's load falls on both alike.
            bool const oursFirst = repetition % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                bool const isOurs = (turn == 0) == oursFirst;
                Measured const measured = MeasureDownload(isOurs ? ours.Port() : reference.Port(),
                                                          isOurs ? oursThreads : referenceThreads, state);
                Series& series = isOurs ? oursSeries : referenceSeries;
                series.rate.push_back(mib / measured.wall);
                series.cpu.push_back(measured.serverCpu / gib);
                for (std::string const& name : isOurs ? oursThreads : referenceThreads) {
                    ThreadCounts const counts = measured.server.count(name) ? measured.server.at(name) : ThreadCounts{};
                    series.wakeups[name].push_back(static_cast<double>(counts.wakeups) / mib);
                    series.preempted[name].push_back(static_cast<double>(counts.preempted) / mib);
                    series.runQueueMs[name].push_back(1e3 * counts.runQueueSeconds / mib);
                    series.cpuPerGiB[name].push_back(counts.runSeconds / gib);
                }
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * oursSeries.rate.size() * FILE_BYTES));
    double const oursMedian = Median(oursSeries.rate);
    double const referenceMedian = Median(referenceSeries.rate);
    state.counters["ours_MiB_s"] = oursMedian;
    state.counters["reference_MiB_s"] = referenceMedian;
    state.counters["ratio_of_medians"] = oursMedian / referenceMedian;
    state.counters["ratio_worst"] = *std::min_element(oursSeries.rate.begin(), oursSeries.rate.end()) /
        *std::max_element(referenceSeries.rate.begin(), referenceSeries.rate.end());
    std::ostringstream ratios;
    ratios.precision(2);
    ratios << std::fixed << "ratios";
    for (std::size_t i = 0; i < oursSeries.rate.size() && i < referenceSeries.rate.size(); ++i) {
        ratios << ' ' << oursSeries.rate[i] / referenceSeries.rate[i];
    }
    state.SetLabel(ratios.str());
    state.counters["ours_cpu_s_per_GiB"] = Median(oursSeries.cpu);
    state.counters["reference_cpu_s_per_GiB"] = Median(referenceSeries.cpu);
    for (Series const* series : {&oursSeries, &referenceSeries}) {
        for (auto const& [name, values] : series->wakeups) {
            state.counters[name + "_wakeups_per_MiB"] = Median(values);
            state.counters[name + "_preempted_per_MiB"] = Median(series->preempted.at(name));
            state.counters[name + "_runq_ms_per_MiB"] = Median(series->runQueueMs.at(name));
            state.counters[name + "_cpu_s_per_GiB"] = Median(series->cpuPerGiB.at(name));
        }
    }
}
BENCHMARK(BM_DownloadAlternated)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadSlow(benchmark::State& state)
{
    Files files;
    CriServerUnderTest server(files);
    long growth = 0;
    for (auto _ : state) {
        long const before = ResidentKilobytes();
        long const most = Download(server.Port(), 16U << 10, state);
        growth = std::max(growth, most - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_DownloadSlow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return Corvane::Bench::RunQuietly(argc, argv, "CriDownloadBench"); }
