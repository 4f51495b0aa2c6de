#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// Writing a whole file so that it holds either its old or its new content,
// never a part: the text goes to a temporary file next to it, is flushed to
// the disk and then renamed over the file.
namespace Corvane::FileReplace {

// The step of a write that failed.
enum class Step {
    None,   // the file was replaced
    Open,   // the temporary file could not be created
    Write,  // writing, flushing or closing the temporary file failed
    Rename, // the temporary file could not replace the file
};

struct Result {
    Step failed = Step::None;
    // The system's reason for the failed step.
    std::error_code error;

    explicit operator bool() const { return failed == Step::None; }
};

// The temporary file of path: path + ".tmp".
std::filesystem::path TemporaryPath(std::filesystem::path const& path);

// Replaces the content of path by text. On failure the temporary file is
// removed and path keeps what it held.
Result Write(std::filesystem::path const& path, std::string_view text);

} // namespace Corvane::FileReplace
