#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>

namespace Corvane::Test {

// The lowest port the kernel hands out by itself (to a bind of port 0 and
// to every outgoing connection); 32768 when the range cannot be read.
inline int EphemeralPortLow()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    if (!(range >> low) || low <= 2048) {
        low = 32768;
    }
    return low;
}

// Whether a socket could bind the port on every address now; with `reuse`
// as a server's own socket does (SO_REUSEADDR), which may bind a port whose
// earlier connections still wait out their close.
inline bool CanBind(int port, bool reuse)
{
    int const s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int const on = 1;
    if (reuse) {
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool const free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(s);
    return free;
}

// A loopback port nothing is bound to right now, below the kernel's own
// range: a port of that range may be taken at any moment by some process's
// outgoing connection (other tests make hundreds), one below it only by a
// bind that names it. Another test may still choose the same port before
// this one binds it; tests that must be sure hold one instead.
inline int FreePort()
{
    static std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    static std::mutex lock;
    int const low = EphemeralPortLow();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int port = 0;
        {
            std::lock_guard<std::mutex> const guard(lock);
            port = std::uniform_int_distribution<int>(low / 3, low - 64)(random);
        }
        if (CanBind(port, false)) {
            return port;
        }
    }
    return 0;
}

// A blocking TCP socket connected to the port on 127.0.0.1, with a receive
// buffer of the given size when it is not 0 (a peer that never reads fills
// it at once); `connected` tells whether the connection was made. The caller
// closes the descriptor.
inline int ConnectLoopback(int port, int receiveBuffer, bool& connected)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    return fd;
}

// A port of this machine that the test holds for as long as the object
// lives. Listening (the default): on every address, so a server must look
// further. Refusing: bound on 127.0.0.1 without listening, so a connection
// there is refused and no other process can listen there meanwhile; a
// server under test may take the same port number on another loopback
// address (127.0.0.2).
class HeldPort {
public:
    enum class Kind { Listening, Refusing };

    explicit HeldPort(Kind kind = Kind::Listening)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kind == Kind::Listening ? INADDR_ANY : INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        if (kind == Kind::Listening) {
            ::listen(m_Fd, 1);
        }
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(m_Fd); }
    HeldPort(HeldPort const&) = delete;
    HeldPort& operator=(HeldPort const&) = delete;
    int Port() const { return m_Port; }

private:
    int m_Fd = -1;
    int m_Port = 0;
};

} // namespace Corvane::Test
