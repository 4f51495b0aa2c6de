#pragma once

#include <filesystem>

namespace Corvane::Foundation {

// What a name may stand for.
enum class PathKind {
    Any,         // whatever exists there, or nothing yet (a file to be created)
    RegularFile, // an existing regular file (after its links are followed)
};

enum class Containment {
    Inside,         // the name stands for a path below the base
    Outside,        // absolute, leaves the base (through ".." or a link), names the base itself, or
                    // runs into a link whose target does not exist
    Missing,        // a regular file was asked for and nothing is there, or the base cannot be resolved
    NotRegularFile, // a regular file was asked for and a directory or another kind of file is there
};

struct ResolvedPath {
    Containment status = Containment::Outside;
    // The canonical path (every link resolved) when status is Inside, or for
    // Missing and NotRegularFile the canonical path the name stands for;
    // empty when Outside. Work on this path, not on base / name.
    std::filesystem::path path;

    explicit operator bool() const { return status == Containment::Inside; }
};

// Resolves the relative name below base: both are made canonical (links
// resolved; a part that does not exist yet is taken as written, normalised)
// and the result must lie strictly below the base, compared component by
// component. Absolute names and names with a NUL byte are refused. With
// PathKind::RegularFile the result must also be an existing regular file.
ResolvedPath ResolveInside(std::filesystem::path const& base, std::filesystem::path const& name,
                           PathKind kind = PathKind::Any);

} // namespace Corvane::Foundation
