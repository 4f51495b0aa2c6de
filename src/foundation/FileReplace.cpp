#include "foundation/FileReplace.h"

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
// Names tried before giving up on creating the temporary file.
constexpr int MAX_NAME_ATTEMPTS = 100;

std::error_code LastError() { return {errno, std::generic_category()}; }

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor()
    {
        if (m_Fd != -1) {
            ::close(m_Fd);
        }
    }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;

    int get() const { return m_Fd; }
    // Closes now; false when close reported an error.
    bool close()
    {
        int const fd = m_Fd;
        m_Fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_Fd;
};

// A name no other writer of this or another process picks at the same time:
// process id, a counter and random bits.
std::string UniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random(std::random_device{}() ^
                                        static_cast<std::uint64_t>(
                                            std::chrono::steady_clock::now().time_since_epoch().count()));
    char text[64];
    std::snprintf(text, sizeof text, ".%ld.%u.%016llx.tmp", static_cast<long>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(random()));
    return text;
}

// Creates the temporary file next to target, exclusively: an existing name,
// a link included, is never opened.
int CreateTemporary(std::filesystem::path const& target, std::filesystem::path& temporary)
{
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        temporary = target;
        temporary += UniqueSuffix();
        int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd != -1 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t const written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Flushes the directory entry of a renamed file. Filesystems that cannot
// flush a directory say so with EINVAL; that is no failure.
bool SyncDirectory(std::filesystem::path const& directory)
{
    std::filesystem::path const name = directory.empty() ? std::filesystem::path(".") : directory;
    Descriptor dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() == -1) {
        return false;
    }
    return ::fsync(dir.get()) == 0 || errno == EINVAL;
}

} // namespace

std::filesystem::path ResolveTarget(std::filesystem::path const& path)
{
    std::filesystem::path current = path;
    for (int followed = 0; followed <= MAX_LINKS; ++followed) {
        std::error_code error;
        auto const status = std::filesystem::symlink_status(current, error);
        if (error || !std::filesystem::is_symlink(status)) {
            // Missing (or not inspectable) files are written as named; the
            // open reports what is wrong with the place.
            return current;
        }
        std::filesystem::path const link = std::filesystem::read_symlink(current);
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    throw std::filesystem::filesystem_error("too many symbolic links", path,
                                            std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

Result Write(std::filesystem::path const& path, std::string_view text)
{
    std::filesystem::path target;
    try {
        target = ResolveTarget(path);
    } catch (std::filesystem::filesystem_error const& error) {
        return {Step::Open, error.code(), path};
    }

    // The mode and owner the file has now; a new file gets the umask's mode.
    struct stat original {};
    bool const exists = ::stat(target.c_str(), &original) == 0;

    std::filesystem::path temporary;
    Descriptor file(CreateTemporary(target, temporary));
    if (file.get() == -1) {
        return {Step::Open, LastError(), target};
    }
    auto const fail = [&](Step step, std::error_code error, std::filesystem::path const& where) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return Result{step, error, where};
    };
    if (exists) {
        // Another owner may be out of reach for this process: the mode is
        // what matters, the owner is kept where allowed.
        (void)::fchown(file.get(), original.st_uid, original.st_gid);
        if (::fchmod(file.get(), original.st_mode & 07777) != 0) {
            return fail(Step::Write, LastError(), temporary);
        }
    }
    if (!WriteAll(file.get(), text) || ::fsync(file.get()) != 0) {
        std::error_code const error = LastError();
        file.close();
        return fail(Step::Write, error, temporary);
    }
    if (!file.close()) {
        return fail(Step::Write, LastError(), temporary);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(Step::Rename, LastError(), target);
    }
    if (!SyncDirectory(target.parent_path())) {
        return {Step::SyncDirectory, LastError(), target};
    }
    return {Step::None, {}, target};
}

namespace {

bool AllDigits(std::string_view text, bool hex)
{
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
        std::size_t const dot = rest.rfind('.');
        if (dot == std::string_view::npos) {
            return false;
        }
        std::string_view const digits = rest.substr(dot + 1);
        bool const random = part == 0;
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
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored) &&
            IsTemporaryName(entry.path().filename().string()) && std::filesystem::remove(entry.path(), ignored)) {
            removed.push_back(entry.path());
        }
    };
    if (recursive) {
        std::filesystem::recursive_directory_iterator it(
            directory, std::filesystem::directory_options::skip_permission_denied, error);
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
