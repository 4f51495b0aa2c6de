/*
 * Small file steps for handling apps on disk: setting a mode, swapping a file in, and checking a
 * path from a description before it is used.
 */
#include "apps/AppFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/Log.h"
#include "foundation/ResolveInside.h"

namespace Corvane::Apps {

void MakeBinaryExecutable(std::filesystem::path const& file)
{
    if (!std::filesystem::exists(file)) {
        throw std::runtime_error("Could not make file \"" + file.string() + "\" executable: file not found!");
    }
    Log::instance().addInternal(Logging::INFO, "AppManager: Making file \"%s\" executable", file.string());
    if (::chmod(file.c_str(), 0775) != 0) {
        throw std::runtime_error("Could not make file \"" + file.string() + "\" executable: " + std::strerror(errno));
    }
}

void ReplaceFile(std::filesystem::path const& source, std::filesystem::path const& target)
{
    // symlink_status does not follow links, so a dangling link at target counts as existing, and
    // the link itself is removed, not what it points to.
    if (std::filesystem::exists(std::filesystem::symlink_status(target))) {
        std::filesystem::remove(target);
    }
    std::filesystem::rename(source, target);
}

std::optional<std::filesystem::path> ExecutableInside(std::filesystem::path const& folder, std::string const& path)
{
    std::filesystem::path const relative(path);
    bool refused = relative.empty() || relative.has_root_path();
    // Compares whole components: "bin/../run" is refused even though it stays inside the folder,
    // while "run..sh" passes.
    for (auto const& part : relative) {
        refused = refused || part == "..";
    }
    // is_symlink looks at the last component itself, so a link is refused even when it points
    // inside the folder.
    if (!refused && std::filesystem::is_symlink(folder / relative)) {
        refused = true;
    }
    if (!refused) {
        auto const inside = Foundation::ResolveInside(folder, relative);
        if (inside) {
            return inside.path;
        }
    }
    Log::instance().addInternal(Logging::ERROR,
                                "AppManager: Skipping executable \"%s\" of \"%s\": not a file inside the app folder",
                                path, folder.string());
    return std::nullopt;
}

} // namespace Corvane::Apps
