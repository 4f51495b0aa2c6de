/*
 * Reads a file in blocks of 4096 bytes into one string, in binary mode so that no byte is
 * translated.
 */
#include "foundation/Filesystem.h"

#include <fstream>
#include <ios>

namespace Corvane::Filesystem {

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw std::ios_base::failure("file does not exist", std::make_error_code(std::io_errc::stream));
    }
    // Only badbit throws: the last, short read sets eofbit and failbit, which is the normal end.
    in.exceptions(std::ios::badbit);
    std::string content;
    char block[4096];
    while (true) {
        in.read(block, sizeof block);
        std::streamsize const got = in.gcount();
        content.append(block, static_cast<std::size_t>(got));
        if (got < static_cast<std::streamsize>(sizeof block)) {
            break;
        }
    }
    return content;
}

} // namespace Corvane::Filesystem
