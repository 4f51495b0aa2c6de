#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The pendant's end of a pseudo-terminal pair: the code under test opens
// the terminal end (Path()) as its serial port; the test writes packets to
// the other end and reads the frames that come back.
namespace Corvane::Test {

class FakePendant {
public:
    using Bytes = std::vector<std::uint8_t>;

    FakePendant()
    {
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0) {
            return;
        }
        char const* name = ::ptsname(m_Master);
        if (name == nullptr) {
            return;
        }
        m_Path = name;
        // Held open so the terminal keeps its settings and its queue can be
        // watched; raw, so nothing is echoed before the driver configures it.
        m_Terminal = ::open(m_Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tty{};
        if (m_Terminal >= 0 && ::tcgetattr(m_Terminal, &tty) == 0) {
            ::cfmakeraw(&tty);
            ::tcsetattr(m_Terminal, TCSANOW, &tty);
        }
        ::fcntl(m_Master, F_SETFL, ::fcntl(m_Master, F_GETFL) | O_NONBLOCK);
    }

    ~FakePendant()
    {
        CloseTerminal();
        Close();
    }

    FakePendant(FakePendant const&) = delete;
    FakePendant& operator=(FakePendant const&) = delete;

    bool Ready() const { return m_Master >= 0 && m_Terminal >= 0; }
    std::string const& Path() const { return m_Path; }

    // A packet: jog mode, value, nine joysticks (128 = centre), key.
    static Bytes Packet(std::uint8_t jogMode = 0, std::uint8_t key = 0, std::vector<std::uint8_t> sticks = {},
                        std::uint8_t value = 0)
    {
        Bytes p(17, 0);
        p[0] = 0xFF;
        p[1] = 0x00;
        p[3] = jogMode;
        p[4] = value;
        for (std::size_t i = 0; i < 9; ++i) {
            p[5 + i] = i < sticks.size() ? sticks[i] : 128;
        }
        p[14] = key;
        return p;
    }

    // Writes the bytes and waits until the terminal end has them all
    // (queued ahead of them: `queued` bytes not read yet). For a driver in
    // this process, which reads only when the test lets it.
    bool Send(Bytes const& bytes, std::size_t queued = 0)
    {
        return Write(bytes) && WaitQueued(m_Terminal, queued + bytes.size());
    }

    // Writes the bytes, without waiting for them at the terminal end: for a
    // driver in another process, which may read them before a wait would
    // see them queued.
    bool Write(Bytes const& bytes)
    {
        std::size_t done = 0;
        auto const end = Deadline();
        while (done < bytes.size() && std::chrono::steady_clock::now() < end) {
            ssize_t const n = ::write(m_Master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                Pause();
            }
        }
        return done == bytes.size();
    }

    // The next whole frame the driver wrote; none within the deadline.
    std::optional<Bytes> NextFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (auto frame = CutFrame()) {
                return frame;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return std::nullopt;
            }
            pollfd p{m_Master, POLLIN, 0};
            ::poll(&p, 1, 10);
            std::uint8_t buffer[512];
            ssize_t const n = ::read(m_Master, buffer, sizeof buffer);
            if (n > 0) {
                m_Received.insert(m_Received.end(), buffer, buffer + n);
            }
        }
    }

    // The next n bytes the driver wrote, as they are; fewer when the
    // deadline passes first.
    Bytes NextBytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        while (m_Received.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{m_Master, POLLIN, 0};
            ::poll(&p, 1, 10);
            std::uint8_t buffer[512];
            ssize_t const got = ::read(m_Master, buffer, sizeof buffer);
            if (got > 0) {
                m_Received.insert(m_Received.end(), buffer, buffer + got);
            }
        }
        std::size_t const take = std::min(n, m_Received.size());
        Bytes bytes(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(take));
        m_Received.erase(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(take));
        return bytes;
    }

    void Close()
    {
        if (m_Master >= 0) {
            ::close(m_Master);
            m_Master = -1;
        }
    }

    void CloseTerminal()
    {
        if (m_Terminal >= 0) {
            ::close(m_Terminal);
            m_Terminal = -1;
        }
    }

    static std::size_t FrameSize(std::uint8_t type)
    {
        switch (type) {
        case 0x00:
            return 103;
        case 0x01:
            return 25;
        case 0x02:
            return 38;
        default:
            return 0;
        }
    }

    // The text of a file name or message frame up to its zero byte.
    static std::string Text(Bytes const& frame)
    {
        std::string text;
        for (std::size_t i = 3; i + 2 < frame.size() && frame[i] != 0; ++i) {
            text.push_back(static_cast<char>(frame[i]));
        }
        return text;
    }

private:
    static std::chrono::steady_clock::time_point Deadline()
    {
        return std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
    static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    static bool WaitQueued(int fd, std::size_t bytes)
    {
        auto const end = Deadline();
        while (std::chrono::steady_clock::now() < end) {
            int queued = 0;
            if (::ioctl(fd, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= bytes) {
                return true;
            }
            Pause();
        }
        return false;
    }

    // Drops bytes before a frame start; cuts a whole frame off the front.
    std::optional<Bytes> CutFrame()
    {
        while (!m_Received.empty()) {
            std::size_t const size = m_Received.size() >= 2 ? FrameSize(m_Received[1]) : 1;
            if (m_Received[0] != 0xFF || size == 0) {
                m_Received.erase(m_Received.begin());
                continue;
            }
            if (m_Received.size() < size || m_Received.size() < 2) {
                return std::nullopt;
            }
            if (m_Received[size - 2] != 0x42 || m_Received[size - 1] != 0xFF) {
                m_Received.erase(m_Received.begin());
                continue;
            }
            Bytes frame(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(size));
            m_Received.erase(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(size));
            return frame;
        }
        return std::nullopt;
    }

    int m_Master = -1;
    int m_Terminal = -1;
    std::string m_Path;
    Bytes m_Received;
};

} // namespace Corvane::Test
