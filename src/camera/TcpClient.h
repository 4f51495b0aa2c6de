#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "camera/ITcpClient.h"

namespace Corvane::Camera {

// One blocking IPv4 stream socket, without reconnection, framing or
// buffering. Every receive or send failure is logged and closes the socket,
// so the owner checks results and connects again.
//
// "Connected" means a socket is held: after a failed Connect the socket
// stays open and IsConnected stays true until Disconnect.
//
// The descriptor is guarded: a Send from another thread and the owner's
// reads and Disconnect are serialised, so a send never reaches a closed or
// reused descriptor. A send to a reset peer fails without SIGPIPE.
class TcpClient : public ITcpClient {
public:
    // Longest wait for a connection to be made.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};

    TcpClient();
    ~TcpClient();
    TcpClient(TcpClient const&) = delete;
    TcpClient& operator=(TcpClient const&) = delete;

    bool IsConnected() const override;
    bool Connect(std::string const& host, int port) override;
    void Disconnect(bool unused) override;
    bool Send(std::string const& data) override;
    bool DataAvailable(std::chrono::nanoseconds const& timeout) override;
    int receive(void* buffer, unsigned int size, int flags) override;

    // Ends a DataAvailable wait early (it then reports no data); callable
    // from any thread, never blocks. A wake with no wait pending ends the
    // next one at once.
    void Wake();

private:
    void CloseLocked();

    mutable std::mutex m_Mutex;
    int m_Socket = -1;
    // Event counter that Wake signals; -1 when none could be made.
    int const m_WakeFd;
};

} // namespace Corvane::Camera
