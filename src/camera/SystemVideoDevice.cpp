/*
 * Passes each call on to the system function and returns its result unchanged. Failures show as
 * -1, or MAP_FAILED from Map, with the reason in errno, and interrupted calls are not repeated.
 */
#include "camera/SystemVideoDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane::Camera {

VideoDevice::PathKind SystemVideoDevice::Stat(std::string const& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a device counts as the device; each failure reads
    // as Missing.
    if (::stat(path.c_str(), &info) == -1) {
        return PathKind::Missing;
    }
    return S_ISCHR(info.st_mode) ? PathKind::CharacterDevice : PathKind::Other;
}

int SystemVideoDevice::Open(std::string const& path, int flags) { return ::open(path.c_str(), flags); }

int SystemVideoDevice::Close(int fd) { return ::close(fd); }

int SystemVideoDevice::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

void* SystemVideoDevice::Map(std::size_t length, int protection, int flags, int fd, off_t offset)
{
    return ::mmap(nullptr, length, protection, flags, fd, offset);
}

int SystemVideoDevice::Unmap(void* start, std::size_t length) { return ::munmap(start, length); }

ssize_t SystemVideoDevice::Read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

} // namespace Corvane::Camera
