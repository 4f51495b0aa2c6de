#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraInterface.h"
#include "camera/VideoDevice.h"

namespace Corvane::Camera {

// The camera kind "USB": a Video4Linux2 capture device "/dev/video<n>". Its
// capture thread opens the device, negotiates 800 x 600 in YUYV or RGB3,
// polls for frames without blocking (memory-mapped streaming, or read()
// where the driver has no streaming), turns at most one frame per
// FRAME_INTERVAL into the latest image and, with image output on, encodes it
// for the CRI clients. A missing or failing device is retried every
// RETRY_INTERVAL. It delivers no recognition result.
//
// Every device call goes through the VideoDevice handed in; the clock and
// the pause between polls are handed in too, so all of it runs in tests
// against a simulated device and a fake clock.
class CameraUSB : public CameraInterface {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Pauses the capture thread; the default ends early on Stop.
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    struct Services {
        std::shared_ptr<VideoDevice> device; // the system's calls when empty
        Clock clock;                         // the steady clock when empty
        Sleep sleep;                         // a wait cut short by Stop when empty
    };

    enum IOMethod : std::int32_t {
        IO_METHOD_READ = 0,
        IO_METHOD_MMAP = 1,
    };
    enum PixelFormat : std::int32_t {
        PIXEL_FORMAT_RGB24 = 0,
        PIXEL_FORMAT_YUYV = 1,
        PIXEL_FORMAT_OTHER = 2,
    };
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };

    static std::string const TYPE_ID;
    static constexpr unsigned REQUESTED_BUFFERS = 4;
    static constexpr std::chrono::seconds RETRY_INTERVAL{11};
    static constexpr std::chrono::milliseconds CLOSED_PAUSE{500};
    static constexpr std::chrono::milliseconds POLL_PAUSE{50};

    CameraUSB(std::string const& name, int deviceNumber, Services services = {});
    ~CameraUSB() override;

    void Start() override;
    void Stop() override;
    // Always false; the outputs are left as they are.
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    int Read(tinyxml2::XMLElement const& element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument& document) const override;
    CameraSettings GetSettings() const override;
    void ApplySettings(CameraSettings const& settings) override;
    int GetStatus() const override;

    // "/dev/video<n>"; a negative number means no device. Takes effect at
    // the next connection.
    void SetDeviceNumber(int deviceNumber);
    int GetDeviceNumber() const;
    std::string GetDeviceFile() const;

    // The steps of the capture thread; each runs on that thread only.
    void Connect(bool quiet);
    void Disconnect();
    void OpenDevice();
    void CloseDevice();
    void InitDevice(bool quiet);
    void InitRead(unsigned size);
    void InitMmap();
    void UninitDevice();
    void StartCapturing();
    void StopCapturing();
    void CaptureFrame();
    void ProcessImage(unsigned char const* data, unsigned size);
    bool QueryVideoFormat(v4l2_format& format, bool quiet);
    bool RequestVideoFormat(v4l2_format& format, bool quiet);
    bool NegotiateVideoFormat(v4l2_format& request, v4l2_format& result, bool quiet);
    bool NegotiateVideoFormats(v4l2_format& result, bool quiet);
    PixelFormat TranslatePixelFormat(unsigned fourcc) const;
    void ThreadMainLoop();

    IOMethod GetIOMethod() const { return m_IOMethod; }
    PixelFormat GetPixelFormat() const { return m_PixelFormat; }
    unsigned GetBufferCount() const { return m_BufferCount; }

private:
    static void ThreadMainLoopStatic(CameraUSB* camera);
    void Pause(std::chrono::milliseconds duration);
    std::chrono::milliseconds FrameIntervalMs() const;

    mutable std::mutex m_DeviceMutex; // the device number and file
    std::int32_t m_DeviceNumber = -1;
    std::string m_DeviceFile;
    IOMethod m_IOMethod = IO_METHOD_READ;
    PixelFormat m_PixelFormat = PIXEL_FORMAT_OTHER;
    std::uint32_t m_Width = 800;
    std::uint32_t m_Height = 600;
    v4l2_fract m_FrameInterval{1, 1};
    std::chrono::steady_clock::time_point m_LastFrameTime{};
    std::atomic<int> m_Fd{-1};
    std::vector<unsigned char> m_ReadBuffer;
    std::vector<Buffer> m_Buffers;
    unsigned m_BufferCount = 0;
    std::int32_t m_BufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    std::thread m_Thread;

    std::shared_ptr<VideoDevice> m_Device;
    Clock m_Clock;
    Sleep m_Sleep;
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
};

} // namespace Corvane::Camera
