#pragma once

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
};

} // namespace Corvane::Cri
