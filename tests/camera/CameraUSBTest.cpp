/*
 * Exercises the USB camera against a simulated video device: reading its settings, negotiating
 * with the driver, capturing and cleaning up. Most tests connect and capture step by step on the
 * test's own thread; those of the threaded fixture run the real capture loop. In both cases the
 * device object is shared between camera and test, so open state, mapped buffers and handed-out
 * frames can be checked after the camera has let go. Time comes from a fake clock, which the
 * step-by-step tests advance themselves and which the threaded ones move from the capture thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraUSB.h"
#include "camera/FakeClock.h"
#include "camera/SimulatedVideoDevice.h"
#include "camera/TestImageEncoder.h"
#include "imaging/ImageYUV.h"
#include "support/LogCapture.h"

using namespace Corvane;
using namespace Corvane::Test;
using Camera::CameraUSB;
using testing::Contains;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// Supplies the simulated device, the clock and an error log for a camera driven by hand. The log
// is a member, so it records from before the camera is made, including errors raised while
// connecting.
class CameraUSBTest : public testing::Test {
protected:
    std::unique_ptr<CameraUSB> Make(SimulatedVideoDevice::Settings settings = {}, int number = 0)
    {
        m_Device = std::make_shared<SimulatedVideoDevice>(std::move(settings));
        // The sleep function is left empty because tests using this helper do not call Start; they
        // call the connection and capture steps directly.
        auto camera =
            std::make_unique<CameraUSB>("cam1", number, CameraUSB::Services{m_Device, m_Clock.Function(), {}});
        // A camera is inactive until told otherwise and would then report STATUS_INACTIVE instead
        // of its connection state.
        camera->SetActive(true);
        return camera;
    }
    // Connects as the capture thread's first attempt does.
    void Connect(CameraUSB& camera)
    {
        // Both steps run even when the first one fails, so StartCapturing has to cope with a
        // camera that did not get connected. The failure tests depend on this.
        camera.Connect(false);
        camera.StartCapturing();
    }

    FakeClock m_Clock;
    std::shared_ptr<SimulatedVideoDevice> m_Device;
    LogCapture m_Errors{Logging::ERROR};
};

namespace {

// Active is matched leniently: "xTRUEx" counts as true, so the word may be in capitals and have
// other characters around it. It is written back in the normal form "True".
TEST_F(CameraUSBTest, ProjectEntryAndSettings)
{
    tinyxml2::XMLDocument document;
    document.Parse(
        R"(<HwCamera Type="USB" Name="cam1" Active="xTRUEx" ImageEnabled="no" Description="door" DeviceNum="3"/>)");
    CameraUSB camera("x", 0);
    EXPECT_EQ(camera.GetStatus(), Camera::CameraInterface::STATUS_INACTIVE);
    ASSERT_EQ(camera.Read(*document.RootElement()), 0);
    EXPECT_EQ(camera.GetName(), "cam1");
    EXPECT_TRUE(camera.IsActive());
    EXPECT_FALSE(camera.IsImageEnabled());
    EXPECT_EQ(camera.GetDeviceFile(), "/dev/video3");
    // Being active changes the status from inactive to not connected; no device has been opened
    // yet.
    EXPECT_EQ(camera.GetStatus(), Camera::CameraInterface::STATUS_NOTCONNECTED);
    Camera::CameraSettings const settings = camera.GetSettings();
    EXPECT_TRUE(settings.active);
    EXPECT_FALSE(settings.imageEnabled);
    EXPECT_EQ(settings.device, 3);

    tinyxml2::XMLPrinter printer(nullptr, true);
    tinyxml2::XMLDocument out;
    camera.Write(out)->Accept(&printer);
    EXPECT_STREQ(
        printer.CStr(),
        R"(<HwCamera Type="USB" Name="cam1" Active="True" ImageEnabled="False" Description="door" DeviceNum="3"/>)");

    // No result, ever: the outputs stay as they were.
    DataTypes::Vector3 position{1, 2, 3};
    DataTypes::Vector3 orientation{4, 5, 6};
    int model = 9;
    EXPECT_FALSE(camera.GetTargetPos(position, orientation, model));
    EXPECT_EQ(model, 9);
    EXPECT_EQ(position.y, 2.0f);

    camera.SetDeviceNumber(-1);
    // A negative number gives an empty file name, which Connect rejects as invalid in the next
    // test.
    EXPECT_EQ(camera.GetDeviceFile(), "");
    // Missing "Active": inactive, Start does nothing.
    document.Parse(R"(<HwCamera Type="USB" Name="cam2"/>)");
    CameraUSB idle("cam2", 0);
    idle.Read(*document.RootElement());
    idle.Start();
    EXPECT_EQ(idle.GetStatus(), Camera::CameraInterface::STATUS_INACTIVE);
    // Stopping a camera whose Start did nothing must be harmless.
    idle.Stop();
}

TEST_F(CameraUSBTest, MissingDeviceOnTheRealSystemAndAnInvalidNumber)
{
    // Built without services, so this camera goes to the real file system. The number is high
    // enough that no such device file is expected on the machine running the test.
    CameraUSB camera("cam1", 987);
    camera.SetActive(true);
    camera.Connect(false);
    EXPECT_EQ(camera.GetStatus(), Camera::CameraInterface::STATUS_NOTCONNECTED);
    EXPECT_THAT(m_Errors.Lines(),
                Contains("Camera USB 'cam1': Could not identify device file: No such file or directory"));

    // The negative number is refused for its empty file name, with a message different from that
    // for a file that is not there.
    camera.SetDeviceNumber(-5);
    camera.Connect(false);
    EXPECT_THAT(m_Errors.Lines(), Contains("Camera USB 'cam1': Invalid device file name"));
}

// With default settings the device offers streaming and YUYV, so the camera takes its first
// choices: memory-mapped buffers and the YUYV format. The log lines are compared as text, so their
// spelling and number formats are part of what is checked.
TEST_F(CameraUSBTest, StreamingNegotiatesYuyvAndThrottlesToOneImagePerSecond)
{
    LogCapture info(Logging::INFO);
    auto camera = Make();
    Connect(*camera);
    EXPECT_EQ(camera->GetStatus(), Camera::CameraInterface::STATUS_CONNECTED);
    EXPECT_EQ(camera->GetIOMethod(), CameraUSB::IO_METHOD_MMAP);
    EXPECT_EQ(camera->GetPixelFormat(), CameraUSB::PIXEL_FORMAT_YUYV);
    EXPECT_EQ(camera->GetBufferCount(), 4u);
    EXPECT_EQ(m_Device->MappedCount(), 4);
    EXPECT_TRUE(m_Device->IsStreaming());
    // One frame per second is requested from the driver. The simulated device still delivers
    // faster below, so the camera has to throttle on its own as well.
    EXPECT_EQ(m_Device->RequestedTimePerFrameDenominator(), 1u);
    std::vector<std::string> const lines = info.Lines();
    EXPECT_THAT(lines, Contains("Camera USB 'cam1' connecting to '/dev/video0'"));
    EXPECT_THAT(lines,
                Contains("Camera USB 'cam1': Driver: \"simcam\" Card: \"Simulated Camera\" Bus: \"sim:0\" "
                         "Version: \"6.1.3\" Capabilities: \"04000001\""));
    EXPECT_THAT(lines, Contains("Camera USB 'cam1': Supports streaming, using method Memory Map"));
    EXPECT_THAT(lines,
                Contains("Camera USB 'cam1' Requesting format: size= 800x600, pixel format= YUYV, field "
                         "order= 1, bytes per line= 0"));
    EXPECT_THAT(lines, Contains("Camera USB 'cam1': Camera m_frame interval: 1.00s, limited by Corvane to 1.00s"));
    EXPECT_THAT(lines, Contains("Camera USB 'cam1': Successfully initialized"));
    EXPECT_TRUE(m_Errors.Lines().empty());

    // Frames every 33 ms for three seconds: the first image no sooner than
    // one second after the connection, then one per second.
    std::vector<std::shared_ptr<Imaging::Image const>> images;
    // 91 frames of 33 ms span 3003 ms. The first image comes with the 31st frame (1023 ms) and the
    // second with the 62nd (2046 ms); a third would need more than 3046 ms, hence two images.
    for (int frame = 0; frame < 91; ++frame) {
        m_Clock.Advance(33ms);
        camera->CaptureFrame();
        auto const image = camera->GetImage();
        // A skipped frame leaves the previous image in place, so a new one is recognised by its
        // pointer.
        if (image && (images.empty() || images.back() != image)) {
            images.push_back(image);
            // The size already includes the image just added: the first must come after 1000 ms
            // and the second after 2000 ms.
            EXPECT_GT(frame * 33 + 33, 1000 * static_cast<int>(images.size())) << frame;
        }
    }
    // Every frame is fetched from the device, including the ones that do not become images;
    // throttling discards frames instead of leaving them queued.
    EXPECT_EQ(m_Device->FramesHandedOut(), 91);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->GetWidth(), 800u);
    EXPECT_NE(dynamic_cast<Imaging::ImageYUV const*>(images[0].get()), nullptr);

    // Disconnecting drops the last image, unmaps the buffers and closes the device, so readers do
    // not keep getting an outdated picture.
    camera->Disconnect();
    EXPECT_EQ(camera->GetImage(), nullptr);
    EXPECT_FALSE(m_Device->IsOpen());
    EXPECT_EQ(m_Device->MappedCount(), 0);
    EXPECT_EQ(camera->GetStatus(), Camera::CameraInterface::STATUS_NOTCONNECTED);
}

// This device offers neither streaming nor YUYV, which forces the second choice in both
// negotiations.
TEST_F(CameraUSBTest, FallsBackToRgbAndUsesReadWithoutStreaming)
{
    auto camera = Make({.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, .formats = {V4L2_PIX_FMT_RGB24}});
    Connect(*camera);
    EXPECT_EQ(camera->GetIOMethod(), CameraUSB::IO_METHOD_READ);
    EXPECT_EQ(camera->GetPixelFormat(), CameraUSB::PIXEL_FORMAT_RGB24);
    // Just beyond the one-second throttle that starts with the connection; at 1000 ms or less the
    // frame would not become an image.
    m_Clock.Advance(1001ms);
    camera->CaptureFrame();
    auto const image = camera->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetHeight(), 600u);
    m_Device->SetFramesReady(false);
    // Two seconds put the throttle out of the way, so the unchanged image is due to the device
    // having no frame. That is a normal state: the old image stays and nothing is logged.
    m_Clock.Advance(2s);
    camera->CaptureFrame(); // EAGAIN: nothing yet
    EXPECT_EQ(camera->GetImage(), image);
    EXPECT_TRUE(m_Errors.Lines().empty());
}

// One device setup that makes initialisation fail, and the error line it must log. The name
// becomes part of the test's name, so it must be unique and consist of letters and digits.
struct InitFailure {
    char const* name;
    SimulatedVideoDevice::Settings settings;
    char const* error;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(InitFailure const& c, std::ostream* out) { *out << c.name; }

class CameraUSBInitTest : public CameraUSBTest, public testing::WithParamInterface<InitFailure> {};

// Wherever initialisation stops, what was done up to that point must be undone: buffers unmapped,
// device closed, and the status back at not connected so that another attempt is possible.
TEST_P(CameraUSBInitTest, FailedInitialisationLogsAndLeavesNothingOpenOrMapped)
{
    auto camera = Make(GetParam().settings);
    Connect(*camera);
    EXPECT_THAT(m_Errors.Lines(), Contains(std::string(GetParam().error)));
    EXPECT_FALSE(m_Device->IsOpen());
    EXPECT_EQ(m_Device->MappedCount(), 0);
    EXPECT_EQ(camera->GetStatus(), Camera::CameraInterface::STATUS_NOTCONNECTED);
}

// Each entry leaves the settings it does not name at their working defaults, so the failure hits
// one particular step. failRequests pairs an ioctl request with the errno it returns, whose system
// text ends most of the messages. A single granted buffer already counts as too few, and failMapAt
// counts from zero.
INSTANTIATE_TEST_SUITE_P(
    Devices, CameraUSBInitTest,
    testing::Values(
        InitFailure{"NoFile",
                    {.pathKind = Camera::VideoDevice::PathKind::Missing, .statErrno = EACCES},
                    "Camera USB 'cam1': Could not identify device file: Permission denied"},
        InitFailure{
            "NoDevice", {.pathKind = Camera::VideoDevice::PathKind::Other}, "Camera USB 'cam1': File is no device"},
        InitFailure{"OpenRefused",
                    {.openErrno = EBUSY},
                    "Camera USB 'cam1': Could not open device file: Device or resource busy"},
        InitFailure{"QueryCap",
                    {.failRequests = {{VIDIOC_QUERYCAP, EIO}}},
                    "Camera USB 'cam1': Could not query capabilities: Input/output error"},
        InitFailure{"NoCapture", {.capabilities = V4L2_CAP_STREAMING}, "Camera USB 'cam1': Is no video capture device"},
        InitFailure{"NoAccessMethod",
                    {.capabilities = V4L2_CAP_VIDEO_CAPTURE},
                    "Camera USB 'cam1': Could not find supported access method"},
        InitFailure{"OnlyMjpg", {.formats = {V4L2_PIX_FMT_MJPEG}}, "Camera USB 'cam1': Unknown pixel format: MJPG"},
        InitFailure{"SetFormat",
                    {.failRequests = {{VIDIOC_S_FMT, EINVAL}}},
                    "Camera USB 'cam1': Could not set video format: Invalid argument"},
        InitFailure{"GetParm",
                    {.failRequests = {{VIDIOC_G_PARM, EIO}}},
                    "Camera USB 'cam1': Could not get streaming parameters: Input/output error"},
        InitFailure{"SetParm",
                    {.failRequests = {{VIDIOC_S_PARM, EIO}}},
                    "Camera USB 'cam1': Could not set streaming parameters: Input/output error"},
        InitFailure{"NoMmap",
                    {.failRequests = {{VIDIOC_REQBUFS, EINVAL}}},
                    "Camera USB 'cam1': Does not support memory mapping I/O"},
        InitFailure{"OneBuffer", {.grantedBuffers = 1}, "Camera USB 'cam1': Insufficient buffer memory"},
        // Two buffers are mapped before the third fails: both are unmapped
        // before the device is closed.
        InitFailure{"ThirdMapFails", {.failMapAt = 2}, "Camera USB 'cam1': mmap failed"},
        InitFailure{
            "QueryBuffer", {.failRequests = {{VIDIOC_QUERYBUF, EINVAL}}}, "Camera USB 'cam1': Could not query buffer"}),
    [](testing::TestParamInfo<InitFailure> const& info) { return std::string(info.param.name); });

// Connect succeeds and maps the buffers; the failure comes when streaming is switched on.
// StartCapturing then throws and leaves the cleanup to its caller, which is why Disconnect is
// called explicitly below.
TEST_F(CameraUSBTest, CaptureErrorsThrowForTheCaptureThread)
{
    auto camera = Make({.failRequests = {{VIDIOC_STREAMON, EIO}}});
    camera->Connect(false);
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW checks the type but not the text, so the inner handler compares the
                // message and rethrows for the outer check.
                camera->StartCapturing();
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "Could not set VIDIOC_STREAMON: Input/output error");
                throw;
            }
        },
        std::runtime_error);
    camera->Disconnect();
    EXPECT_EQ(m_Device->MappedCount(), 0);
    EXPECT_FALSE(m_Device->IsOpen());
}

// The capture thread against the simulated device, on a fake clock that
// only the thread's own pauses and the device's frames move. Once the device
// has been opened m_FreezeAtOpens times the clock stands still, so the
// thread can make no further attempt however long the test takes to stop it.
class CameraUSBThreadTest : public CameraUSBTest {
protected:
    std::unique_ptr<CameraUSB> MakeThreaded(SimulatedVideoDevice::Settings settings)
    {
        m_Device = std::make_shared<SimulatedVideoDevice>(std::move(settings));
        // Each frame handed out stands for 100 ms, so the throttle's second passes after about ten
        // frames without any real waiting.
        m_Device->OnFrame([this] { Advance(100ms); });
        // Replaces the thread's pauses: the clock jumps by the full duration and the call returns
        // at once. The yield gives the test's thread a chance to run, since the loop no longer
        // really sleeps.
        auto sleep = [this](std::chrono::milliseconds duration) {
            Advance(duration);
            std::this_thread::yield();
        };
        auto camera = std::make_unique<CameraUSB>("cam1", 0, CameraUSB::Services{m_Device, m_Clock.Function(), sleep});
        camera->SetActive(true);
        return camera;
    }

    // Runs on the capture thread only.
    void Advance(std::chrono::milliseconds step)
    {
        // Once set, the flag is not cleared again, so the clock keeps its value until the test has
        // stopped the camera and read it.
        if (m_Frozen.load()) {
            return;
        }
        // Checked before the clock moves, so the step that follows the decisive open is dropped.
        // The clock then still shows the time at which that attempt was made.
        if (m_Device->OpenCount() >= m_FreezeAtOpens) {
            m_Frozen.store(true);
            return;
        }
        m_Clock.Advance(step);
    }

    // The deadline uses real time because the fake clock may stand still or leap by seconds at
    // once.
    template <typename Condition> bool WaitFor(Condition condition)
    {
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // High enough that a test which does not set it will hardly reach it. The capture thread reads
    // this plain int without a lock, so it has to be set before Start.
    int m_FreezeAtOpens = 1000;
    // Atomic because the capture thread sets it while the test polls it.
    std::atomic<bool> m_Frozen{false};
};

TEST_F(CameraUSBThreadTest, CapturesEncodesForCriAndClosesOnStop)
{
    auto camera = MakeThreaded({});
    // Images and encoder are set up before Start, so the thread has both from its first frame.
    camera->SetImageEnabled(true);
    camera->SetImageEncoder(&JpegBytesEncoder);
    camera->Start();
    // The flag is raised after a frame has been captured, kept and encoded, so waiting for it
    // covers the whole path.
    ASSERT_TRUE(WaitFor([&] { return camera->m_CRIImageReady.load(); }));
    std::stringstream text;
    EXPECT_GT(camera->GetEncodedImage(text), 1000);
    EXPECT_EQ(camera->GetStatus(), Camera::CameraInterface::STATUS_CONNECTED);
    camera->Stop();
    EXPECT_FALSE(m_Device->IsOpen());
    EXPECT_EQ(m_Device->MappedCount(), 0);
    // The checks after Stop need no waiting: by the time it returns the device is closed and the
    // image is gone.
    EXPECT_EQ(camera->GetImage(), nullptr);
}

TEST_F(CameraUSBThreadTest, ResizingDeviceIsDroppedAtTheFirstFrameAndRetriedEveryElevenSeconds)
{
    // The device gives 640 x 480 for the 800 x 600 asked for: accepted while
    // negotiating, refused by the first processed frame.
    auto camera = MakeThreaded({.width = 640, .height = 480});
    // The clock freezes with the third open, which gives two complete waits between attempts to
    // measure.
    m_FreezeAtOpens = 3;
    auto const start = m_Clock.Now();
    camera->Start();
    // The flag goes up at the first pause or frame after the third open, so by then all three
    // attempts have been made.
    ASSERT_TRUE(WaitFor([&] { return m_Frozen.load(); }));
    camera->Stop();
    // The third attempt 22 s after the first (11 s apart; the frames of an
    // attempt move the clock about a second, which the wait absorbs).
    auto const elapsed = m_Clock.Now() - start;
    // Two waits of 11 s make up the 22 s. The upper limit would be exceeded if the frames' time
    // were added to the waits instead of being absorbed by them.
    EXPECT_GE(elapsed, 22s);
    EXPECT_LT(elapsed, 23s);
    EXPECT_EQ(m_Device->OpenCount(), 3);
    // YUYV takes two bytes per pixel: 640 * 480 * 2 = 614400 bytes arrive where 800 * 600 * 2 =
    // 960000 are needed. The thread catches the exception, logs it and disconnects before it waits
    // to try again.
    EXPECT_THAT(m_Errors.Lines(),
                Contains("Camera USB 'cam1': Caught exception, stopping: invalid image data length (614400 < 960000)"));
    EXPECT_FALSE(m_Device->IsOpen());
    EXPECT_EQ(m_Device->MappedCount(), 0);
}

} // namespace

} // namespace
