#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A CRI client for the tests, written from the protocol alone: it sends
// requests and reads the server's frames ("CRISTART <number> <text>
// CRIEND" and a line feed) with bounded waits.
namespace Corvane::Test {

class CriTestClient {
public:
    struct Frame {
        int number = -1;
        std::string text;
    };

    explicit CriTestClient(int fd) : m_Fd(fd) {}
    ~CriTestClient()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    CriTestClient(CriTestClient const&) = delete;
    CriTestClient& operator=(CriTestClient const&) = delete;

    // A client connected to 127.0.0.1:port; null when the connection fails.
    static std::unique_ptr<CriTestClient> Connect(int port, char const* host = "127.0.0.1")
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return nullptr;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host, &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<CriTestClient>(fd);
    }

    int Fd() const { return m_Fd; }

    // Writes all bytes; false when the connection fails or takes none of
    // them for `stall`.
    bool Send(std::string_view bytes, std::chrono::milliseconds stall = std::chrono::seconds(5))
    {
        while (!bytes.empty()) {
            ssize_t const sent = ::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd ready{m_Fd, POLLOUT, 0};
                if (::poll(&ready, 1, static_cast<int>(stall.count())) <= 0) {
                    return false;
                }
                continue;
            }
            return false;
        }
        return true;
    }

    // "CRISTART <id> <body> CRIEND" and a line feed.
    bool Request(int id, std::string const& body)
    {
        return Send("CRISTART " + std::to_string(id) + " " + body + " CRIEND\n");
    }

    // The next frame within the time; empty on time-out or end of stream.
    std::optional<Frame> Next(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (std::optional<Frame> frame = Cut()) {
                return frame;
            }
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Fill(left)) {
                return std::nullopt;
            }
        }
    }

    // The next frame whose text satisfies the test, skipping others.
    std::optional<Frame> NextWhere(std::function<bool(Frame const&)> const& test,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            std::optional<Frame> frame = Next(left);
            if (!frame || test(*frame)) {
                return frame;
            }
        }
    }

    // A message the server sends unasked on every pass or sub-cycle.
    static bool IsPublished(std::string const& text)
    {
        for (char const* word : {"STATUS ", "RUNSTATE ", "GRIPPERSTATE ", "CYCLESTAT ", "OPINFO ", "VARIABLES",
                                 "CAMINFO ", "CONFIG ProjectFile "}) {
            if (text.rfind(word, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // A line of the greeting a connection receives once on its first
    // publishing pass (the serious failure only in that state).
    static bool IsGreeting(std::string const& text)
    {
        for (char const* word : {"MESSAGE Corvane Version ", "MESSAGE Configuration: ", "MESSAGE VelocitySetting: ",
                                 "MESSAGE Serious Failure ", "APP ", "CMD Active "}) {
            if (text.rfind(word, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Reads up to the end of the greeting a connection gets on its first
    // publishing pass (its role line); false when it does not come.
    bool AwaitGreeting(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return NextStartingWith("MESSAGE VelocitySetting: ", timeout).has_value() &&
            NextStartingWith("CMD Active ", timeout).has_value();
    }

    // The next frame that is neither a log line, an operator message nor
    // published status.
    std::optional<Frame> NextReply(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return NextWhere(
            [](Frame const& f) {
                return f.text.rfind("LOGMSG ", 0) != 0 && f.text.rfind("MESSAGE ", 0) != 0 && !IsPublished(f.text);
            },
            timeout);
    }

    // The next frame whose text begins with prefix.
    std::optional<Frame> NextStartingWith(std::string const& prefix,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return NextWhere([&prefix](Frame const& f) { return f.text.rfind(prefix, 0) == 0; }, timeout);
    }

    // True once the server has ended the connection (within the time).
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (!Fill(left) && m_Ended) {
                return true;
            }
        }
        return m_Ended;
    }

    // Everything received but not yet cut into frames.
    std::string const& Pending() const { return m_Buffer; }

private:
    // Reads what arrives within the time; false on time-out or end.
    bool Fill(std::chrono::milliseconds timeout)
    {
        if (m_Ended) {
            return false;
        }
        pollfd ready{m_Fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char chunk[65536];
        ssize_t const received = ::recv(m_Fd, chunk, sizeof(chunk), 0);
        if (received <= 0) {
            m_Ended = true;
            return false;
        }
        m_Buffer.append(chunk, static_cast<std::size_t>(received));
        return true;
    }

    std::optional<Frame> Cut()
    {
        static constexpr std::string_view START = "CRISTART ";
        static constexpr std::string_view END = " CRIEND\n";
        std::size_t const start = m_Buffer.find(START);
        if (start == std::string::npos) {
            return std::nullopt;
        }
        std::size_t const end = m_Buffer.find(END, start);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string const body = m_Buffer.substr(start + START.size(), end - start - START.size());
        m_Buffer.erase(0, end + END.size());
        Frame frame;
        std::size_t const blank = body.find(' ');
        frame.number = std::stoi(body.substr(0, blank));
        frame.text = blank == std::string::npos ? std::string() : body.substr(blank + 1);
        return frame;
    }

    int m_Fd = -1;
    std::string m_Buffer;
    bool m_Ended = false;
};

} // namespace Corvane::Test
