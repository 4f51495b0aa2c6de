#pragma once

#include <sys/resource.h>

#include <csignal>
#include <system_error>

namespace Corvane::Test {

// Makes every write that would grow a file of this process beyond bytes fail
// with EFBIG (SIGXFSZ ignored) while the object lives: a full disk for tests,
// also for root, who passes every permission check. Restores the limit and
// the signal's disposition afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &m_Old) != 0) {
            throw std::system_error(errno, std::generic_category(), "getrlimit");
        }
        m_OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit const limit{bytes, m_Old.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            throw std::system_error(errno, std::generic_category(), "setrlimit");
        }
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_Old);
        std::signal(SIGXFSZ, m_OldHandler);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit m_Old{};
    void (*m_OldHandler)(int) = nullptr;
};

} // namespace Corvane::Test
