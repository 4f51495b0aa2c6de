#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

// Writing a whole file so that it holds either its old or its new content,
// never a part. Every file the controller rewrites goes through Write:
// - a symbolic link is followed to the file it names, which is replaced (the
//   link stays a link);
// - the text goes to a temporary file with a unique name, created
//   exclusively in the same directory (never an existing file or a planted
//   link, never shared by two writers);
// - the temporary file gets the mode (and, where allowed, the owner) of the
//   file it replaces;
// - its data is flushed to the disk, it is renamed over the file, and the
//   directory is flushed so the rename itself survives a power loss.
namespace Corvane::FileReplace {

// The step of a write that failed.
enum class Step {
    None,          // the file was replaced
    Open,          // the file's place could not be found or the temporary file not created
    Write,         // writing, flushing or closing the temporary file failed
    Rename,        // the temporary file could not replace the file
    SyncDirectory, // the file was replaced, but its directory could not be flushed
};

struct Result {
    Step failed = Step::None;
    // The system's reason for the failed step.
    std::error_code error;
    // The file the failed step worked on: the temporary file for Write, the
    // file written (after following links) otherwise.
    std::filesystem::path file;

    explicit operator bool() const { return failed == Step::None; }
};

// The file a write to path replaces: path with its symbolic links followed
// (a link to a missing file gives the missing file). Throws
// std::filesystem::filesystem_error on a link loop or an unreadable link.
std::filesystem::path ResolveTarget(std::filesystem::path const& path);

// Replaces the content of the file at path by text. On a failure before the
// rename the temporary file is removed and the file keeps what it held.
Result Write(std::filesystem::path const& path, std::string_view text);

// True when name is the name Write gives its temporary file for a file
// beside it ("<file>.<process id>.<counter>.<16 hex digits>.tmp").
bool IsTemporaryName(std::string_view name);

// Removes the temporary files Write left in directory (and, with recursive,
// in the directories below it, links not followed) when a process ended
// between creating and renaming them. Only safe while no other process
// writes there. Returns the files removed.
std::vector<std::filesystem::path> RemoveStaleTemporaries(std::filesystem::path const& directory, bool recursive);

} // namespace Corvane::FileReplace
