#pragma once

#include <string>

namespace Corvane::Filesystem {

// The whole content of a file, byte for byte. Throws std::ios_base::failure
// ("file does not exist") when the file cannot be opened, and the stream's own
// std::ios_base::failure on a read error.
std::string ReadFile(std::string const& path);

} // namespace Corvane::Filesystem
