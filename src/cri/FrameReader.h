#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Corvane::Cri {

// Cuts the byte stream of one client into messages: a message runs from
// "CRISTART" through the first following "CRIEND", both included. Bytes
// before "CRISTART" are dropped; a message that reaches MAX_MESSAGE bytes
// without "CRIEND" is dropped as a whole and the search starts again.
class FrameReader {
public:
    // Longest message kept, "CRISTART" and "CRIEND" included.
    static constexpr std::size_t MAX_MESSAGE = 204'795;

    enum class Result {
        None,     // byte taken, no message complete
        Message,  // a message ended with this byte: Message() holds it
        Overflow, // the message grew to MAX_MESSAGE without "CRIEND": dropped
    };

    FrameReader();

    Result Feed(char c);
    // The last complete message; valid until the next Feed. The byte after
    // it is 0.
    std::string_view Message() const;
    // True while a message has begun ("CRISTART" seen) and is not complete.
    bool InMessage() const { return m_InMessage; }

private:
    std::string m_Buffer;
    std::size_t m_Length = 0;
    std::size_t m_Message = 0;
    bool m_InMessage = false;
};

} // namespace Corvane::Cri
