/*
 * Clears leftover temporary files under the given root at start-up and logs a warning with the
 * path of each one removed.
 */
#include "shell/StaleTemporaries.h"

#include "foundation/FileReplace.h"
#include "foundation/Log.h"

namespace Corvane::Shell {

void RemoveStaleTemporaries(std::filesystem::path const& root)
{
    auto const report = [](std::filesystem::path const& file) {
        Log::instance().addInternal(Logging::WARN, "Start-up: removed stale temporary file %s", file.string());
    };
    // The flag is false for the root itself and true for the tree below Data.
    for (std::filesystem::path const& file : FileReplace::RemoveStaleTemporaries(root, false)) {
        report(file);
    }
    for (std::filesystem::path const& file : FileReplace::RemoveStaleTemporaries(root / "Data", true)) {
        report(file);
    }
}

} // namespace Corvane::Shell
