#include "camera/VideoDevice.h"

#include <sys/mman.h>

#include <cerrno>

namespace Corvane::Camera {

void* const VideoDevice::MapFailed = MAP_FAILED;

VideoDevice::~VideoDevice() = default;

int xioctl(VideoDevice& device, int fd, unsigned long request, void* argument)
{
    int result = 0;
    do {
        result = device.Ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace Corvane::Camera
