#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraManager.h"
#include "camera/ScriptedCamera.h"
#include "camera/TestImageEncoder.h"
#include "imaging/ImageRGB24.h"
#include "support/ThreadActivity.h"

// The manager's thread and the cameras' encoders against the threads that
// read from them. Every wait is on a condition with a deadline.

using namespace Corvane;
using namespace Corvane::Test;
using Camera::CameraManager;

namespace {

using namespace std::chrono_literals;

// Counts saves and publications and lets a test wait for a number of them.
class ManagerCalls {
public:
    bool Save()
    {
        std::lock_guard lock(m_Mutex);
        ++m_Saves;
        m_Changed.notify_all();
        return true;
    }
    void Publish(std::vector<std::shared_ptr<Camera::CameraInterface>> const& cameras)
    {
        std::lock_guard lock(m_Mutex);
        m_Published.push_back(cameras);
        m_Changed.notify_all();
    }
    // The publication is the last step of a batch.
    bool WaitForPublications(std::size_t count)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, 10s, [&] { return m_Published.size() >= count; });
    }
    int Saves()
    {
        std::lock_guard lock(m_Mutex);
        return m_Saves;
    }
    std::vector<std::vector<std::shared_ptr<Camera::CameraInterface>>> Published()
    {
        std::lock_guard lock(m_Mutex);
        return m_Published;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Saves = 0;
    std::vector<std::vector<std::shared_ptr<Camera::CameraInterface>>> m_Published;
};

template <typename Condition> bool WaitUntil(Condition condition)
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

TEST(CameraManagerConcurrencyTest, ThreadAppliesTheProjectAsOneBatchAndStopsTheCameras)
{
    ManagerCalls calls;
    CameraManager manager;
    manager.SetSaveRequest([&] { return calls.Save(); });
    manager.SetConfigPublisher(
        [&](std::vector<std::shared_ptr<Camera::CameraInterface>> const& cameras) { calls.Publish(cameras); });
    tinyxml2::XMLDocument document;
    document.Parse(R"(<Cameras><HwCamera Type="Sim" Name="a"/><HwCamera Type="Sim" Name="B"/>)"
                   R"(<HwCamera Type="USB" Name="c" Active="False"/></Cameras>)");
    manager.Read(*document.RootElement());
    manager.Start();
    ASSERT_TRUE(calls.WaitForPublications(1));
    EXPECT_EQ(manager.GetNames(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(calls.Saves(), 1);
    EXPECT_EQ(calls.Published()[0].size(), 3u);

    // With nothing queued the thread sleeps: through a quiet spell of
    // several update periods it does not wake once.
    auto const quietSpell = [] {
        std::optional<long> const before = Corvane::Test::ThreadSwitches("cameras");
        std::this_thread::sleep_for(3 * CameraManager::UPDATE_PERIOD);
        return before && Corvane::Test::ThreadSwitches("cameras") == before;
    };
    EXPECT_TRUE(WaitUntil(quietSpell));

    // A change while it runs is applied by the thread, the caller never waits.
    auto const camera = std::make_shared<ScriptedCamera>("D");
    manager.Add(camera);
    ASSERT_TRUE(calls.WaitForPublications(2));
    EXPECT_EQ(camera->starts.load(), 1);
    EXPECT_EQ(manager.Get("d"), camera);

    manager.Stop();
    EXPECT_EQ(camera->stops.load(), 1);
    EXPECT_EQ(calls.Saves(), 2);
    // Stopped twice, or destroyed after a stop: nothing more happens.
    manager.Stop();
    EXPECT_EQ(camera->stops.load(), 1);
}

std::string Encoded(Camera::CameraInterface const& camera)
{
    std::stringstream text;
    camera.GetEncodedImage(text);
    return text.str();
}

TEST(CameraManagerConcurrencyTest, EncodedTextIsNeverTornUnderAFastEncoder)
{
    // Two pictures whose texts differ; the reader must only ever see one of
    // them whole (or nothing before the first encoding).
    std::vector<unsigned char> const dark(16 * 16 * 3, 10);
    std::vector<unsigned char> const light(16 * 16 * 3, 240);
    auto const first = std::make_shared<Imaging::ImageRGB24>(dark.data(), static_cast<unsigned>(dark.size()), 16, 16);
    auto const second =
        std::make_shared<Imaging::ImageRGB24>(light.data(), static_cast<unsigned>(light.size()), 16, 16);
    std::set<std::string> valid{""};
    for (auto const& image : {first, second}) {
        ScriptedCamera probe("probe");
        probe.SetImageEncoder(&JpegBytesEncoder);
        probe.SetImage(image);
        probe.EncodeImage();
        valid.insert(Encoded(probe));
    }
    ASSERT_EQ(valid.size(), 3u);

    ScriptedCamera camera("cam");
    camera.SetImageEncoder(&JpegBytesEncoder);
    std::atomic<bool> done{false};
    std::thread encoder([&] {
        for (int i = 0; i < 300; ++i) {
            camera.SetImage(i % 2 == 0 ? first : second);
            camera.EncodeImage();
        }
        done.store(true);
    });
    int reads = 0;
    int torn = 0;
    while (!done.load() || reads < 100) {
        if (valid.count(Encoded(camera)) == 0) {
            ++torn;
        }
        ++reads;
    }
    encoder.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST(CameraManagerConcurrencyTest, EncodingThreadEncodesTheNewestImageAndMarksItReady)
{
    std::vector<unsigned char> const rgb(8 * 8 * 3, 99);
    auto const image = std::make_shared<Imaging::ImageRGB24>(rgb.data(), static_cast<unsigned>(rgb.size()), 8, 8);
    ScriptedCamera probe("probe");
    probe.SetImageEncoder(&JpegBytesEncoder);
    probe.SetImage(image);
    probe.EncodeImage();
    std::string const expected = Encoded(probe);

    ScriptedCamera camera("cam");
    camera.SetImageEncoder(&JpegBytesEncoder);
    camera.StartEncoding();
    camera.SetImage(image);
    ASSERT_TRUE(WaitUntil([&] { return camera.m_CRIImageReady.load(); }));
    EXPECT_EQ(Encoded(camera), expected);
    camera.StopEncoding();
}

// The controller hands the encoder in once the CRI server starts, while the
// manager's thread may be registering the project's cameras: none of them
// is left without it.
TEST(CameraManagerConcurrencyTest, EncoderHandedInWhileCamerasAreAddedReachesEveryOne)
{
    constexpr int CAMERAS = 100;
    std::vector<unsigned char> const rgb(2 * 2 * 3, 7);
    auto const image = std::make_shared<Imaging::ImageRGB24>(rgb.data(), static_cast<unsigned>(rgb.size()), 2, 2);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CameraManager manager;
        std::vector<std::shared_ptr<ScriptedCamera>> cameras;
        for (int i = 0; i < CAMERAS; ++i) {
            cameras.push_back(std::make_shared<ScriptedCamera>("cam" + std::to_string(i)));
            manager.Add(cameras.back());
        }
        manager.Start();
        manager.SetImageEncoder(&JpegBytesEncoder);
        ASSERT_TRUE(WaitUntil([&] { return manager.GetNames().size() == CAMERAS; }));
        int missing = 0;
        for (auto const& camera : cameras) {
            camera->SetImage(image);
            camera->CheckEncodeImage();
            missing += camera->m_CRIImageReady.load() ? 0 : 1;
        }
        EXPECT_EQ(missing, 0);
        manager.Stop();
    }
}

} // namespace
