#include "foundation/Compression.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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

void Unzip(std::filesystem::path const& workingDirectory, std::filesystem::path const& zipFile,
           std::filesystem::path const& destination, double timeoutSeconds)
{
    subprocess::RunOptions options;
    options.cwd = workingDirectory.string();
    // A question of unzip (replace a file?) reads end of input: no.
    options.cin = subprocess::PipeOption::close;
    options.timeout = timeoutSeconds;
    options.check = true;
    try {
        subprocess::run({"unzip", PathArgument(zipFile.string()), "-d", PathArgument(destination.string())},
                        std::move(options));
    } catch (std::exception const&) {
        throw std::runtime_error("Failed to unzip file");
    }
}

} // namespace Corvane::Compression
