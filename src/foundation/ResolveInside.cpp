#include "foundation/ResolveInside.h"

#include <system_error>

namespace Corvane::Foundation {

namespace fs = std::filesystem;

namespace {

// A path with a final separator ends in an empty component; drop it so that
// components compare.
fs::path WithoutTrailingSeparator(fs::path path)
{
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

bool HasNul(fs::path const& name) { return name.native().find('\0') != fs::path::string_type::npos; }

} // namespace

ResolvedPath ResolveInside(fs::path const& base, fs::path const& name, PathKind kind)
{
    if (name.empty() || name.has_root_path() || HasNul(name) || HasNul(base)) {
        return {};
    }
    std::error_code ec;
    fs::path const root = WithoutTrailingSeparator(fs::canonical(base, ec));
    if (ec) {
        return {Containment::Missing, {}};
    }
    fs::path const resolved = WithoutTrailingSeparator(fs::weakly_canonical(root / name, ec));
    if (ec) {
        return {};
    }

    // Strictly below the root, component by component ("/data/programs2"
    // is not below "/data/programs").
    auto r = resolved.begin();
    for (auto const& part : root) {
        if (r == resolved.end() || *r != part) {
            return {};
        }
        ++r;
    }
    if (r == resolved.end()) {
        return {};
    }
    // The existing part of the result has no links left. A link among the
    // parts that do not exist is one whose target is missing: following it
    // later (to create a file) could lead anywhere.
    fs::path prefix = root;
    for (; r != resolved.end(); ++r) {
        prefix /= *r;
        fs::file_status const status = fs::symlink_status(prefix, ec);
        if (fs::is_symlink(status)) {
            return {};
        }
        if (!fs::exists(status)) {
            break;
        }
    }

    if (kind == PathKind::RegularFile) {
        fs::file_status const status = fs::status(resolved, ec);
        if (!fs::exists(status)) {
            return {Containment::Missing, resolved};
        }
        if (!fs::is_regular_file(status)) {
            return {Containment::NotRegularFile, resolved};
        }
    }
    return {Containment::Inside, resolved};
}

} // namespace Corvane::Foundation
