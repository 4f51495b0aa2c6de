/*
 * Answers the camera's device calls from plain memory and keeps enough state to refuse calls made
 * out of order. A capture runs through Open, VIDIOC_S_FMT, VIDIOC_REQBUFS, then VIDIOC_QUERYBUF
 * and Map for each buffer, VIDIOC_QBUF and VIDIOC_STREAMON, after which each VIDIOC_DQBUF fills
 * the oldest queued buffer. Read hands out frames without any of the buffer steps. Ioctl checks
 * the descriptor and the scripted failures before Handle does the work, and both frame paths share
 * one frame counter and one callback.
 */
#pragma once

// A Video4Linux2 capture device in the process: what the USB camera sees of
// a real /dev/video device through its VideoDevice seam (format
// negotiation, memory-mapped streaming, read() and the error numbers), with
// knobs for the ways devices differ and fail, and counters for what the
// camera did with it. Every call takes the device's lock, so a test may
// look at it while the capture thread works.

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "camera/VideoDevice.h"

namespace Corvane::Test {

struct SimulatedVideoSettings {
    Camera::VideoDevice::PathKind pathKind = Camera::VideoDevice::PathKind::CharacterDevice;
    // Used only when pathKind is Missing.
    int statErrno = ENOENT;
    int openErrno = 0; // non-zero: open fails with it
    // Only reported by VIDIOC_QUERYCAP: Read and the streaming requests work whatever is set here.
    std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // Must hold at least one entry, because the constructor takes the front one.
    std::vector<std::uint32_t> formats{V4L2_PIX_FMT_YUYV}; // the first is the default
    std::uint32_t width = 800;                             // every request is adjusted to this size
    std::uint32_t height = 600;
    std::uint32_t field = V4L2_FIELD_NONE;
    unsigned grantedBuffers = 4;
    int failMapAt = -1;                          // index whose mmap fails
    // A request listed here fails on each call and changes no state, since Handle is not reached.
    std::map<unsigned long, int> failRequests{}; // ioctl request -> errno
    bool framesReady = true;                     // false: DQBUF and read say EAGAIN
};

class SimulatedVideoDevice : public Camera::VideoDevice {
public:
    // No real descriptor stands behind this number. Close, Ioctl, Map and Read compare against it
    // and refuse any other.
    static constexpr int FD = 42;

    using Settings = SimulatedVideoSettings;

    explicit SimulatedVideoDevice(Settings settings = {}) : m_Settings(std::move(settings))
    {
        m_Format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        SetPix(m_Format.fmt.pix, m_Settings.formats.front());
    }

    // Called (under no lock of the device) after each frame handed out.
    void OnFrame(std::function<void()> callback)
    {
        std::lock_guard lock(m_Mutex);
        m_OnFrame = std::move(callback);
    }
    void SetFramesReady(bool ready)
    {
        std::lock_guard lock(m_Mutex);
        m_Settings.framesReady = ready;
    }

    // Counts successful opens only; a scripted open failure returns before the counter.
    int OpenCount() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Opens;
    }
    int StatCount() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Stats;
    }
    bool IsOpen() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Open;
    }
    bool IsStreaming() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Streaming;
    }
    // Mappings not yet undone. Close does not lower this number, so a test can still see a
    // forgotten Unmap afterwards.
    int MappedCount() const
    {
        std::lock_guard lock(m_Mutex);
        return static_cast<int>(m_Mapped.size());
    }
    int FramesHandedOut() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Frames;
    }
    std::uint32_t RequestedTimePerFrameDenominator() const
    {
        std::lock_guard lock(m_Mutex);
        return m_TimePerFrame.denominator;
    }

    PathKind Stat(std::string const&) override
    {
        std::lock_guard lock(m_Mutex);
        ++m_Stats;
        // errno is set only for a missing path; for other kinds it keeps its old value.
        if (m_Settings.pathKind == PathKind::Missing) {
            errno = m_Settings.statErrno;
        }
        return m_Settings.pathKind;
    }

    int Open(std::string const&, int) override
    {
        std::lock_guard lock(m_Mutex);
        if (m_Settings.openErrno != 0) {
            errno = m_Settings.openErrno;
            return -1;
        }
        ++m_Opens;
        m_Open = true;
        return FD;
    }

    int Close(int fd) override
    {
        std::lock_guard lock(m_Mutex);
        if (fd != FD || !m_Open) {
            errno = EBADF;
            return -1;
        }
        m_Open = false;
        m_Streaming = false;
        m_Queued.clear();
        // Frees the memory behind every mapping, so mapped addresses must not be used after this.
        // Unmap still accepts them, as it only looks the address up.
        m_Storage.clear();
        return 0;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override
    {
        // The callback is copied under the lock and called after it is released. The mutex is not
        // recursive, so a callback that used the device, for instance SetFramesReady, would
        // otherwise deadlock.
        std::function<void()> onFrame;
        int result = 0;
        {
            std::lock_guard lock(m_Mutex);
            if (fd != FD || !m_Open) {
                errno = EBADF;
                return -1;
            }
            auto const failing = m_Settings.failRequests.find(request);
            if (failing != m_Settings.failRequests.end()) {
                errno = failing->second;
                return -1;
            }
            result = Handle(request, argument);
            // Counted after Handle has filled the buffer, so the first frame carries the number 0.
            if (result == 0 && request == VIDIOC_DQBUF) {
                ++m_Frames;
                onFrame = m_OnFrame;
            }
        }
        if (onFrame) {
            onFrame();
        }
        return result;
    }

    void* Map(std::size_t length, int, int, int fd, off_t offset) override
    {
        std::lock_guard lock(m_Mutex);
        // Undoes the offset given by VIDIOC_QUERYBUF: 0x200000 / 0x100000 is buffer 2. The length
        // must match that buffer exactly. Before VIDIOC_REQBUFS and after Close there is no
        // storage, so each index is refused.
        unsigned const index = static_cast<unsigned>(offset / OFFSET_STEP);
        if (fd != FD || index >= m_Storage.size() || length != m_Storage[index].size() ||
            static_cast<int>(index) == m_Settings.failMapAt) {
            errno = ENOMEM;
            return MapFailed;
        }
        m_Mapped.insert(m_Storage[index].data());
        return m_Storage[index].data();
    }

    int Unmap(void* start, std::size_t) override
    {
        std::lock_guard lock(m_Mutex);
        // Fails for an address that was not mapped or was already unmapped, which makes a double
        // Unmap visible to the caller.
        if (m_Mapped.erase(start) == 0) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }

    ssize_t Read(int fd, void* buffer, std::size_t size) override
    {
        std::function<void()> onFrame;
        ssize_t count = 0;
        {
            std::lock_guard lock(m_Mutex);
            if (fd != FD || !m_Open) {
                errno = EBADF;
                return -1;
            }
            if (!m_Settings.framesReady) {
                errno = EAGAIN;
                return -1;
            }
            std::vector<unsigned char> const frame = Frame();
            // A buffer smaller than the frame gets only its beginning; the rest is dropped and the
            // next call starts a new frame.
            count = static_cast<ssize_t>(std::min(size, frame.size()));
            std::memcpy(buffer, frame.data(), static_cast<std::size_t>(count));
            ++m_Frames;
            onFrame = m_OnFrame;
        }
        if (onFrame) {
            onFrame();
        }
        return count;
    }

private:
    // Offsets only name buffers. Each has its own storage, so a frame larger than this step does
    // not overlap the next one.
    static constexpr off_t OFFSET_STEP = 0x100000;

    void SetPix(v4l2_pix_format& pix, std::uint32_t pixelFormat) const
    {
        pix.width = m_Settings.width;
        pix.height = m_Settings.height;
        pix.pixelformat = pixelFormat;
        pix.field = m_Settings.field;
        // RGB24 takes three bytes a pixel and every other format counts as two. At 800 x 600 that
        // makes 1440000 bytes for RGB24 and 960000 for YUYV.
        pix.bytesperline = pixelFormat == V4L2_PIX_FMT_RGB24 ? m_Settings.width * 3 : m_Settings.width * 2;
        pix.sizeimage = pix.bytesperline * m_Settings.height;
    }

    // Every byte of a frame is the frame's number.
    std::vector<unsigned char> Frame() const
    {
        // Only the low byte is kept, so frame 256 is filled with 0 again.
        return std::vector<unsigned char>(m_Format.fmt.pix.sizeimage, static_cast<unsigned char>(m_Frames));
    }

    // Runs with the lock held by Ioctl, so it must not call the public methods that lock again.
    // Returns 0, or -1 with errno set.
    int Handle(unsigned long request, void* argument)
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* capability = static_cast<v4l2_capability*>(argument);
            *capability = v4l2_capability{};
            std::strcpy(reinterpret_cast<char*>(capability->driver), "simcam");
            std::strcpy(reinterpret_cast<char*>(capability->card), "Simulated Camera");
            std::strcpy(reinterpret_cast<char*>(capability->bus_info), "sim:0");
            capability->version = 0x00060103;
            capability->capabilities = m_Settings.capabilities;
            return 0;
        }
        // Behaves as a device without cropping.
        case VIDIOC_CROPCAP:
        case VIDIOC_S_CROP:
            errno = EINVAL;
            return -1;
        case VIDIOC_G_FMT:
            *static_cast<v4l2_format*>(argument) = m_Format;
            return 0;
        case VIDIOC_S_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            std::uint32_t wanted = format->fmt.pix.pixelformat;
            auto const& supported = m_Settings.formats;
            // An unsupported pixel format is not an error: the current one stays and the call
            // succeeds. The caller must read the returned format to learn what it got.
            if (std::find(supported.begin(), supported.end(), wanted) == supported.end()) {
                wanted = m_Format.fmt.pix.pixelformat;
            }
            SetPix(m_Format.fmt.pix, wanted);
            *format = m_Format;
            return 0;
        }
        case VIDIOC_G_PARM: {
            auto* parameters = static_cast<v4l2_streamparm*>(argument);
            parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            // A zero denominator means that no rate has been set yet, and 1/30 second is reported.
            // The stored rate does not pace the frames.
            parameters->parm.capture.timeperframe =
                m_TimePerFrame.denominator == 0 ? v4l2_fract{1, 30} : m_TimePerFrame;
            return 0;
        }
        case VIDIOC_S_PARM:
            m_TimePerFrame = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
            return 0;
        case VIDIOC_REQBUFS: {
            auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
            if (buffers->memory != V4L2_MEMORY_MMAP) {
                errno = EINVAL;
                return -1;
            }
            // May grant fewer than asked: a request for 8 with the default setting returns 4. A
            // count of 0 releases the storage.
            buffers->count = std::min(buffers->count, m_Settings.grantedBuffers);
            // Sized by the format in force now, so the format has to be settled first:
            // VIDIOC_DQBUF later copies a frame of the then current size into this storage.
            m_Storage.assign(buffers->count, std::vector<unsigned char>(m_Format.fmt.pix.sizeimage));
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (buffer->index >= m_Storage.size()) {
                errno = EINVAL;
                return -1;
            }
            buffer->length = static_cast<std::uint32_t>(m_Storage[buffer->index].size());
            buffer->m.offset = static_cast<std::uint32_t>(buffer->index * OFFSET_STEP);
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (buffer->index >= m_Storage.size()) {
                errno = EINVAL;
                return -1;
            }
            // Allowed before streaming starts, so buffers can be ready when it does.
            m_Queued.push_back(buffer->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            // Does not wait: a stopped stream, an empty queue and a frame that is not ready all
            // give EAGAIN.
            if (!m_Streaming || m_Queued.empty() || !m_Settings.framesReady) {
                errno = EAGAIN;
                return -1;
            }
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            buffer->index = m_Queued.front();
            // The buffer leaves the queue and must be queued again by the caller. With 4 buffers
            // and no requeueing, the fifth call finds nothing.
            m_Queued.pop_front();
            std::vector<unsigned char> const frame = Frame();
            std::memcpy(m_Storage[buffer->index].data(), frame.data(), frame.size());
            buffer->bytesused = static_cast<std::uint32_t>(frame.size());
            return 0;
        }
        case VIDIOC_STREAMON:
            m_Streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            m_Streaming = false;
            // Buffers must be queued again before a restarted stream can deliver.
            m_Queued.clear();
            return 0;
        default:
            errno = ENOTTY;
            return -1;
        }
    }

    mutable std::mutex m_Mutex;
    Settings m_Settings;
    v4l2_format m_Format{};
    v4l2_fract m_TimePerFrame{0, 0};
    // Mapped addresses point into the inner vectors and stay valid until the next VIDIOC_REQBUFS
    // or Close.
    std::vector<std::vector<unsigned char>> m_Storage;
    std::deque<unsigned> m_Queued;
    std::set<void*> m_Mapped;
    std::function<void()> m_OnFrame;
    bool m_Open = false;
    bool m_Streaming = false;
    int m_Opens = 0;
    int m_Stats = 0;
    int m_Frames = 0;
};

} // namespace Corvane::Test
