#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Corvane::Cri {

// Whether a client takes the bytes handed to its socket. The kernel keeps
// what it has accepted for a client until the client's side acknowledges it
// (the socket's send queue); its buffers grow by themselves up to megabytes,
// so bytes going into the socket say nothing of a client that reads nothing:
// only bytes leaving the kernel's queue do. A client that has taken none of
// the bytes waiting for it for the stall time has stopped reading. Pure: the
// writer tells it what it handed to the socket and what the socket still
// holds, with the time.
class SendProgress {
public:
    enum class Verdict {
        // The socket holds nothing for the client.
        Drained,
        // Bytes wait, and the client took some within the stall time (or
        // they were handed to it within it).
        Taking,
        // Bytes wait, and the client took none for longer than the stall time.
        Stalled,
    };

    using TimePoint = std::chrono::steady_clock::time_point;

    explicit SendProgress(std::chrono::milliseconds stallTimeout);

    // `bytes` went into the socket at `now`. Bytes handed while the socket
    // held nothing start the stall time.
    void Handed(std::size_t bytes, TimePoint now);
    // The socket still holds `held` bytes for the client at `now` (its send
    // queue: sent and unacknowledged, or not yet sent).
    Verdict Look(std::size_t held, TimePoint now);

private:
    std::chrono::milliseconds const m_StallTimeout;
    std::uint64_t m_Handed = 0;
    // Handed less held at the last look: what the client had taken.
    std::int64_t m_Taken = 0;
    // When the client last took something, or bytes were handed to a
    // drained socket.
    TimePoint m_Since{};
    bool m_Drained = true;
};

} // namespace Corvane::Cri
