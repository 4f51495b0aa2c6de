/*
 * Screens incoming TCP connections on one thread before a server gets them. Listen binds the
 * socket and Start launches Run, which polls the listener, a wake descriptor and the connections
 * whose first bytes are awaited; a connection moves from m_Waiting to m_Handed when CheckPreface
 * passes it on. While the thread runs, m_Waiting and the accept state are its own, and other
 * threads see only the atomic count and, under the mutex, the handed list. Stop also closes the
 * listener, so another Start needs another Listen first.
 */
#include "apps/ConnectionGuard.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/Log.h"

#ifndef SO_COOKIE
// Lets the code build with system headers that lack the option. A kernel without it fails the
// getsockopt, and Cookie returns 0.
#define SO_COOKIE 57
#endif

namespace Corvane::Apps {

namespace {

using Clock = std::chrono::steady_clock;

// What every HTTP/2 client sends first.
constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr int BACKLOG = 64;
// Peeked bytes stay in the receive buffer, so poll would report a socket with half a preface as
// readable at once, over and over. This pause keeps the thread from spinning.
constexpr std::chrono::milliseconds PREFACE_RECHECK{20};

// The socket's identity for as long as it is open; 0 when the descriptor
// is no socket (any more).
std::uint64_t Cookie(int socket)
{
    std::uint64_t cookie = 0;
    socklen_t length = sizeof(cookie);
    return ::getsockopt(socket, SOL_SOCKET, SO_COOKIE, &cookie, &length) == 0 ? cookie : 0;
}

// The listener is non-blocking because a connection can vanish between poll and accept, and a
// blocking accept would then hold up the thread.
int Bind(addrinfo const& address, bool dualStack, std::string& failure)
{
    int const fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        failure = std::strerror(errno);
        return -1;
    }
    int const yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (address.ai_family == AF_INET6) {
        // Set either way, since the system's default is configurable. With 0, an IPv6 wildcard
        // socket takes IPv4 connections as well.
        int const only = dualStack ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    }
    if (::bind(fd, address.ai_addr, address.ai_addrlen) != 0 || ::listen(fd, BACKLOG) != 0) {
        // Read before close, which may overwrite errno.
        failure = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ConnectionGuard::ConnectionGuard(Limits limits, HandOver handOver)
    : m_Limits(limits), m_HandOver(std::move(handOver)), m_Wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

ConnectionGuard::~ConnectionGuard()
{
    Stop();
    if (m_Wake >= 0) {
        ::close(m_Wake);
    }
}

int ConnectionGuard::Listen(std::string const& host, int port, std::string& failure)
{
    std::string name = host;
    // "[::1]" becomes "::1": getaddrinfo does not take the brackets.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    // The wildcard of either protocol takes both where the system allows.
    bool const wildcard = name == "0.0.0.0" || name == "::";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    std::string const service = std::to_string(port);
    std::vector<std::string> const tries = wildcard ? std::vector<std::string>{"::", "0.0.0.0"}
                                                    : std::vector<std::string>{name};
    failure = "no address";
    for (std::string const& attempt : tries) {
        addrinfo* found = nullptr;
        int const error = ::getaddrinfo(attempt.c_str(), service.c_str(), &hints, &found);
        if (error != 0) {
            failure = ::gai_strerror(error);
            continue;
        }
        // Stops at the first address that binds, so a name with several addresses is served on one
        // of them. If none binds, `failure` keeps the last reason.
        for (addrinfo* a = found; a != nullptr && m_Listen < 0; a = a->ai_next) {
            m_Listen = Bind(*a, wildcard, failure);
        }
        ::freeaddrinfo(found);
        if (m_Listen >= 0) {
            break;
        }
    }
    if (m_Listen < 0) {
        return -1;
    }
    // Asks the system for the port, as the one passed in may have been 0.
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&bound), &length);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 const&>(bound).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in const&>(bound).sin_port);
}

void ConnectionGuard::Start()
{
    if (m_Listen >= 0 && !m_Thread.joinable()) {
        // Empties what an earlier Stop wrote. Left in, it would make each poll return at once and
        // Run would never get to its sockets.
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t const n = ::read(m_Wake, &value, sizeof(value));
        m_Stop.store(false);
        m_Thread = std::thread([this] { Run(); });
    }
}

void ConnectionGuard::Stop()
{
    // The flag is set before the wake, so the woken thread finds it. Run never reads the
    // descriptor: it stays readable, and a Stop that comes just before poll still ends the sleep.
    m_Stop.store(true);
    if (m_Wake >= 0) {
        std::uint64_t const one = 1;
        [[maybe_unused]] ssize_t const n = ::write(m_Wake, &one, sizeof(one));
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    // Only after the join may this thread touch m_Waiting, which has no lock.
    for (Waiting const& waiting : m_Waiting) {
        ::close(waiting.socket);
    }
    m_Waiting.clear();
    m_WaitingCount.store(0);
    {
        std::lock_guard<std::mutex> lock(m_HandedLock);
        m_Handed.clear();
    }
    if (m_Listen >= 0) {
        ::close(m_Listen);
        m_Listen = -1;
    }
}

std::optional<Clock::time_point> ConnectionGuard::NextDue(Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    auto const earliest = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    if (now < m_AcceptAgain) {
        earliest(m_AcceptAgain);
    }
    for (Waiting const& waiting : m_Waiting) {
        earliest(waiting.deadline);
        // A recheck time already past does not count: that socket is in the poll set and wakes the
        // thread itself, while a past time would make the timeout 0 and the loop spin.
        if (waiting.recheck > now) {
            earliest(waiting.recheck);
        }
    }
    return next;
}

void ConnectionGuard::Run()
{
    pthread_setname_np(pthread_self(), "app-guard");
    std::vector<pollfd> fds;
    std::vector<std::size_t> polled;
    while (!m_Stop.load()) {
        Clock::time_point const now = Clock::now();
        // Connections past their preface time go, counted off before they
        // close.
        auto const late = std::partition(m_Waiting.begin(), m_Waiting.end(),
                                         [now](Waiting const& w) { return w.deadline > now; });
        m_WaitingCount.store(static_cast<std::size_t>(late - m_Waiting.begin()));
        for (auto w = late; w != m_Waiting.end(); ++w) {
            ::close(w->socket);
        }
        m_Waiting.erase(late, m_Waiting.end());

        bool const accepting = now >= m_AcceptAgain;
        fds.clear();
        polled.clear();
        fds.push_back({m_Wake, POLLIN, 0});
        // poll skips a negative descriptor. The entry stays in place while accepts are paused, so
        // the waiting sockets begin at index 2 and polled[i - 2] is the index in m_Waiting.
        fds.push_back({accepting ? m_Listen : -1, POLLIN, 0});
        for (std::size_t w = 0; w < m_Waiting.size(); ++w) {
            if (m_Waiting[w].recheck <= now) {
                fds.push_back({m_Waiting[w].socket, POLLIN, 0});
                polled.push_back(w);
            }
        }
        // Nothing due: asleep until a connection comes or Stop.
        int timeout = -1;
        if (std::optional<Clock::time_point> const next = NextDue(now)) {
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy
            // loop until the time is reached.
            auto const wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, std::numeric_limits<int>::max()));
        }
        int const ready = ::poll(fds.data(), fds.size(), timeout);
        // Timeout or interruption: the next turn takes a new time and finds what is due.
        if (ready <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            continue; // stopping
        }
        // Finished sockets are collected first and erased after the loop, since erasing inside it
        // would shift the indices in `polled`.
        std::vector<int> done;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents != 0 && CheckPreface(m_Waiting[polled[i - 2]])) {
                done.push_back(fds[i].fd);
            }
        }
        m_Waiting.erase(std::remove_if(m_Waiting.begin(), m_Waiting.end(),
                                       [&done](Waiting const& w) {
                                           return std::find(done.begin(), done.end(), w.socket) != done.end();
                                       }),
                        m_Waiting.end());
        // Accepting comes after the erase because a new connection may get the descriptor number
        // of one just closed and would then be erased with it.
        if ((fds[1].revents & POLLIN) != 0) {
            Accept();
        }
        m_WaitingCount.store(m_Waiting.size());
    }
}

// Takes one connection per turn. Further ones stay in the backlog and keep the listener readable
// for the next poll.
void ConnectionGuard::Accept()
{
    int const socket = ::accept4(m_Listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        int const error = errno;
        // Nothing is there to accept any more, or a signal came in between; neither calls for a
        // pause.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
            return;
        }
        if (m_AcceptFailures++ == 0) {
            Log::instance().addInternal(Logging::ERROR, "AppManager: app API accept failed: %s; pausing accepts",
                                        std::string(std::strerror(error)));
            m_AcceptPause = m_Limits.acceptPauseFirst;
        } else {
            // With the default limits the pauses run 100, 200, 400, 800, 1600 and then 2000 ms. A
            // successful accept starts the row again.
            m_AcceptPause = std::min(m_AcceptPause * 2, m_Limits.acceptPauseLongest);
        }
        m_AcceptAgain = Clock::now() + m_AcceptPause;
        return;
    }
    if (m_AcceptFailures > 0) {
        Log::instance().addInternal(Logging::INFO, "AppManager: app API accepting again after %d failed accepts",
                                    m_AcceptFailures);
        m_AcceptFailures = 0;
    }
    // The server may have closed some handed ones since the last count.
    if (m_Waiting.size() + Recount() >= static_cast<std::size_t>(m_Limits.maxConnections)) {
        ::close(socket);
        if (!m_Refusing) {
            m_Refusing = true;
            Log::instance().addInternal(Logging::ERROR,
                                        "AppManager: app API connection refused: %d connections open (the limit)",
                                        m_Limits.maxConnections);
        }
        return;
    }
    if (m_Refusing) {
        m_Refusing = false;
        Log::addInfo("AppManager: app API accepting connections again");
    }
    // The recheck time is left at the clock's epoch, so the socket is polled from the next turn
    // on.
    m_Waiting.push_back({socket, Clock::now() + m_Limits.preface});
    m_WaitingCount.store(m_Waiting.size());
}

bool ConnectionGuard::CheckPreface(Waiting& waiting)
{
    char bytes[PREFACE.size()];
    // Only peeks, because the server has to read the preface itself.
    ssize_t const n = ::recv(waiting.socket, bytes, sizeof(bytes), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return false;
    }
    // An ended connection or a receive error gives an empty view. Otherwise what has come is
    // compared with the same length of the preface: "PRI" may go on waiting, "GET" is closed at
    // once.
    std::string_view const got(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n <= 0 || PREFACE.substr(0, got.size()) != got) {
        ::close(waiting.socket); // gone, or no HTTP/2 client
        return true;
    }
    if (got.size() < PREFACE.size()) {
        // A peer that has ended its side never sends the rest: its slot is
        // free at once, not at the preface time.
        pollfd ended{waiting.socket, POLLRDHUP, 0};
        // Asked separately because recv returns the bytes still buffered and does not show that
        // the peer has ended its side.
        if (::poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            ::close(waiting.socket);
            return true;
        }
        waiting.recheck = Clock::now() + PREFACE_RECHECK;
        return false; // the rest of the preface still to come
    }
    int const yes = 1;
    ::setsockopt(waiting.socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    if (m_Limits.unread.count() > 0) {
        auto const unread = static_cast<unsigned>(m_Limits.unread.count());
        ::setsockopt(waiting.socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unread, sizeof(unread));
    }
    if (m_Limits.sendBuffer > 0) {
        ::setsockopt(waiting.socket, SOL_SOCKET, SO_SNDBUF, &m_Limits.sendBuffer, sizeof(m_Limits.sendBuffer));
    }
    // Read before the hand-over: afterwards the server may close the socket at any moment, and the
    // number could already belong to another one.
    std::uint64_t const cookie = Cookie(waiting.socket);
    m_HandOver(waiting.socket);
    std::lock_guard<std::mutex> lock(m_HandedLock);
    m_Handed.push_back({waiting.socket, cookie});
    return true;
}

// Descriptor numbers are reused after a close, so an open number alone proves nothing; the cookie
// must match too. Takes m_HandedLock itself, so a caller must not hold it.
std::size_t ConnectionGuard::Recount() const
{
    std::lock_guard<std::mutex> lock(m_HandedLock);
    m_Handed.erase(std::remove_if(m_Handed.begin(), m_Handed.end(),
                                  [](Handed const& h) { return h.cookie == 0 || Cookie(h.socket) != h.cookie; }),
                   m_Handed.end());
    return m_Handed.size();
}

// A connection being handed over can briefly count twice, as m_WaitingCount is updated only at the
// end of the turn.
std::size_t ConnectionGuard::Connections() const { return m_WaitingCount.load() + Recount(); }

} // namespace Corvane::Apps
