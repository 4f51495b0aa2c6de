#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Corvane::Cri {

// Base64 text may by chance spell a frame token ("CRISTART", "CRIEND"),
// and a message holding one cannot be framed. Cut at a multiple of four
// characters, each piece is the Base64 text of its own whole bytes, so a
// download chunk whose text spells a token goes out as several smaller
// chunks, each cut inside every token it held. Stateless.
class Base64Pieces {
public:
    // The ends of the pieces of `text` (each a multiple of 4 but the last,
    // which is text.size()): one piece, the whole text, where no token
    // occurs in it.
    static std::vector<std::size_t> Ends(std::string_view text);
};

} // namespace Corvane::Cri
