/*
 * Runs a capture thread whose loop has two states, told apart by m_Fd: at -1 it tries to connect,
 * otherwise it polls for a frame and hands accepted ones to the base as images. Setup steps report
 * failure by closing the device or by throwing to a caller that does, so later steps only check
 * m_Fd. Teardown goes stream off, unmap, close, because the first two need the open descriptor.
 * Other threads meet the loop through atomics, the device number under m_DeviceMutex and the stop
 * flag under m_WakeMutex.
 */
#include "camera/CameraUSB.h"

#include "camera/CameraSettingsXml.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "camera/SystemVideoDevice.h"
#include "camera/VideoFormatText.h"
#include "foundation/Log.h"
#include "imaging/ImageRGB24.h"
#include "imaging/ImageYUV.h"

namespace Corvane::Camera {

std::string const CameraUSB::TYPE_ID = "USB";

namespace {

constexpr unsigned FOURCC_RGB3 = V4L2_PIX_FMT_RGB24;
constexpr unsigned FOURCC_YUYV = V4L2_PIX_FMT_YUYV;

} // namespace

// Empty device and clock services are replaced here, so the rest of the class calls them without a
// check. An empty sleep stays empty on purpose: Pause takes that as the sign to use its own
// interruptible wait.
CameraUSB::CameraUSB(std::string const& name, int deviceNumber, Services services)
    : CameraInterface(TYPE_ID, name),
      m_Device(services.device ? std::move(services.device) : std::make_shared<SystemVideoDevice>()),
      m_Clock(services.clock ? std::move(services.clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_Sleep(std::move(services.sleep))
{
    SetDeviceNumber(deviceNumber);
}

// The capture thread holds a raw pointer to this object, so it has to be joined before any member
// is destroyed.
CameraUSB::~CameraUSB() { Stop(); }

void CameraUSB::SetDeviceNumber(int deviceNumber)
{
    // Number and file name change under one lock, so they always belong together: 2 gives
    // "/dev/video2", and -1 gives an empty name that OpenDevice rejects. An open connection is not
    // touched; the new name is used at the next OpenDevice.
    std::lock_guard lock(m_DeviceMutex);
    m_DeviceNumber = deviceNumber;
    m_DeviceFile = deviceNumber < 0 ? std::string() : "/dev/video" + std::to_string(deviceNumber);
}

int CameraUSB::GetDeviceNumber() const
{
    std::lock_guard lock(m_DeviceMutex);
    return m_DeviceNumber;
}

std::string CameraUSB::GetDeviceFile() const
{
    std::lock_guard lock(m_DeviceMutex);
    return m_DeviceFile;
}

void CameraUSB::Start()
{
    // A thread that left its loop because m_Active went false is still joinable, so Stop has to
    // run before Start can launch another one.
    if (m_Thread.joinable() || !m_Active.load()) {
        return;
    }
    // Set before the thread exists, so a Stop right after Start ends it.
    m_Running.store(true);
    m_Thread = std::thread(&CameraUSB::ThreadMainLoopStatic, this);
}

void CameraUSB::Stop()
{
    {
        // The flag changes under the mutex that Pause waits with. Without it, the change and the
        // notify could both fall between Pause's check and its sleep, and the join would wait out
        // the whole pause.
        std::lock_guard lock(m_WakeMutex);
        m_Running.store(false);
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

bool CameraUSB::GetTargetPos(DataTypes::Vector3&, DataTypes::Vector3&, int&) const { return false; }

int CameraUSB::GetStatus() const
{
    if (!m_Active.load()) {
        return STATUS_INACTIVE;
    }
    // The descriptor is set as soon as the device opens, so this can report connected while
    // InitDevice is still negotiating.
    return m_Fd.load() == -1 ? STATUS_NOTCONNECTED : STATUS_CONNECTED;
}

int CameraUSB::Read(tinyxml2::XMLElement const& element)
{
    Log::addInfo("Camera USB: Loading configuration");
    ReadCommonEntry(element);
    if (char const* number = element.Attribute("DeviceNum")) {
        // Text without a leading number reads as 0 and so selects "/dev/video0"; a missing
        // attribute keeps the current number.
        SetDeviceNumber(static_cast<int>(std::strtol(number, nullptr, 10)));
    }
    Log::addInfo("Camera USB '" + m_Name + "': Configuration loaded");
    return 0;
}

tinyxml2::XMLElement* CameraUSB::Write(tinyxml2::XMLDocument& document) const
{
    tinyxml2::XMLElement* element = NewCommonEntry(document, TYPE_ID);
    element->SetAttribute("DeviceNum", GetDeviceNumber());
    return element;
}

CameraSettings CameraUSB::GetSettings() const
{
    CameraSettings settings = CameraInterface::GetSettings();
    settings.device = GetDeviceNumber();
    return settings;
}

void CameraUSB::ApplySettings(CameraSettings const& settings)
{
    CameraInterface::ApplySettings(settings);
    SetDeviceNumber(settings.device);
}

CameraUSB::PixelFormat CameraUSB::TranslatePixelFormat(unsigned fourcc) const
{
    switch (fourcc) {
    case FOURCC_RGB3:
        return PIXEL_FORMAT_RGB24;
    case FOURCC_YUYV:
        return PIXEL_FORMAT_YUYV;
    default:
        return PIXEL_FORMAT_OTHER;
    }
}

std::chrono::milliseconds CameraUSB::FrameIntervalMs() const
{
    // Guards the division below. With an interval of 0, ProcessImage drops only frames that come
    // within the same millisecond as the last one kept.
    if (m_FrameInterval.denominator == 0) {
        return std::chrono::milliseconds(0);
    }
    // Whole milliseconds, rounded down: 1/1 gives 1000, and 1/30 would give 33.
    return std::chrono::milliseconds(m_FrameInterval.numerator * 1000u / m_FrameInterval.denominator);
}

void CameraUSB::Pause(std::chrono::milliseconds duration)
{
    // A sleep that was handed in runs to its own end; the loop sees a Stop only after it returns.
    if (m_Sleep) {
        m_Sleep(duration);
        return;
    }
    std::unique_lock lock(m_WakeMutex);
    // The predicate ends the wait at once if Stop came first, and keeps a spurious wakeup from
    // shortening the pause.
    m_Wake.wait_for(lock, duration, [this] { return !m_Running.load(); });
}

void CameraUSB::ThreadMainLoopStatic(CameraUSB* camera) { camera->ThreadMainLoop(); }

// Body of the capture thread. Exceptions from the device steps are caught inside the loop, since
// one that left the thread function would end the program; each leads to Disconnect and so back to
// the closed state.
void CameraUSB::ThreadMainLoop()
{
    // The first attempt follows at once and is the only one that is not quiet.
    auto lastAttempt = m_Clock() - 2 * RETRY_INTERVAL;
    bool first = true;
    while (m_Running.load() && m_Active.load()) {
        if (m_Fd.load() == -1) {
            // The interval counts from the start of the last attempt, not from the loss of the
            // device. A camera that fails after a minute of work is therefore tried again at once,
            // while one that fails during setup waits out the rest of the 11 s in steps of
            // CLOSED_PAUSE.
            if (m_Clock() - lastAttempt < RETRY_INTERVAL) {
                Pause(CLOSED_PAUSE);
                continue;
            }
            lastAttempt = m_Clock();
            try {
                // Connect returns normally even when the device could not be opened or set up.
                // StartCapturing then finds m_Fd at -1 and does nothing, and the loop goes on to
                // the retry wait. Later attempts are quiet even if this one failed.
                Connect(!first);
                first = false;
                StartCapturing();
            } catch (std::exception const& e) {
                Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Caught exception, stopping: %s", m_Name,
                                            std::string(e.what()));
                Disconnect();
            }
            // Skips the poll pause: an open device is polled at once, a closed one goes to the
            // retry check.
            continue;
        }
        try {
            CaptureFrame();
            if (m_ImageEnabled.load()) {
                // Runs after every poll that did not throw, whether or not it brought a new image.
                CheckEncodeImage();
            }
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Caught exception, stopping: %s", m_Name,
                                        std::string(e.what()));
            Disconnect();
        }
        Pause(POLL_PAUSE);
    }
    // Reached on Stop and on deactivation. The steps inside check m_Fd, so it does no harm if the
    // device is already closed.
    Disconnect();
}

void CameraUSB::Connect(bool quiet)
{
    Log::instance().addInternal(Logging::INFO, "Camera USB '%s' connecting to '%s'", m_Name, GetDeviceFile());
    // Starts the frame interval at the connection, so with 1000 ms the first image comes more than
    // a second later; earlier frames are taken from the device and dropped.
    m_LastFrameTime = m_Clock();
    OpenDevice();
    InitDevice(quiet);
}

// Order matters: the stream has to stop before its buffers are unmapped, and UninitDevice does
// nothing once CloseDevice has set m_Fd to -1, which would leave the mappings behind.
void CameraUSB::Disconnect()
{
    SetImage(nullptr);
    StopCapturing();
    UninitDevice();
    CloseDevice();
}

void CameraUSB::OpenDevice()
{
    // Closes a descriptor that may still be open, since storing a new one over it would leak it.
    CloseDevice();
    std::string const file = GetDeviceFile();
    if (file.empty()) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Invalid device file name", m_Name);
        return;
    }
    switch (m_Device->Stat(file)) {
    case VideoDevice::PathKind::Missing:
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not identify device file: %s", m_Name,
                                    ErrorText(errno));
        return;
    case VideoDevice::PathKind::Other:
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': File is no device", m_Name);
        return;
    case VideoDevice::PathKind::CharacterDevice:
        break;
    }
    // Non-blocking, so a poll without a frame returns EAGAIN instead of holding up the thread and
    // with it Stop.
    int const fd = m_Device->Open(file, O_RDWR | O_NONBLOCK);
    if (fd == -1) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not open device file: %s", m_Name,
                                    ErrorText(errno));
        return;
    }
    m_Fd.store(fd);
}

void CameraUSB::CloseDevice()
{
    int const fd = m_Fd.load();
    if (fd == -1) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Camera USB '%s': Closing device", m_Name);
    if (m_Device->Close(fd) == -1) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not close device file: %s", m_Name,
                                    ErrorText(errno));
    }
    // Forgotten even when the close reported an error, so the loop goes back to connecting and
    // does not use the number again.
    m_Fd.store(-1);
}

// Takes the open device through capability check, cropping, format, frame rate and buffers. Each
// failure that ends the setup closes the device, so afterwards m_Fd tells whether it succeeded.
// The quiet flag drops the descriptive messages of repeated attempts, while most errors are still
// logged.
void CameraUSB::InitDevice(bool quiet)
{
    int const fd = m_Fd.load();
    if (fd == -1) {
        return;
    }
    v4l2_capability capability{};
    if (xioctl(*m_Device, fd, VIDIOC_QUERYCAP, &capability) == -1) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not query capabilities: %s", m_Name,
                                    ErrorText(errno));
        CloseDevice();
        return;
    }
    // The version packs three numbers into one value: 0x00050A03 prints as 5.10.3.
    if (!quiet) {
        Log::instance().addInternal(
            Logging::INFO,
            "Camera USB '%s': Driver: \"%s\" Card: \"%s\" Bus: \"%s\" Version: \"%u.%u.%u\" Capabilities: \"%08x\"",
            m_Name, std::string(reinterpret_cast<char const*>(capability.driver)),
            std::string(reinterpret_cast<char const*>(capability.card)),
            std::string(reinterpret_cast<char const*>(capability.bus_info)), (capability.version >> 16) & 0xFFu,
            (capability.version >> 8) & 0xFFu, capability.version & 0xFFu, capability.capabilities);
    }
    if ((capability.capabilities & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Is no video capture device", m_Name);
        CloseDevice();
        return;
    }
    // Streaming wins when the driver offers both. The method chosen here also decides how
    // CaptureFrame, StopCapturing and UninitDevice behave, so it must not change while the device
    // is open.
    if ((capability.capabilities & V4L2_CAP_STREAMING) != 0) {
        m_IOMethod = IO_METHOD_MMAP;
        if (!quiet) {
            Log::instance().addInternal(Logging::INFO, "Camera USB '%s': Supports streaming, using method Memory Map",
                                        m_Name);
        }
    } else if ((capability.capabilities & V4L2_CAP_READWRITE) != 0) {
        m_IOMethod = IO_METHOD_READ;
        if (!quiet) {
            Log::instance().addInternal(Logging::INFO, "Camera USB '%s': Supports readwrite, using method read",
                                        m_Name);
        }
    } else {
        if (!quiet) {
            Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not find supported access method",
                                        m_Name);
        }
        CloseDevice();
        return;
    }

    v4l2_cropcap cropCapability{};
    cropCapability.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Sets the crop area back to the driver's default rectangle, as an earlier user of the device
    // may have left another one. A device that does not answer the query is used as it is.
    if (xioctl(*m_Device, fd, VIDIOC_CROPCAP, &cropCapability) == 0) {
        v4l2_crop crop{};
        crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        crop.c = cropCapability.defrect;
        // Devices without cropping refuse; that is fine.
        xioctl(*m_Device, fd, VIDIOC_S_CROP, &crop);
    }

    v4l2_format format{};
    if (!NegotiateVideoFormats(format, quiet)) {
        CloseDevice();
        return;
    }

    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(*m_Device, fd, VIDIOC_G_PARM, &parameters) == -1) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not get streaming parameters: %s", m_Name,
                                    ErrorText(errno));
        CloseDevice();
        return;
    }
    // Only a driver that reports this capability is asked for m_FrameInterval. Others keep their
    // own rate, and ProcessImage thins out the frames in either case.
    if ((parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0) {
        v4l2_streamparm wanted{};
        wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        wanted.parm.capture.timeperframe = m_FrameInterval;
        if (xioctl(*m_Device, fd, VIDIOC_S_PARM, &wanted) == -1) {
            Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not set streaming parameters: %s",
                                        m_Name, ErrorText(errno));
            CloseDevice();
            return;
        }
        // Read again because the driver may have picked another interval than the one asked for.
        // The result serves the log message below.
        parameters = v4l2_streamparm{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(*m_Device, fd, VIDIOC_G_PARM, &parameters) == -1) {
            Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not get streaming parameters: %s",
                                        m_Name, ErrorText(errno));
            CloseDevice();
            return;
        }
    }
    if (!quiet) {
        v4l2_fract const& device = parameters.parm.capture.timeperframe;
        float const deviceSeconds = device.denominator == 0
            ? 0.0f
            : static_cast<float>(device.numerator) / static_cast<float>(device.denominator);
        Log::instance().addInternal(
            Logging::INFO, "Camera USB '%s': Camera m_frame interval: %.2fs, limited by Corvane to %.2fs", m_Name,
            static_cast<double>(deviceSeconds), static_cast<double>(FrameIntervalMs().count()) / 1000.0);
    }

    v4l2_pix_format& pix = format.fmt.pix;
    // Raises sizes that the driver reports too low. For 800 x 600 at two bytes per pixel that
    // means at least 1600 bytes per line and 960000 per image; larger values stay. Only the read
    // method uses the result, as its buffer size.
    if (pix.bytesperline < pix.width * 2) {
        pix.bytesperline = pix.width * 2;
    }
    if (pix.sizeimage < pix.bytesperline * pix.height) {
        pix.sizeimage = pix.bytesperline * pix.height;
    }

    try {
        if (m_IOMethod == IO_METHOD_MMAP) {
            InitMmap();
        } else {
            InitRead(pix.sizeimage);
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': %s", m_Name, std::string(e.what()));
        // Buffers mapped before the failure are unmapped before the close.
        UninitDevice();
        CloseDevice();
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Camera USB '%s': Successfully initialized", m_Name);
}

// Leaves the accepted format in result and its kind in m_PixelFormat. YUYV is asked for first, and
// RGB3 only when NegotiateVideoFormat returns false. A failed device call throws instead and ends
// the negotiation without the second try.
bool CameraUSB::NegotiateVideoFormats(v4l2_format& result, bool quiet)
{
    // Quiet, because this is the format found on the device and not yet a negotiated one; it gets
    // its own message below.
    if (!QueryVideoFormat(result, true)) {
        return false;
    }
    if (!quiet) {
        Log::instance().addInternal(Logging::INFO, "Camera USB '%s' Default format: %s", m_Name,
                                    VideoFormatToString(result));
    }
    v4l2_format request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.fmt.pix.width = m_Width;
    request.fmt.pix.height = m_Height;
    request.fmt.pix.pixelformat = FOURCC_YUYV;
    request.fmt.pix.field = V4L2_FIELD_NONE;
    try {
        if (!NegotiateVideoFormat(request, result, quiet)) {
            // The device wrote its own values back: only the pixel format changes.
            request.fmt.pix.pixelformat = FOURCC_RGB3;
            if (!NegotiateVideoFormat(request, result, quiet)) {
                Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not get supported video format",
                                            m_Name);
                return false;
            }
        }
    } catch (std::exception const&) {
        return false;
    }
    m_PixelFormat = TranslatePixelFormat(result.fmt.pix.pixelformat);
    // Stops here, before any capture, since ProcessImage could build no image from such a format.
    if (m_PixelFormat == PIXEL_FORMAT_OTHER) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Unknown pixel format: %s", m_Name,
                                    FourCCToString(result.fmt.pix.pixelformat));
        return false;
    }
    return true;
}

// Sets the format, then reads back what is in force. The result false means the two differ or the
// field order is not usable; an exception means that a device call failed, which has been logged
// by then.
bool CameraUSB::NegotiateVideoFormat(v4l2_format& request, v4l2_format& result, bool quiet)
{
    if (!RequestVideoFormat(request, quiet) || !QueryVideoFormat(result, quiet)) {
        throw std::runtime_error("video format request failed");
    }
    v4l2_pix_format const& asked = request.fmt.pix;
    v4l2_pix_format const& got = result.fmt.pix;
    return got.pixelformat == asked.pixelformat && got.width == asked.width && got.height == asked.height &&
        (got.field == V4L2_FIELD_NONE || got.field == V4L2_FIELD_INTERLACED);
}

bool CameraUSB::RequestVideoFormat(v4l2_format& format, bool quiet)
{
    if (!quiet) {
        Log::instance().addInternal(Logging::INFO, "Camera USB '%s' Requesting format: %s", m_Name,
                                    VideoFormatToString(format));
    }
    // The driver may write its own values into the structure, so the caller's request can come
    // back changed.
    if (xioctl(*m_Device, m_Fd.load(), VIDIOC_S_FMT, &format) == -1) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not set video format: %s", m_Name,
                                    ErrorText(errno));
        return false;
    }
    return true;
}

bool CameraUSB::QueryVideoFormat(v4l2_format& format, bool quiet)
{
    // Clears whatever the caller had in the structure, so the type has to be set again before the
    // call.
    format = v4l2_format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(*m_Device, m_Fd.load(), VIDIOC_G_FMT, &format) == -1) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not get video format: %s", m_Name,
                                    ErrorText(errno));
        return false;
    }
    if (!quiet) {
        Log::instance().addInternal(Logging::INFO, "Camera USB '%s' Negotiated format: %s", m_Name,
                                    VideoFormatToString(format));
    }
    return true;
}

// Maps the driver's buffers into this process. Failures are thrown to InitDevice, which unmaps
// what was mapped so far and closes the device.
void CameraUSB::InitMmap()
{
    int const fd = m_Fd.load();
    v4l2_requestbuffers request{};
    request.count = REQUESTED_BUFFERS;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(*m_Device, fd, VIDIOC_REQBUFS, &request) == -1) {
        throw std::runtime_error(errno == EINVAL ? "Does not support memory mapping I/O"
                                                 : "Could not request memory mapping buffers");
    }
    // The driver may grant another number than REQUESTED_BUFFERS and writes it back to count. With
    // a single buffer it would have none to fill while that frame is being processed.
    if (request.count < 2) {
        throw std::runtime_error("Insufficient buffer memory");
    }
    m_Buffers.assign(request.count, Buffer{});
    m_BufferCount = 0;
    for (unsigned index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (xioctl(*m_Device, fd, VIDIOC_QUERYBUF, &buffer) == -1) {
            throw std::runtime_error("Could not query buffer");
        }
        void* start = m_Device->Map(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == VideoDevice::MapFailed) {
            throw std::runtime_error("mmap failed");
        }
        m_Buffers[index] = Buffer{start, buffer.length};
        // Counts only buffers that are really mapped, though m_Buffers already has its full size.
        // If the third of four mappings fails, the count is 2 and UninitDevice unmaps just indices
        // 0 and 1.
        ++m_BufferCount;
    }
}

void CameraUSB::InitRead(unsigned size)
{
    try {
        m_ReadBuffer.assign(size, 0);
    } catch (std::exception const& e) {
        // Thrown again with its context, so that InitDevice logs what the memory was needed for.
        throw std::runtime_error(std::string("Could not allocate read buffer: ") + e.what());
    }
}

void CameraUSB::UninitDevice()
{
    if (m_Fd.load() == -1) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Camera USB '%s': Uninitializing", m_Name);
    // The read method has no mappings, only its own buffer. This relies on m_IOMethod still being
    // the one the device was set up with.
    if (m_IOMethod == IO_METHOD_READ) {
        m_ReadBuffer.clear();
        return;
    }
    for (unsigned i = 0; i < m_BufferCount; ++i) {
        // A failed unmap is only logged, so the remaining buffers still get their turn.
        if (m_Device->Unmap(m_Buffers[i].start, m_Buffers[i].length) == -1) {
            Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': munmap failed: %s", m_Name, ErrorText(errno));
        }
    }
    m_Buffers.clear();
    m_BufferCount = 0;
}

void CameraUSB::StartCapturing()
{
    int const fd = m_Fd.load();
    if (fd == -1) {
        return;
    }
    Log::instance().addInternal(Logging::INFO, "Camera USB '%s': Starting Capture", m_Name);
    if (m_IOMethod != IO_METHOD_MMAP) {
        return;
    }
    // All buffers are queued before the stream starts, so the driver has somewhere to put the
    // first frames. An error here is thrown to ThreadMainLoop, which disconnects.
    for (unsigned i = 0; i < m_BufferCount; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(*m_Device, fd, VIDIOC_QBUF, &buffer) == -1) {
            throw std::runtime_error("Could not set VIDIOC_QBUF: " + ErrorText(errno));
        }
    }
    m_BufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(*m_Device, fd, VIDIOC_STREAMON, &m_BufferType) == -1) {
        throw std::runtime_error("Could not set VIDIOC_STREAMON: " + ErrorText(errno));
    }
}

void CameraUSB::StopCapturing()
{
    Log::instance().addInternal(Logging::INFO, "Camera USB '%s': Stopping Capture", m_Name);
    int const fd = m_Fd.load();
    if (fd == -1 || m_IOMethod != IO_METHOD_MMAP) {
        return;
    }
    m_BufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Takes all buffers off the driver's queues, which is why it comes before the unmapping. An
    // error is logged and not thrown, so Disconnect still unmaps and closes.
    if (xioctl(*m_Device, fd, VIDIOC_STREAMOFF, &m_BufferType) == -1) {
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not set VIDIOC_STREAMOFF: %s", m_Name,
                                    ErrorText(errno));
    }
}

void CameraUSB::CaptureFrame()
{
    int const fd = m_Fd.load();
    if (m_IOMethod == IO_METHOD_READ) {
        ssize_t const bytes = m_Device->Read(fd, m_ReadBuffer.data(), m_ReadBuffer.size());
        if (bytes == -1) {
            // No frame is ready yet, which is normal for a non-blocking poll; the loop tries again
            // after POLL_PAUSE. Other errors are thrown and lead to a reconnect.
            if (errno == EAGAIN) {
                return;
            }
            throw std::runtime_error("Could not read m_frame: " + ErrorText(errno));
        }
        ProcessImage(m_ReadBuffer.data(), static_cast<unsigned>(bytes));
        return;
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (xioctl(*m_Device, fd, VIDIOC_DQBUF, &buffer) == -1) {
        if (errno == EAGAIN) {
            return;
        }
        throw std::runtime_error("Could not set VIDIOC_DQBUF: " + ErrorText(errno));
    }
    // The index comes from the driver and is used to access m_Buffers, so it is checked against
    // the mapped count first.
    if (buffer.index >= m_BufferCount) {
        throw std::runtime_error("buffer index is larger than number of buffers");
    }
    // A frame cannot claim more than its buffer holds.
    unsigned const used = buffer.bytesused <= m_Buffers[buffer.index].length
        ? buffer.bytesused
        : static_cast<unsigned>(m_Buffers[buffer.index].length);
    ProcessImage(static_cast<unsigned char const*>(m_Buffers[buffer.index].start), used);
    // Gives the buffer back only after ProcessImage is done with it, because the driver may
    // overwrite it from here on. Frames that ProcessImage drops pass here too; otherwise the
    // driver would soon run out of buffers. If ProcessImage throws, the buffer is not requeued,
    // but the loop then disconnects anyway.
    if (xioctl(*m_Device, fd, VIDIOC_QBUF, &buffer) == -1) {
        throw std::runtime_error("Could not set VIDIOC_QBUF: " + ErrorText(errno));
    }
}

void CameraUSB::ProcessImage(unsigned char const* data, unsigned size)
{
    auto const now = m_Clock();
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_LastFrameTime);
    // Limits the image rate whatever the camera delivers: at 1000 ms a frame 1000 ms after the
    // last is still dropped, and one at 1001 ms is kept. A dropped frame leaves m_LastFrameTime
    // alone, so the wait does not start over.
    if (elapsed <= FrameIntervalMs()) {
        return;
    }
    m_LastFrameTime = now;
    std::shared_ptr<Imaging::Image const> image;
    switch (m_PixelFormat) {
    case PIXEL_FORMAT_YUYV:
        image = std::make_shared<Imaging::ImageYUV>(data, size, m_Width, m_Height);
        break;
    case PIXEL_FORMAT_RGB24:
        image = std::make_shared<Imaging::ImageRGB24>(data, size, m_Width, m_Height);
        break;
    case PIXEL_FORMAT_OTHER:
        Log::instance().addInternal(Logging::ERROR, "Camera USB '%s': Could not process image, unknown pixel format",
                                    m_Name);
        return;
    }
    SetImage(image);
}

} // namespace Corvane::Camera
