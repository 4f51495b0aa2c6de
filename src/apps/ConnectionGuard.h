#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Apps {

// The app API's own listening socket, in front of the gRPC server: it
// accepts at most `maxConnections` connections at a time (a further one is
// closed at once and the refusal logged once per run of refusals), closes a
// connection that has not sent the HTTP/2 preface within `preface`, and
// hands every other one to the server (handOver) once its preface is in. A
// handed connection counts until the server has closed it: it is looked at
// when a count is asked for and when the limit would refuse a connection,
// so the thread sleeps until a connection comes, a waiting one is due or
// Stop. After a failed accept (no descriptor left, for one) the socket
// rests, longer each time, instead of waking the thread again at once.
class ConnectionGuard {
public:
    struct Limits {
        int maxConnections = 64;
        std::chrono::milliseconds preface{5000};
        // Set as the handed socket's TCP_USER_TIMEOUT: what the server sent
        // may stay unacknowledged (a peer that never reads) this long
        // before the system ends the connection. 0: the system's default.
        std::chrono::milliseconds unread{0};
        // Set as the handed socket's send buffer (SO_SNDBUF), in bytes; 0:
        // the system's own, which grows to megabytes. The system takes what
        // the server writes until it is full, so a peer that never reads
        // lets the server go on reading its requests and queueing answers
        // for as long as that takes.
        int sendBuffer = 0;
        std::chrono::milliseconds acceptPauseFirst{100};
        std::chrono::milliseconds acceptPauseLongest{2000};
    };
    using HandOver = std::function<void(int socket)>;

    ConnectionGuard(Limits limits, HandOver handOver);
    ~ConnectionGuard();
    ConnectionGuard(ConnectionGuard const&) = delete;
    ConnectionGuard& operator=(ConnectionGuard const&) = delete;

    // Binds host (a numeric address or a name; "0.0.0.0" and "[::]" take
    // every interface of both protocols where the system allows) and port
    // (0: one the system picks). The bound port, or -1 (the reason in
    // `failure`).
    int Listen(std::string const& host, int port, std::string& failure);
    // Starts the thread (after Listen).
    void Start();
    // Ends the thread, closes the listening socket and the connections not
    // yet handed over. Handed connections belong to the server.
    void Stop();
    // Connections open now: waiting for their preface or handed over (any
    // thread).
    std::size_t Connections() const;

private:
    struct Waiting {
        int socket;
        std::chrono::steady_clock::time_point deadline;
        // With part of the preface in, the socket is looked at again then
        // (it stays readable until the server reads it).
        std::chrono::steady_clock::time_point recheck{};
    };
    struct Handed {
        int socket;
        std::uint64_t cookie;
    };

    void Run();
    void Accept();
    // Hands over, keeps waiting, or closes one waiting connection; true
    // when it is done with it.
    bool CheckPreface(Waiting& waiting);
    // Drops the handed connections the server has closed; those left.
    std::size_t Recount() const;
    // The deadline of the next look at a waiting connection or at the
    // listener; none when only a connection or Stop can bring work.
    std::optional<std::chrono::steady_clock::time_point> NextDue(std::chrono::steady_clock::time_point now) const;

    Limits const m_Limits;
    HandOver const m_HandOver;
    int m_Listen = -1;
    int m_Wake = -1;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::vector<Waiting> m_Waiting;
    std::atomic<std::size_t> m_WaitingCount{0};
    // The guard's thread adds, any thread counts.
    mutable std::mutex m_HandedLock;
    mutable std::vector<Handed> m_Handed;
    bool m_Refusing = false;
    int m_AcceptFailures = 0;
    std::chrono::milliseconds m_AcceptPause{0};
    std::chrono::steady_clock::time_point m_AcceptAgain{};
};

} // namespace Corvane::Apps
