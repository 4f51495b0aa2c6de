#include "cri/SendProgress.h"

namespace Corvane::Cri {

SendProgress::SendProgress(std::chrono::milliseconds stallTimeout) : m_StallTimeout(stallTimeout) {}

void SendProgress::Handed(std::size_t bytes, TimePoint now)
{
    m_Handed += bytes;
    if (m_Drained && bytes > 0) {
        m_Drained = false;
        m_Since = now;
    }
}

SendProgress::Verdict SendProgress::Look(std::size_t held, TimePoint now)
{
    // A queue counted in the kernel's own units (a local socket counts its
    // buffers, not the bytes in them) can hold more than was handed: what
    // the client took then only shows as a growth of the difference.
    std::int64_t const taken = static_cast<std::int64_t>(m_Handed) - static_cast<std::int64_t>(held);
    if (held == 0) {
        m_Drained = true;
        m_Taken = taken;
        return Verdict::Drained;
    }
    if (m_Drained) {
        // Handed before a look saw the socket empty: counts from now.
        m_Drained = false;
        m_Since = now;
    }
    if (taken > m_Taken) {
        m_Since = now;
    }
    m_Taken = taken;
    return now - m_Since > m_StallTimeout ? Verdict::Stalled : Verdict::Taking;
}

} // namespace Corvane::Cri
