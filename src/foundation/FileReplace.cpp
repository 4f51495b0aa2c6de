/*
 * Replaces whole files through a temporary file and clears away temporaries that were left behind.
 * Write hands the work to Replacement, whose constructor calls back into ResolveTarget to find the
 * file behind any links. RemoveStaleTemporaries recognises leftovers purely by name through
 * IsTemporaryName, so that parser must stay in step with the suffix the temporary files are given.
 */
#include "foundation/FileReplace.h"
#include "foundation/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace Corvane::FileReplace {

namespace {

// As many links as the kernel follows before it reports a loop.
constexpr int MAX_LINKS = 40;

} // namespace

std::filesystem::path ResolveTarget(std::filesystem::path const& path)
{
    std::filesystem::path current = path;
    // A chain of 40 links still resolves, because the last pass looks at the file behind the 40th;
    // a 41st link leads to the throw.
    for (int followed = 0; followed <= MAX_LINKS; ++followed) {
        std::error_code error;
        auto const status = std::filesystem::symlink_status(current, error);
        if (error || !std::filesystem::is_symlink(status)) {
            // Missing (or not inspectable) files are written as named; the
            // open reports what is wrong with the place.
            return current;
        }
        std::filesystem::path const link = std::filesystem::read_symlink(current);
        // A relative link counts from the directory holding it: /etc/a.conf pointing to
        // ../data/a.conf becomes /etc/../data/a.conf.
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    throw std::filesystem::filesystem_error("too many symbolic links", path,
                                            std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

Result Write(std::filesystem::path const& path, std::string_view text)
{
    Replacement file(path);
    // The result needs no check here: after a failed Append, Commit does nothing but return the
    // stored failure.
    file.Append(text);
    return file.Commit();
}

namespace {

bool AllDigits(std::string_view text, bool hex)
{
    // An empty text is refused explicitly since all_of accepts it; the cast matters because the
    // ctype functions are undefined for negative char values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [hex](char c) {
        auto const u = static_cast<unsigned char>(c);
        return hex ? std::isxdigit(u) != 0 : std::isdigit(u) != 0;
    });
}

} // namespace

bool IsTemporaryName(std::string_view name)
{
    constexpr std::string_view SUFFIX = ".tmp";
    constexpr std::size_t RANDOM_DIGITS = 16;
    if (name.size() <= SUFFIX.size() || name.substr(name.size() - SUFFIX.size()) != SUFFIX) {
        return false;
    }
    std::string_view rest = name.substr(0, name.size() - SUFFIX.size());
    // From the end: random bits, counter, process id, then the file's own name.
    for (int part = 0; part < 3; ++part) {
        // Peeling from the end lets the file's own name contain dots:
        // a.conf.812.3.00ff00ff00ff00ff.tmp loses the hex part, then 3, then 812, leaving a.conf.
        std::size_t const dot = rest.rfind('.');
        if (dot == std::string_view::npos) {
            return false;
        }
        std::string_view const digits = rest.substr(dot + 1);
        bool const random = part == 0;
        // Only the random part has a fixed width, being zero-padded; counter and process id vary
        // in length.
        if (!AllDigits(digits, random) || (random && digits.size() != RANDOM_DIGITS)) {
            return false;
        }
        rest = rest.substr(0, dot);
    }
    return !rest.empty();
}

std::vector<std::filesystem::path> RemoveStaleTemporaries(std::filesystem::path const& directory, bool recursive)
{
    std::vector<std::filesystem::path> removed;
    std::error_code error;
    auto const consider = [&removed](std::filesystem::directory_entry const& entry) {
        std::error_code ignored;
        // is_regular_file follows links, so the symlink test is what spares a link to a regular
        // file. An entry that cannot be removed is skipped and not reported.
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored) &&
            IsTemporaryName(entry.path().filename().string()) && std::filesystem::remove(entry.path(), ignored)) {
            removed.push_back(entry.path());
        }
    };
    if (recursive) {
        std::filesystem::recursive_directory_iterator it(
            directory, std::filesystem::directory_options::skip_permission_denied, error);
        // An error on opening or advancing ends the walk quietly, and the files removed up to then
        // are still returned.
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            consider(*it);
        }
    } else {
        std::filesystem::directory_iterator it(directory, std::filesystem::directory_options::skip_permission_denied,
                                               error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            consider(*it);
        }
    }
    return removed;
}

} // namespace Corvane::FileReplace
