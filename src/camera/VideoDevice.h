#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Corvane::Camera {

// The system calls a Video4Linux2 camera makes, as one seam: the USB camera
// makes every device call through it, so a simulated device can stand in
// where there is no /dev/video. Each call behaves as its system call: a
// failure returns -1 (MapFailed for Map) and sets errno.
class VideoDevice {
public:
    static void* const MapFailed;

    // What stat tells of a path.
    enum class PathKind {
        Missing, // stat failed (errno set)
        CharacterDevice,
        Other,
    };

    virtual ~VideoDevice();

    virtual PathKind Stat(std::string const& path) = 0;
    virtual int Open(std::string const& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* Map(std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int Unmap(void* start, std::size_t length) = 0;
    virtual ssize_t Read(int fd, void* buffer, std::size_t size) = 0;
};

// ioctl on the device, repeated while it fails with EINTR; the last result.
int xioctl(VideoDevice& device, int fd, unsigned long request, void* argument);

} // namespace Corvane::Camera
