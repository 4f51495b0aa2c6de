#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Corvane::Display {

// The entries of the graphic display's send buffer: ESC "A" count code (a
// touch key) and ESC "B" count bar value (a bar graph); other bytes, the
// display's acknowledgements among them, are passed over. An entry cut off
// at the end of one reply is completed by the next.
class EdipReplyReader {
public:
    struct Entry {
        enum Kind { KEY, BAR };
        Kind kind = KEY;
        std::uint8_t count = 0;
        // KEY: the key code; BAR: the bar graph's number.
        std::uint8_t code = 0;
        // BAR: the value.
        std::uint8_t value = 0;
    };

    std::vector<Entry> Read(std::span<std::uint8_t const> reply);

private:
    // The start of an entry cut off at the end of the last reply.
    std::vector<std::uint8_t> m_Held;
};

} // namespace Corvane::Display
