#include "foundation/Compression.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/Popen.h"
#include "foundation/RunBuilder.h"
#include "foundation/subprocess.h"

namespace Corvane::Compression {

namespace {

std::vector<std::filesystem::path> Components(std::filesystem::path const& path)
{
    std::vector<std::filesystem::path> parts;
    for (auto const& part : path) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// The name under which directory is archived when zip runs in baseDirectory,
// decided by whole path components ("Data/AppsX" does not lie under "Data/Apps").
std::string ArchivedName(std::filesystem::path const& baseDirectory, std::filesystem::path const& directory)
{
    auto const base = Components(baseDirectory);
    auto const target = Components(directory);
    if (base.empty() || base.size() > target.size()) {
        return directory.string();
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (base[i].native() != target[i].native()) {
            return directory.string();
        }
    }
    std::filesystem::path relative;
    for (std::size_t i = base.size(); i < target.size(); ++i) {
        relative /= target[i];
    }
    return relative.empty() ? std::string(".") : relative.string();
}

// A path as an argument of zip or unzip: one that starts with '-' would be
// read as an option, so it is given as "./-name".
std::string PathArgument(std::string const& path)
{
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

} // namespace

void Zip(std::filesystem::path const& baseDirectory, std::filesystem::path const& directory,
         std::filesystem::path const& zipFile)
{
    try {
        subprocess::RunBuilder(
            {"zip", "-r", PathArgument(zipFile.string()), PathArgument(ArchivedName(baseDirectory, directory))})
            .cwd(baseDirectory.string())
            .check(true)
            .run();
    } catch (std::exception const& e) {
        throw std::runtime_error("Failed to zip directory '" + directory.string() + "': " + e.what());
    }
}

namespace {

constexpr char const* UNZIP_FAILED = "Failed to unzip file";
// How often the unpacked total is looked at while unzip runs.
constexpr double UNZIP_WATCH_SECONDS = 0.02;

[[noreturn]] void RefuseArchive(std::string const& why) { throw std::runtime_error(std::string(UNZIP_FAILED) + ": " + why); }

// What the archive's directory claims ("unzip -v"): the unpacked size of
// each entry and their total.
struct ArchiveListing {
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    std::string largestName;
};

ArchiveListing ListArchive(std::filesystem::path const& workingDirectory, std::string const& zipFile, double timeoutSeconds)
{
    subprocess::RunOptions options;
    options.cwd = workingDirectory.string();
    options.cin = subprocess::PipeOption::close;
    options.cout = subprocess::PipeOption::pipe;
    options.cerr = subprocess::PipeOption::pipe;
    options.timeout = timeoutSeconds;
    options.check = true;
    std::string text;
    try {
        text = subprocess::run({"unzip", "-v", zipFile}, std::move(options)).cout;
    } catch (std::exception const&) {
        throw std::runtime_error(UNZIP_FAILED);
    }
    // The entries lie between the two rules of dashes: length, method,
    // size, ratio, date, time, CRC, name.
    ArchiveListing listing;
    std::istringstream lines(text);
    int rules = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("--------", 0) == 0) {
            ++rules;
            continue;
        }
        if (rules != 1) {
            continue;
        }
        std::istringstream fields(line);
        std::uint64_t length = 0;
        if (!(fields >> length)) {
            throw std::runtime_error(UNZIP_FAILED);
        }
        std::string skipped;
        for (int i = 0; i < 6 && fields >> skipped; ++i) {}
        std::string name;
        std::getline(fields >> std::ws, name);
        listing.total += length;
        if (length >= listing.largest) {
            listing.largest = length;
            listing.largestName = name;
        }
    }
    if (rules < 2) {
        throw std::runtime_error(UNZIP_FAILED);
    }
    return listing;
}

// The bytes of the regular files below the folder (links not followed).
std::uint64_t UnpackedBytes(std::filesystem::path const& folder)
{
    std::uint64_t total = 0;
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::recursive_directory_iterator(); entries.increment(error)) {
        std::error_code ignored;
        if (entries->is_regular_file(ignored)) {
            std::uint64_t const size = entries->file_size(ignored);
            total += ignored ? 0 : size;
        }
    }
    return total;
}

void StopUnzip(subprocess::Popen& unzip)
{
    unzip.terminate();
    try {
        unzip.wait(subprocess::KILL_GRACE_SECONDS);
    } catch (std::exception const&) {
        unzip.kill();
        unzip.wait();
    }
}

} // namespace

void Unzip(std::filesystem::path const& workingDirectory, std::filesystem::path const& zipFile,
           std::filesystem::path const& destination, double timeoutSeconds, UnzipLimits const& limits)
{
    std::string const archive = PathArgument(zipFile.string());
    std::error_code error;
    std::uint64_t const archiveBytes = std::filesystem::file_size(workingDirectory / zipFile, error);
    if (error) {
        throw std::runtime_error(UNZIP_FAILED);
    }
    std::uint64_t const byRatio = limits.ratio * std::max<std::uint64_t>(archiveBytes, 1);
    std::uint64_t const total = std::min(limits.totalBytes, byRatio);
    double const start = subprocess::monotonic_seconds();

    ArchiveListing const listing = ListArchive(workingDirectory, archive, timeoutSeconds);
    if (listing.largest > limits.entryBytes) {
        RefuseArchive("\"" + listing.largestName + "\" expands to " + std::to_string(listing.largest) +
               " bytes, more than " + std::to_string(limits.entryBytes) + " for one file");
    }
    if (listing.total > limits.totalBytes) {
        RefuseArchive("expands to " + std::to_string(listing.total) + " bytes, more than " +
               std::to_string(limits.totalBytes) + " in all");
    }
    if (listing.total > byRatio) {
        RefuseArchive("expands to " + std::to_string(listing.total) + " bytes, more than " + std::to_string(limits.ratio) +
               " times its " + std::to_string(archiveBytes) + " bytes");
    }

    subprocess::RunOptions options;
    options.cwd = workingDirectory.string();
    // A question of unzip (replace a file?) reads end of input: no.
    options.cin = subprocess::PipeOption::close;
    std::filesystem::path const unpacked =
        destination.is_absolute() ? destination : workingDirectory / destination;
    // The kernel ends unzip at the first byte of an entry beyond its limit
    // (without a core file), whatever the archive claimed.
    subprocess::Popen unzip;
    try {
        unzip = subprocess::Popen({"prlimit", "--fsize=" + std::to_string(limits.entryBytes), "--core=0", "--",
                                   "unzip", archive, "-d", PathArgument(destination.string())},
                                  std::move(options));
    } catch (std::exception const&) {
        throw std::runtime_error(UNZIP_FAILED);
    }
    while (!unzip.poll()) {
        subprocess::sleep_seconds(UNZIP_WATCH_SECONDS);
        if (UnpackedBytes(unpacked) > total) {
            StopUnzip(unzip);
            RefuseArchive("expands to more than " + std::to_string(total) + " bytes");
        }
        if (subprocess::monotonic_seconds() - start > timeoutSeconds) {
            StopUnzip(unzip);
            throw std::runtime_error(UNZIP_FAILED);
        }
    }
    // unzip reports the kernel's refusal to write further as a full disk
    // (after a question that end of input answers no).
    constexpr int UNZIP_DISK_FULL = 50;
    if (unzip.returncode == -SIGXFSZ || unzip.returncode == UNZIP_DISK_FULL) {
        RefuseArchive("a file expands to more than " + std::to_string(limits.entryBytes) + " bytes");
    }
    if (unzip.returncode != 0 || UnpackedBytes(unpacked) > total) {
        throw std::runtime_error(UNZIP_FAILED);
    }
}

} // namespace Corvane::Compression
