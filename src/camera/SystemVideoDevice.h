#pragma once

#include "camera/VideoDevice.h"

namespace Corvane::Camera {

// The real calls (stat, open, close, ioctl, mmap, munmap, read).
class SystemVideoDevice : public VideoDevice {
public:
    PathKind Stat(std::string const& path) override;
    int Open(std::string const& path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    void* Map(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int Unmap(void* start, std::size_t length) override;
    ssize_t Read(int fd, void* buffer, std::size_t size) override;
};

} // namespace Corvane::Camera
