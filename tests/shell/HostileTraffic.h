#pragma once

// The hostile clients of the soak on raw sockets and gRPC channels, all at
// once: garbage, over-long and unterminated messages, half-open connections,
// clients that never read, ping floods, connect-disconnect storms and bad app
// calls against the CRI, Modbus and app API servers.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/HostileAppClients.h"
#include "support/LoopbackPorts.h"

namespace Corvane::Test {

// An app without an executable in the simulated project: the test is its
// client. `folder` is its folder under Data/Apps.
struct ClientOnlyApp {
    char const* folder;
    char const* name;
};

// Copies the sample project into `dir`, switches its Modbus server on at a
// free port taking `slots` connections at once, and adds the apps, each
// offering the function "Ping". Returns the Modbus port, 0 (and a failure)
// when the sample is not as expected.
inline int PrepareHostileProject(std::filesystem::path const& dir, int slots, std::vector<ClientOnlyApp> const& apps)
{
    std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", dir, std::filesystem::copy_options::recursive);
    std::filesystem::path const project = dir / "Data/Projects/EmbeddedCtrl.prj";
    std::string text;
    {
        std::ifstream in(project);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string const sample = R"(<ModbusServer Active="false" Port="502" MaxConnections="5"/>)";
    std::size_t const at = text.find(sample);
    if (at == std::string::npos) {
        ADD_FAILURE() << project << " has no inactive Modbus server";
        return 0;
    }
    int const port = FreePort();
    text.replace(at, sample.size(),
                 R"(<ModbusServer Active="true" Port=")" + std::to_string(port) + R"(" MaxConnections=")" +
                     std::to_string(slots) + R"("/>)");
    std::size_t const appsAt = text.find("<Apps/>");
    if (appsAt == std::string::npos) {
        ADD_FAILURE() << project << " has no empty app list";
        return 0;
    }
    std::string appList = "<Apps>";
    for (ClientOnlyApp const& app : apps) {
        appList += std::string(R"(<App Name=")") + app.name + R"(" Enabled="true" Splitscreen="false"/>)";
        std::filesystem::create_directories(dir / "Data/Apps" / app.folder);
        std::ofstream(dir / "Data/Apps" / app.folder / "cvapp.xml")
            << "<App name=\"" << app.name << "\"><function name=\"Ping\"/></App>";
    }
    text.replace(appsAt, 7, appList + "</Apps>");
    std::ofstream(project, std::ios::trunc) << text;
    return port;
}

// A raw client socket of a hostile peer: non-blocking writes with short
// bounded waits, reads that discard.
class RawClient {
public:
    RawClient(int port, int receiveBuffer = 0)
    {
        m_Fd = ConnectLoopback(port, receiveBuffer, m_Open);
    }
    ~RawClient() { ::close(m_Fd); }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    bool Open() const { return m_Open; }
    int Fd() const { return m_Fd; }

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

    // Waits until something has arrived or the peer is gone, within the time.
    void AwaitReadable(std::chrono::milliseconds timeout)
    {
        pollfd ready{m_Fd, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(timeout.count()));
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
inline void SendUntilClosed(int port, std::string const& bytes)
{
    using Clock = std::chrono::steady_clock;
    RawClient client(port);
    client.Send(bytes);
    for (auto const end = Clock::now() + std::chrono::milliseconds(500); client.Open() && Clock::now() < end;) {
        client.AwaitReadable(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        client.Drain();
    }
}

inline std::string RandomBytes(std::mt19937& random, std::size_t size)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Garbage connections, one after the other: random bytes on each until the
// server has closed it.
inline void GarbageConnections(int port, unsigned seed, int count)
{
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
        SendUntilClosed(port, RandomBytes(random, 1 + random() % 2000));
    }
}

// A peer that opens HTTP/2, then floods pings with a small receive buffer it
// never reads, until `stop` says so or the server cuts it off (true then).
inline bool PingFlood(int port, std::function<bool()> const& stop)
{
    static std::string const burst = PingFloodBurst();
    RawClient client(port, 4096);
    client.Send(PingFloodOpening());
    while (!stop() && client.Open()) {
        if (!client.Send(burst)) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 20);
        }
    }
    return !client.Open();
}

// Bad and good CRI traffic in turn.
inline std::string HostileCriMessage(std::mt19937& random, int round)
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
inline std::string HostileModbusFrame(std::mt19937& random, int round)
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

// How much of each kind of hostile traffic: the clients that run a fixed
// number of rounds run these, the others until stopped.
struct HostileAmount {
    int garbageConnections = 0; // per garbage client on the app API port
    int callRounds = 0;         // rounds of every kind of bad app call
    int http2Rounds = 0;        // rounds of every kind of broken HTTP/2
    int stormRounds = 0;        // connect-disconnect rounds on CRI and Modbus
    int appStormRounds = 0;     // and on the app API
};

// Every hostile client at once, from construction until Stop().
class HostileTraffic {
public:
    static constexpr int GARBAGE_CLIENTS = 2;

    HostileTraffic(int criPort, int modbusPort, int appPort, HostileAmount amount)
    {
        // Garbage: reconnects whenever the server ends the connection.
        auto garbage = [this](int port, std::string (*message)(std::mt19937&, int), unsigned seed) {
            std::mt19937 random(seed);
            for (int round = 0; !m_Stop && round < 100'000;) {
                RawClient client(port);
                ++m_Connections;
                for (; !m_Stop && client.Open(); ++round) {
                    client.Send(message(random, round));
                    client.Drain();
                }
            }
        };
        m_Threads.emplace_back(garbage, criPort, HostileCriMessage, 1U);
        m_Threads.emplace_back(garbage, modbusPort, HostileModbusFrame, 2U);
        // Each kind of broken HTTP/2 on the app API port, a connection each,
        // until the server has closed it or half a second passed.
        m_Threads.emplace_back([this, appPort, rounds = amount.http2Rounds * HOSTILE_HTTP2_KINDS] {
            std::mt19937 random(3U);
            for (int round = 0; !m_Stop && round < rounds; ++round) {
                ++m_Connections;
                SendUntilClosed(appPort, HostileHttp2Bytes(random, round));
            }
        });
        // Half-open: half a message, then silence while it lasts.
        auto halfOpen = [this](int port, std::string const& half) {
            RawClient client(port);
            ++m_Connections;
            client.Send(half);
            while (!m_Stop) {
                pollfd none{-1, 0, 0};
                ::poll(&none, 0, 50);
            }
        };
        m_Threads.emplace_back(halfOpen, criPort, std::string("CRISTART 12 CMD GetVer"));
        m_Threads.emplace_back(halfOpen, modbusPort, std::string("\x00\x01\x00", 3));
        m_Threads.emplace_back(halfOpen, appPort, std::string("PRI * HTTP/2.0\r\n"));
        // Never reads, with a small receive buffer, asking for long answers.
        auto neverReads = [this](int port, std::string const& request) {
            std::string burst;
            for (int i = 0; i < 100; ++i) {
                burst += request;
            }
            while (!m_Stop) {
                RawClient client(port, 4096);
                ++m_Connections;
                while (!m_Stop && client.Open()) {
                    if (!client.Send(burst)) {
                        pollfd none{-1, 0, 0};
                        ::poll(&none, 0, 20);
                    }
                    // A peer that has closed shows by a failing send only.
                }
            }
        };
        m_Threads.emplace_back(neverReads, criPort, std::string("CRISTART 3 CMD ListFiles Programs CRIEND\n"));
        m_Threads.emplace_back(neverReads, modbusPort,
                               std::string("\x00\x09\x00\x00\x00\x06\x01\x03\x00\x00\x00\x7D", 12));
        // App streams that are never read, held open until stopped. Those the
        // server does not take block their opening until cancelled.
        for (int i = 0; i < 40; ++i) {
            m_Unread.push_back(std::make_unique<grpc::ClientContext>());
        }
        m_Threads.emplace_back([this, appPort] {
            auto stub = corvaneapp::CorvaneApp::NewStub(AppChannel(appPort));
            ++m_Connections;
            corvaneapp::RobotStateRequest request;
            request.set_app_name(SOAK_APP);
            std::vector<std::unique_ptr<grpc::ClientReader<corvaneapp::RobotState>>> streams;
            for (auto& context : m_Unread) {
                streams.push_back(stub->GetRobotStateStream(context.get(), request));
            }
            for (auto& stream : streams) {
                stream->Finish();
            }
        });
        // App calls with bad and oversized fields, each answered as it must be.
        // Every round runs, also past Stop (each call has its own deadline):
        // a loaded machine answers them slowly, but all of them.
        m_Threads.emplace_back([this, appPort, rounds = amount.callRounds * HOSTILE_CALL_KINDS] {
            auto stub = corvaneapp::CorvaneApp::NewStub(AppChannel(appPort));
            ++m_Connections;
            for (int round = 0; round < rounds; ++round, ++m_Calls) {
                if (!HostileAppCall(*stub, round)) {
                    ADD_FAILURE() << "hostile app call " << round % HOSTILE_CALL_KINDS << " answered wrongly";
                }
            }
        });
        // Many garbage connections on the app API port, each until the
        // server has closed it; all of them, however long it takes.
        for (unsigned client = 0; client < GARBAGE_CLIENTS; ++client) {
            m_Threads.emplace_back([this, appPort, client, count = amount.garbageConnections] {
                m_Connections += count;
                GarbageConnections(appPort, 20U + client, count);
            });
        }
        // Ping floods never read, one after the other: the server cuts each
        // off.
        m_Threads.emplace_back([this, appPort] {
            while (!m_Stop) {
                ++m_Connections;
                ++m_Floods;
                m_FloodsCutOff += PingFlood(appPort, [this] { return m_Stop.load(); }) ? 1 : 0;
            }
        });
        // Connect-disconnect storms: plain closes, resets, a close mid-message.
        auto storm = [this](int port, std::string const& partial, int rounds) {
            for (int round = 0; !m_Stop && round < rounds; ++round) {
                RawClient client(port);
                ++m_Connections;
                if (round % 3 == 1) {
                    client.Reset();
                } else if (round % 3 == 2) {
                    client.Send(partial);
                }
            }
        };
        m_Threads.emplace_back(storm, criPort, std::string("CRISTART 8 CMD GetVersion CRI"), amount.stormRounds);
        m_Threads.emplace_back(storm, modbusPort, std::string("\x00\x01\x00\x00\x00\x06\x01", 7),
                               amount.stormRounds);
        m_Threads.emplace_back(storm, appPort, std::string("PRI * HTTP/2.0\r\n\r\nSM"), amount.appStormRounds);
    }

    ~HostileTraffic() { Stop(); }
    HostileTraffic(HostileTraffic const&) = delete;
    HostileTraffic& operator=(HostileTraffic const&) = delete;

    // Ends the clients that run until stopped and waits for all of them.
    void Stop()
    {
        m_Stop = true;
        for (auto& context : m_Unread) {
            context->TryCancel();
        }
        for (std::thread& t : m_Threads) {
            if (t.joinable()) {
                t.join();
            }
        }
        m_Unread.clear(); // their calls hold the connection
    }

    long Connections() const { return m_Connections; }
    long Calls() const { return m_Calls; }
    long Floods() const { return m_Floods; }
    long FloodsCutOff() const { return m_FloodsCutOff; }

private:
    std::atomic<bool> m_Stop{false};
    std::atomic<long> m_Connections{0};
    std::atomic<long> m_Calls{0};
    std::atomic<long> m_Floods{0};
    std::atomic<long> m_FloodsCutOff{0};
    std::vector<std::unique_ptr<grpc::ClientContext>> m_Unread;
    std::vector<std::thread> m_Threads;
};

} // namespace Corvane::Test
