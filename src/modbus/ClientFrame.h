#pragma once

#include <modbus/modbus.h>

#include <array>

namespace Corvane::Modbus {

// The request a client is sending, gathered by its Modbus TCP header: the
// header's length field tells where the frame ends, so a frame that arrives
// in pieces is completed over several reads without ever waiting on the
// socket, and one slow client never holds up the others. Each read asks for
// exactly what the frame still lacks, so the bytes of the next frame stay
// in the socket (and wake the caller's poll again).
class ClientFrame {
public:
    enum class Result {
        Complete,   // Bytes() and Length() hold one whole frame
        Incomplete, // more is to come
        Closed,     // the client closed its connection
        Failed,     // the socket failed (Error())
        Malformed,  // a header no frame can follow (protocol or length)
    };

    // Reads what the socket holds, at most up to the end of the frame. A
    // read that gets less than it asked for ends the call (Incomplete): the
    // socket is empty then, and the caller waits for it to become readable.
    Result Read(int socket);
    // Starts the next frame (after a complete one).
    void Next();

    unsigned char const* Bytes() const { return m_Bytes.data(); }
    int Length() const { return m_Have; }
    int Error() const { return m_Error; }

private:
    // The frame's whole length once the header is in, the header's length
    // before; -1 for a malformed header.
    int Needed() const;

    std::array<unsigned char, MODBUS_TCP_MAX_ADU_LENGTH> m_Bytes{};
    int m_Have = 0;
    int m_Error = 0;
};

} // namespace Corvane::Modbus
