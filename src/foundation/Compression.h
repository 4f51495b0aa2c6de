#pragma once

#include <cstdint>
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

// How far an archive may expand. An archive that claims more in its
// directory is refused before anything is unpacked; one whose entries expand
// beyond what they claim is stopped while it unpacks (the kernel's file-size
// limit for one entry, the unpacked total looked at every few milliseconds).
struct UnzipLimits {
    // All entries together.
    std::uint64_t totalBytes = std::uint64_t{1} << 30;
    // One entry.
    std::uint64_t entryBytes = std::uint64_t{256} << 20;
    // The unpacked total over the archive's size.
    std::uint64_t ratio = 100;
};

// Unpacks zipFile into destination with "unzip <zipFile> -d <destination>",
// run in workingDirectory, within the limits; the program is killed after
// timeoutSeconds. Throws std::runtime_error "Failed to unzip file", or
// "Failed to unzip file: <limit passed>" when the archive passes a limit.
// What was unpacked before a failure stays in destination: the caller
// removes it.
void Unzip(std::filesystem::path const& workingDirectory, std::filesystem::path const& zipFile,
           std::filesystem::path const& destination, double timeoutSeconds = UNZIP_TIMEOUT_SECONDS,
           UnzipLimits const& limits = {});

} // namespace Corvane::Compression
