#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Corvane::Apps {

// Sets the file's mode to 0775. Throws std::runtime_error when it does not
// exist or its mode cannot be set.
void MakeBinaryExecutable(std::filesystem::path const& file);

// Removes target when it exists, then renames source to target.
void ReplaceFile(std::filesystem::path const& source, std::filesystem::path const& target);

// The file an executable path of a description names inside folder, or
// nothing (with a log line) when the path may not be touched: absolute,
// with a ".." component, a symbolic link, or outside the folder.
std::optional<std::filesystem::path> ExecutableInside(std::filesystem::path const& folder, std::string const& path);

} // namespace Corvane::Apps
