#include "modbus/ClientFrame.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace Corvane::Modbus {

namespace {
// Transaction, protocol, length, unit.
constexpr int HEADER_LENGTH = 7;
// The length field counts the unit and the PDU; a PDU has its function code.
constexpr int MIN_LENGTH_FIELD = 2;
} // namespace

int ClientFrame::Needed() const
{
    if (m_Have < HEADER_LENGTH) {
        return HEADER_LENGTH;
    }
    int const protocol = (m_Bytes[2] << 8) | m_Bytes[3];
    int const length = (m_Bytes[4] << 8) | m_Bytes[5];
    if (protocol != 0 || length < MIN_LENGTH_FIELD || HEADER_LENGTH - 1 + length > MODBUS_TCP_MAX_ADU_LENGTH) {
        return -1;
    }
    return HEADER_LENGTH - 1 + length;
}

ClientFrame::Result ClientFrame::Read(int socket)
{
    for (;;) {
        int const needed = Needed();
        if (needed < 0) {
            return Result::Malformed;
        }
        if (m_Have >= HEADER_LENGTH && m_Have == needed) {
            return Result::Complete;
        }
        auto const asked = static_cast<std::size_t>(needed - m_Have);
        ssize_t const n = ::recv(socket, m_Bytes.data() + m_Have, asked, MSG_DONTWAIT);
        if (n == 0) {
            return Result::Closed;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return Result::Incomplete;
            }
            m_Error = errno;
            return Result::Failed;
        }
        m_Have += static_cast<int>(n);
        if (static_cast<std::size_t>(n) < asked) {
            // The socket held less than the frame still lacks: it is empty
            // now, and another read would only come back without a byte.
            return Result::Incomplete;
        }
    }
}

void ClientFrame::Next()
{
    std::fill(m_Bytes.begin(), m_Bytes.begin() + m_Have, 0);
    m_Have = 0;
    m_Error = 0;
}

} // namespace Corvane::Modbus
