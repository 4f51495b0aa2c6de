#pragma once

// A scripted TCP peer on 127.0.0.1 for the network camera tests: it
// listens on a free port, accepts connections and sends, reads, closes or
// resets as the test says. Every wait is bounded by a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace Corvane::Test {

class FakePeer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds DEADLINE{5};

    FakePeer()
    {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int const one = 1;
        ::setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_Listener, 8);
        socklen_t length = sizeof(address);
        ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~FakePeer()
    {
        Close();
        if (m_Listener >= 0) {
            ::close(m_Listener);
        }
    }
    FakePeer(FakePeer const&) = delete;
    FakePeer& operator=(FakePeer const&) = delete;

    int Port() const { return m_Port; }

    // Stops listening: later connects are refused.
    void StopListening()
    {
        ::close(m_Listener);
        m_Listener = -1;
    }

    // Waits for the next connection (closing the current one); false when
    // none came before the deadline.
    bool Accept(std::chrono::milliseconds timeout = DEADLINE)
    {
        Close();
        pollfd entry{m_Listener, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        m_Connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_Connection >= 0;
    }

    bool Send(std::string const& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t const result = ::send(m_Connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (result <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(result);
        }
        return true;
    }

    // Reads until the bytes received so far contain text (or the deadline
    // passes, or the client closes); returns everything read and not yet
    // taken by an earlier call, up to and including text.
    std::string ReadUntil(std::string const& text, std::chrono::milliseconds timeout = DEADLINE)
    {
        auto const end = Clock::now() + timeout;
        for (;;) {
            std::size_t const at = m_Received.find(text);
            if (at != std::string::npos) {
                std::string result = m_Received.substr(0, at + text.size());
                m_Received.erase(0, at + text.size());
                return result;
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || !ReadSome(left)) {
                std::string result;
                result.swap(m_Received);
                return result;
            }
        }
    }

    // True when the client closed the connection before the deadline.
    bool WaitClosed(std::chrono::milliseconds timeout = DEADLINE)
    {
        auto const end = Clock::now() + timeout;
        while (Clock::now() < end) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            pollfd entry{m_Connection, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            ssize_t const result = ::recv(m_Connection, buffer, sizeof(buffer), 0);
            if (result <= 0) {
                return true;
            }
            m_Received.append(buffer, static_cast<std::size_t>(result));
        }
        return false;
    }

    void Close()
    {
        if (m_Connection >= 0) {
            ::close(m_Connection);
            m_Connection = -1;
        }
        m_Received.clear();
    }

    // Closes with a reset (RST) in place of an orderly end.
    void Reset()
    {
        linger const hard{1, 0};
        ::setsockopt(m_Connection, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        Close();
    }

private:
    bool ReadSome(std::chrono::milliseconds timeout)
    {
        pollfd entry{m_Connection, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char buffer[65536];
        ssize_t const result = ::recv(m_Connection, buffer, sizeof(buffer), 0);
        if (result <= 0) {
            return false;
        }
        m_Received.append(buffer, static_cast<std::size_t>(result));
        return true;
    }

    int m_Listener = -1;
    int m_Connection = -1;
    int m_Port = 0;
    std::string m_Received;
};

} // namespace Corvane::Test
