#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace Corvane::Test {

// A loopback port nothing listens on right now (another process may take it
// before the test binds it; tests that must be sure hold one instead).
inline int FreePort()
{
    int const s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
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

// A port of this machine that the test holds (listening on every address)
// for as long as the object lives, so a server must look further.
class HeldPort {
public:
    HeldPort()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(address);
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_Fd, 1);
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
