#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Corvane::Cri {

// The frame of a message the server sends: "CRISTART <number> <text> CRIEND"
// and a line feed.
class Frame {
public:
    // True when the text holds "CRISTART" or "CRIEND": such a text is never
    // sent, it would end or begin a frame early on the client's side.
    static bool HasReservedToken(std::string_view text);
    // Appends the frame of the text to out. A text with a 0 byte ends there.
    static void Append(int number, std::string_view text, std::string& out);

    // The frame in three pieces, for a sender that writes a long text
    // without copying it: Head ("CRISTART <number> ", into out, at most
    // HEAD_MAX bytes; returns its length), Body (the text up to a 0 byte)
    // and TAIL.
    static constexpr std::size_t HEAD_MAX = 24;
    static constexpr std::string_view TAIL = " CRIEND\n";
    static std::size_t Head(int number, char* out);
    static std::string_view Body(std::string_view text);
};

} // namespace Corvane::Cri
