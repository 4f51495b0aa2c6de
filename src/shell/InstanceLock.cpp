/*
 * Guards a working directory with a non-blocking flock on a file in it. The constructor leaves
 * either a descriptor or an error text, and the destructor closes the descriptor.
 */
#include "shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane::Shell {

InstanceLock::InstanceLock(std::filesystem::path const& directory)
{
    std::filesystem::path const file = directory / LOCK_FILE;
    // Not inherited by child processes: the lock ends with this process.
    int const fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd == -1) {
        m_Error = "cannot open lock file " + file.string() + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because close may overwrite errno before the message is chosen.
        int const error = errno;
        ::close(fd);
        m_Error = error == EWOULDBLOCK ? "another controller already runs in working directory " + directory.string() +
                " (lock file \"" + LOCK_FILE + "\" is held)"
                                       : "cannot lock " + file.string() + ": " + std::strerror(error);
        return;
    }
    m_Fd = fd;
}

InstanceLock::~InstanceLock()
{
    // Closing the descriptor releases the lock; the file itself stays in the directory.
    if (m_Fd != -1) {
        ::close(m_Fd);
    }
}

} // namespace Corvane::Shell
