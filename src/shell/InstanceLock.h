#pragma once

#include <filesystem>
#include <string>

namespace Corvane::Shell {

// One controller per working directory: an exclusive lock on a file in it,
// held for as long as the object lives (and released by the system when the
// process ends, however it ends).
class InstanceLock {
public:
    static constexpr char const* LOCK_FILE = "corvane.lock";

    // Takes the lock on directory / LOCK_FILE, creating the file if needed;
    // never waits. Held() tells whether it was taken.
    explicit InstanceLock(std::filesystem::path const& directory);
    ~InstanceLock();
    InstanceLock(InstanceLock const&) = delete;
    InstanceLock& operator=(InstanceLock const&) = delete;

    bool Held() const { return m_Fd != -1; }
    // Why the lock was not taken (empty while held).
    std::string const& Error() const { return m_Error; }

private:
    int m_Fd = -1;
    std::string m_Error;
};

} // namespace Corvane::Shell
