// A 200 MB file downloaded in Base64 by a CRI client on 127.0.0.1.
//
// - BM_DownloadFast: the client reads as fast as it can; reports the file's
//   bytes per second.
// - BM_DownloadReference: the same chunks from a plain single-thread server:
//   a loop that reads the file, encodes it with the project's Base64 and
//   writes the framed chunks to the socket; the CRI download is measured
//   against it in the same run (ratio = BM_DownloadFast / this).
// - BM_DownloadSlow: the client reads 16 kB per millisecond, slower than the
//   server can send; reports how far the process's resident memory grew
//   above its value before the request (rss_growth_MB), which is what the
//   server holds for the client.
//
// Each also reports cpu_s_per_GiB: the CPU time of the whole process (the
// server's threads and the client's) per GiB of the file, which a loaded
// machine inflates far less than the wall time: the client is the same in
// both, so the difference between the two figures is the servers'.
//
// Standard output and error go to /dev/null while the benchmarks run (the
// log's console writer); the results go to the original standard output.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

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

void CountBytes(benchmark::State& state, double cpuSeconds)
{
    auto const bytes = static_cast<double>(state.iterations()) * static_cast<double>(FILE_BYTES);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["cpu_s_per_GiB"] = cpuSeconds / (bytes / (1U << 30));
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
        m_Thread = std::thread([this] { Run(); });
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
// seen meanwhile, in kB.
long Download(int port, std::size_t pace, benchmark::State& state)
{
    auto client = Test::CriTestClient::Connect(port);
    if (!client) {
        state.SkipWithError("connect");
        return 0;
    }
    client->Request(1, "CMD DownloadFile 1 big.bin");
    static constexpr std::string_view END = "CMD DownloadFileFinished";
    std::string buffer(pace == 0 ? 1U << 20 : pace, '\0');
    std::string tail;
    long most = ResidentKilobytes();
    auto nextSample = std::chrono::steady_clock::now();
    for (;;) {
        ssize_t const received = ::recv(client->Fd(), buffer.data(), buffer.size(), 0);
        if (received <= 0) {
            state.SkipWithError("connection ended");
            return most;
        }
        tail.append(buffer.data(), static_cast<std::size_t>(received));
        if (tail.find(END) != std::string::npos) {
            return most;
        }
        tail.erase(0, tail.size() > END.size() ? tail.size() - END.size() : 0);
        if (std::chrono::steady_clock::now() >= nextSample) {
            most = std::max(most, ResidentKilobytes());
            nextSample += std::chrono::milliseconds(50);
        }
        if (pace != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void RunDownload(benchmark::State& state, std::size_t pace)
{
    Files files;
    Cri::CriServer manager;
    manager.Init(Bench::StillRobotMaster(files.Root()), {}, 0, false);
    manager.Start();
    while (!manager.IsListening()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    long growth = 0;
    double const cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        long const before = ResidentKilobytes();
        long const most = Download(manager.Port(), pace, state);
        growth = std::max(growth, most - before);
    }
    CountBytes(state, ProcessCpuSeconds() - cpu);
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1024.0;
    manager.Stop();
}

void BM_DownloadFast(benchmark::State& state) { RunDownload(state, 0); }
BENCHMARK(BM_DownloadFast)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadReference(benchmark::State& state)
{
    Files files;
    ReferenceServer server(files.Big());
    double const cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        Download(server.Port(), 0, state);
    }
    CountBytes(state, ProcessCpuSeconds() - cpu);
}
BENCHMARK(BM_DownloadReference)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadSlow(benchmark::State& state) { RunDownload(state, 16U << 10); }
BENCHMARK(BM_DownloadSlow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return Corvane::Bench::RunQuietly(argc, argv, "CriDownloadBench"); }
