#pragma once

#include <filesystem>

namespace Corvane::Compression {

// Seconds Unzip waits for the "unzip" program.
inline constexpr double UNZIP_TIMEOUT_SECONDS = 60.0;

// Packs directory into zipFile with "zip -r", run in baseDirectory. A
// directory under baseDirectory is archived under its name relative to it
// ("." for the base directory itself), any other under its path as given; a
// relative zipFile is taken relative to baseDirectory. Throws
// std::runtime_error "Failed to zip directory '<directory>': <cause>".
void Zip(std::filesystem::path const& baseDirectory, std::filesystem::path const& directory,
         std::filesystem::path const& zipFile);

// Unpacks zipFile into destination with "unzip <zipFile> -d <destination>",
// run in workingDirectory; the program is killed after timeoutSeconds.
// Throws std::runtime_error "Failed to unzip file".
void Unzip(std::filesystem::path const& workingDirectory, std::filesystem::path const& zipFile,
           std::filesystem::path const& destination, double timeoutSeconds = UNZIP_TIMEOUT_SECONDS);

} // namespace Corvane::Compression
