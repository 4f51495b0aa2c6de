#include "foundation/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace Corvane::FileReplace {

namespace {

// Names tried before giving up on creating the temporary file.
constexpr int MAX_NAME_ATTEMPTS = 100;

std::error_code LastError() { return {errno, std::generic_category()}; }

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
    int const fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) {
        return false;
    }
    bool const synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

} // namespace

Replacement::Replacement(std::filesystem::path const& path)
{
    try {
        m_Target = ResolveTarget(path);
    } catch (std::filesystem::filesystem_error const& error) {
        m_Status = {Step::Open, error.code(), path};
        return;
    }
    // The mode and owner the file has now; a new file gets the umask's mode.
    struct stat original {};
    bool const exists = ::stat(m_Target.c_str(), &original) == 0;
    m_Fd = CreateTemporary(m_Target, m_Temporary);
    if (m_Fd == -1) {
        m_Status = {Step::Open, LastError(), m_Target};
        m_Temporary.clear();
        return;
    }
    if (exists) {
        // Another owner may be out of reach for this process: the mode is
        // what matters, the owner is kept where allowed.
        (void)::fchown(m_Fd, original.st_uid, original.st_gid);
        if (::fchmod(m_Fd, original.st_mode & 07777) != 0) {
            Fail(Step::Write, LastError(), m_Temporary);
        }
    }
}

Replacement::~Replacement() { Abandon(); }

Result Replacement::Fail(Step step, std::error_code error, std::filesystem::path const& where)
{
    Abandon();
    m_Status = {step, error, where};
    return m_Status;
}

bool Replacement::Append(std::string_view bytes)
{
    if (!m_Status || m_Fd == -1) {
        return false;
    }
    if (!WriteAll(m_Fd, bytes)) {
        Fail(Step::Write, LastError(), m_Temporary);
        return false;
    }
    return true;
}

Result Replacement::Commit()
{
    if (!m_Status || m_Fd == -1) {
        return m_Status;
    }
    if (::fsync(m_Fd) != 0) {
        return Fail(Step::Write, LastError(), m_Temporary);
    }
    int const fd = m_Fd;
    m_Fd = -1;
    if (::close(fd) != 0) {
        return Fail(Step::Write, LastError(), m_Temporary);
    }
    if (::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) {
        return Fail(Step::Rename, LastError(), m_Target);
    }
    m_Temporary.clear();
    if (!SyncDirectory(m_Target.parent_path())) {
        m_Status = {Step::SyncDirectory, LastError(), m_Target};
        return m_Status;
    }
    m_Status = {Step::None, {}, m_Target};
    return m_Status;
}

void Replacement::Abandon()
{
    if (m_Fd != -1) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    if (!m_Temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_Temporary, ignored);
        m_Temporary.clear();
    }
}

} // namespace Corvane::FileReplace
