#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
