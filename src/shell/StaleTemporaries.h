#pragma once

#include <filesystem>

namespace Corvane::Shell {

// Removes, with a log line each, the temporary files a rewrite of the
// controller's files left behind when a process ended in the middle of it:
// in the working directory and everywhere below its "Data" directory. Call it
// only while this process holds the instance lock.
void RemoveStaleTemporaries(std::filesystem::path const& root);

} // namespace Corvane::Shell
