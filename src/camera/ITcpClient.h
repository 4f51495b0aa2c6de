#pragma once

#include <chrono>
#include <string>

namespace Corvane::Camera {

// The blocking stream client the network cameras talk through. The reading
// helpers here use only IsConnected and receive; an implementation supplies
// the socket. Objects are never deleted through this interface.
class ITcpClient {
public:
    virtual bool IsConnected() const = 0;
    // True when the connection is made.
    virtual bool Connect(std::string const& host, int port) = 0;
    // Closes a held socket; the flag is not used.
    virtual void Disconnect(bool unused) = 0;
    // All bytes of data in one send call (no terminator added).
    virtual bool Send(std::string const& data) = 0;
    // Up to size bytes from one receive (may hold zero bytes); empty when
    // nothing was received or no socket is held.
    virtual std::string Receive(int size);
    // The bytes up to and including the next line feed, or what came before
    // the connection failed or closed.
    virtual std::string ReadLine();
    // One receive of up to size bytes: its result; 0 without a socket.
    virtual int ReadBytes(char* buffer, int size);
    // Waits at most timeout for the socket to become readable (data or end
    // of stream).
    virtual bool DataAvailable(std::chrono::nanoseconds const& timeout) = 0;
    // One receive call: the byte count, 0 when the peer closed, negative on
    // error. flags is not used.
    virtual int receive(void* buffer, unsigned int size, int flags) = 0;

protected:
    ITcpClient() = default;
    ~ITcpClient() = default;
    ITcpClient(ITcpClient const&) = default;
    ITcpClient& operator=(ITcpClient const&) = default;
};

} // namespace Corvane::Camera
