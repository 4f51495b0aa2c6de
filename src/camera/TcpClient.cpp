/*
 * Implements the stream client on one IPv4 socket, with an eventfd beside it for waking a waiting
 * thread. m_Mutex guards the socket and stays locked through blocking calls, so Send, Disconnect
 * and even IsConnected wait while another thread sits in DataAvailable or receive. Wake takes no
 * lock and can therefore end a wait in DataAvailable. A failed send or receive closes the socket.
 */
#include "camera/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/Log.h"

namespace Corvane::Camera {

namespace {

std::string SocketErrorText(int error) { return std::strerror(error); }

// The IPv4 address of host: a dotted address as it is, a name through the
// resolver. False (and the resolver's text in error) when the name is unknown.
bool ResolveAddress(std::string const& host, in_addr& address, std::string& error)
{
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return true;
    }
    addrinfo hints{};
    // Restricts the answers to IPv4, which makes the sockaddr_in cast below valid. The first
    // answer is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int const result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        error = gai_strerror(result);
        return false;
    }
    address.s_addr = 0;
    if (found != nullptr && found->ai_addr != nullptr) {
        address = reinterpret_cast<sockaddr_in const*>(found->ai_addr)->sin_addr;
    }
    freeaddrinfo(found);
    return true;
}

} // namespace

// If no eventfd can be created, Wake does nothing and DataAvailable polls the socket alone.
TcpClient::TcpClient() : m_WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TcpClient::~TcpClient()
{
    std::lock_guard lock(m_Mutex);
    CloseLocked();
    if (m_WakeFd >= 0) {
        ::close(m_WakeFd);
    }
}

void TcpClient::Wake()
{
    if (m_WakeFd >= 0) {
        // Adds one to the eventfd's counter, which stays set until it is read: a Wake that comes
        // before the wait ends the next one at once, and several together count as one.
        std::uint64_t const one = 1;
        [[maybe_unused]] ssize_t const written = ::write(m_WakeFd, &one, sizeof(one));
    }
}

bool TcpClient::IsConnected() const
{
    std::lock_guard lock(m_Mutex);
    return m_Socket >= 0;
}

// Expects the caller to hold m_Mutex. Setting -1 makes a second call harmless, as the number may
// by then belong to another descriptor.
void TcpClient::CloseLocked()
{
    if (m_Socket >= 0) {
        Log::addInfo("TCP client: Disconnecting");
        ::close(m_Socket);
        m_Socket = -1;
    }
}

bool TcpClient::Connect(std::string const& host, int port)
{
    std::lock_guard lock(m_Mutex);
    if (m_Socket >= 0) {
        Log::addWarn("TCP client: Requested to connect but is already connected: disconnecting");
        CloseLocked();
    }
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        Log::addError("TCP client: Could not create sock: " + SocketErrorText(errno));
        m_Socket = -1;
        return false;
    }
    sockaddr_in address{};
    std::string resolverError;
    if (!ResolveAddress(host, address.sin_addr, resolverError)) {
        Log::addError("TCP client: Failed to resolve hostname " + resolverError);
        return false;
    }
    // Keeps the cast to 16 bits from wrapping; 65536 would become port 0.
    if (port < 0 || port > 65535) {
        Log::addError("TCP client: Connect failed: port " + std::to_string(port) + " out of range");
        return false;
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The attempt waits at most CONNECT_TIMEOUT (a peer that drops the
    // handshake would otherwise hold the owner for minutes); the socket is
    // blocking again afterwards.
    int const flags = ::fcntl(m_Socket, F_GETFL, 0);
    ::fcntl(m_Socket, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(m_Socket, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) < 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            // The socket turns writable when the attempt ends, whether it succeeded or not, so
            // SO_ERROR has to tell the outcome; it sets error to 0 on success.
            pollfd entry{m_Socket, POLLOUT, 0};
            int const ready = ::poll(&entry, 1, static_cast<int>(CONNECT_TIMEOUT.count()));
            socklen_t length = sizeof(error);
            if (ready > 0 && ::getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
                error = errno;
            } else if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0) {
                error = errno;
            }
        }
    }
    ::fcntl(m_Socket, F_SETFL, flags);
    if (error != 0) {
        Log::addError("TCP client: Connect failed: " + SocketErrorText(error));
        return false;
    }
    return true;
}

void TcpClient::Disconnect(bool /*unused*/)
{
    std::lock_guard lock(m_Mutex);
    CloseLocked();
}

bool TcpClient::Send(std::string const& data)
{
    std::lock_guard lock(m_Mutex);
    if (m_Socket < 0) {
        Log::addError("TCP client: Could not send data, not connected");
        return false;
    }
    ssize_t result = 0;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, where SIGPIPE would by
        // default end the process.
        result = ::send(m_Socket, data.data(), data.size(), MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Saved first, since the calls below may change errno.
        int const error = errno;
        if (error == EAGAIN) {
            Log::addDebug("TCP client: EAGAIN not implemented");
        }
        Log::addError("TCP client: Send failed: " + SocketErrorText(error));
        CloseLocked();
        return false;
    }
    return true;
}

// Timeouts are rounded up, so 1 ns waits up to 1 ms and 1,500,000 ns up to 2 ms, while zero or
// less only looks. False can come before the timeout, after a Wake or an interrupted poll.
bool TcpClient::DataAvailable(std::chrono::nanoseconds const& timeout)
{
    std::unique_lock lock(m_Mutex);
    if (m_Socket < 0) {
        Log::addError("TCP client: Could not check for available data, socket is not connected");
        return false;
    }
    // poll in place of select: any descriptor number is safe. The wait is
    // rounded up to whole milliseconds and bounded on the steady clock.
    long long const ms = timeout.count() <= 0 ? 0 : (timeout.count() + 999'999) / 1'000'000;
    pollfd entries[2] = {{m_Socket, POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
    int const result =
        ::poll(entries, m_WakeFd >= 0 ? 2 : 1, static_cast<int>(ms > 2'000'000'000 ? 2'000'000'000 : ms));
    if (result > 0 && m_WakeFd >= 0 && (entries[1].revents & POLLIN) != 0) {
        // Reading resets the counter to 0; otherwise each later wait would return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t const got = ::read(m_WakeFd, &count, sizeof(count));
    }
    // Hang-up and error count as readable, so that the next receive picks them up.
    return result > 0 && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int TcpClient::receive(void* buffer, unsigned int size, int /*flags*/)
{
    std::lock_guard lock(m_Mutex);
    if (m_Socket < 0) {
        return -1;
    }
    ssize_t result = 0;
    do {
        result = ::recv(m_Socket, buffer, size, 0);
    } while (result < 0 && errno == EINTR);
    // A request for 0 bytes also returns 0, which does not mean that the peer has closed.
    if (result == 0 && size != 0) {
        Log::addError("TCP client: Connection closed");
        CloseLocked();
        return 0;
    }
    if (result < 0) {
        int const error = errno;
        if (error == EAGAIN) {
            Log::addDebug("TCP client: EAGAIN not implemented");
        }
        Log::addError("TCP client: Receive failed: " + SocketErrorText(error));
        CloseLocked();
        return -1;
    }
    return static_cast<int>(result);
}

} // namespace Corvane::Camera
