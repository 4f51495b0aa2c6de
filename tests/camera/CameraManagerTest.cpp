/*
 * Checks how queued changes to the camera registry take effect, and when result and picture lines
 * fall due. Additions, removals, clears and project reads first go into a queue; a call to
 * ProcessActions applies them on the test's own thread, so the manager is not started here. The
 * fixture's callbacks count the saves and record the publications, which shows whether a batch
 * counted as a change. Due times come from a clock that moves when a test advances it, so limits
 * can be probed to the nanosecond. Pictures pass from SetImage through CheckEncodeImage, which
 * runs the encoder, to TakeImageReports, which hands each line out once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraManager.h"
#include "camera/CameraSimulated.h"
#include "camera/CameraUSB.h"
#include "camera/FakeClock.h"
#include "camera/ScriptedCamera.h"
#include "imaging/ImageRGB24.h"
#include "support/LogCapture.h"

// The manager driven batch by batch (ProcessActions is what its thread
// does every period) on a fake clock.

using namespace Corvane;
using namespace Corvane::Test;
using Camera::CameraInterface;
using Camera::CameraManager;
using Camera::CameraSettings;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using namespace std::chrono_literals;

// The pictures the manager reports, as "<name> <encoded text>".
std::vector<std::string> Images(CameraManager& manager)
{
    // Taking the reports consumes them: a second call at the same clock time returns nothing, so a
    // test must compare the result of one call.
    std::vector<std::string> texts;
    for (CameraManager::ImageReport const& report : manager.TakeImageReports()) {
        texts.push_back(report.name + " " + report.encoded);
    }
    return texts;
}

// Wires a manager to counters instead of a project. Tests that need a manager without a save
// request or without an encoder build their own local one.
class CameraManagerTest : public testing::Test {
protected:
    CameraManagerTest()
    {
        // Returning true tells the manager that the save was accepted. The counter goes up once
        // per changed batch, however many cameras the batch holds.
        m_Manager.SetSaveRequest([this] {
            ++m_Saves;
            return true;
        });
        // Cameras are flattened to "type name" in the order received, with the name in its
        // original case. A call with an empty list would still push an empty entry, so an empty
        // m_Published proves that the publisher was not called at all.
        m_Manager.SetConfigPublisher([this](std::vector<std::shared_ptr<CameraInterface>> const& cameras) {
            std::vector<std::string> published;
            for (auto const& camera : cameras) {
                published.push_back(camera->GetType() + " " + camera->GetName());
            }
            m_Published.push_back(published);
        });
        // Set before any camera exists, so cameras added later must be given the encoder when they
        // are registered.
        m_Manager.SetImageEncoder(&SizeText);
    }

    // A stand-in for the clients' encoding: "<width>x<height>" and the zero byte.
    static void SizeText(Imaging::Image const& image, std::vector<char>& text)
    {
        std::string const size = std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight());
        // The length is size() + 1 so that the terminating zero is part of the text: a 4 by 2
        // image gives "4x2" and four bytes. The manager's reports leave that last byte out.
        text.assign(size.c_str(), size.c_str() + size.size() + 1);
    }

    // Queues the camera and returns a shared handle. It is not found by Get until the next
    // ProcessActions, but the handle lets a test read its start and stop counters even after the
    // manager has dropped it.
    std::shared_ptr<ScriptedCamera> AddScripted(std::string const& name)
    {
        auto camera = std::make_shared<ScriptedCamera>(name);
        m_Manager.Add(camera);
        return camera;
    }

    // The document is destroyed on return, before the batch is applied and before entries are
    // written back, so nothing the manager queues or keeps may point into it. A failed ASSERT
    // leaves this helper but not the calling test.
    void ReadProject(char const* xml)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS);
        m_Manager.Read(*document.RootElement());
    }

    // The printer is in compact mode, without line breaks or indentation, so tests can compare the
    // whole text exactly. The element belongs to the local document, hence the copy into a string
    // before both go away.
    std::string WrittenCameras() const
    {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLPrinter printer(nullptr, true);
        m_Manager.Write(document)->Accept(&printer);
        return printer.CStr();
    }

    // Must stay above m_Manager, whose initialiser takes the clock's function. Members are built
    // in declaration order and destroyed in reverse, so the clock also outlives the manager.
    FakeClock m_Clock;
    CameraManager m_Manager{m_Clock.Function()};
    int m_Saves = 0;
    std::vector<std::vector<std::string>> m_Published;
};

namespace {

// Five entries yield three cameras. "Other" is accepted because the type and name attributes
// decide, not the tag; the entry without a type and the one with an unknown type are logged and
// set aside.
TEST_F(CameraManagerTest, ProjectWithThreeCamerasIsOneBatchWithOneSaveAndOnePublication)
{
    LogCapture errors(Logging::ERROR);
    ReadProject(R"(<Cameras>
        <HwCamera Type="Sim" Name="Beta" X="5"/>
        <HwCamera Type="USB" Name="alpha" Active="False" DeviceNum="1"/>
        <HwCamera Name="NoType"/>
        <Other Type="Sim" Name="Gamma"/>
        <HwCamera Type="Laser" Name="Odd"/>
    </Cameras>)");
    EXPECT_THAT(m_Manager.GetNames(), IsEmpty()); // queued, not applied
    EXPECT_TRUE(m_Manager.ProcessActions());
    // Keys are lower-cased and sorted, so "Beta" becomes "beta" here, while the publication below
    // keeps the spelling of the project.
    EXPECT_THAT(m_Manager.GetNames(), ElementsAre("alpha", "beta", "gamma"));
    EXPECT_EQ(m_Saves, 1);
    ASSERT_EQ(m_Published.size(), 1u);
    EXPECT_THAT(m_Published[0], ElementsAre("USB alpha", "Sim Beta", "Sim Gamma"));
    CameraSettings const alpha = m_Manager.Get("alpha")->GetSettings();
    EXPECT_FALSE(alpha.active);
    EXPECT_EQ(alpha.device, 1);
    // The two messages differ because an entry lacking its type is rejected as a whole, while an
    // unknown type can be reported together with the camera's name.
    EXPECT_THAT(errors.Lines(),
                ElementsAre("Camera manager: Could not read camera, invalid tag",
                            "Camera manager: Could not read camera 'Odd': unknown type 'Laser'"));
    // Nothing queued: the next batch changes nothing.
    EXPECT_FALSE(m_Manager.ProcessActions());
    EXPECT_EQ(m_Saves, 1);

    // Entries it could not use are written back as they were read.
    EXPECT_EQ(WrittenCameras(),
              "<Cameras>"
              R"(<HwCamera Type="USB" Name="alpha" Active="False" ImageEnabled="False" Description="" DeviceNum="1"/>)"
              R"(<HwCamera Type="Sim" Name="Beta" X="5" Y="0" Z="0" A="0" B="0" C="0" ImageEnabled="False"/>)"
              R"(<HwCamera Type="Sim" Name="Gamma" X="0" Y="0" Z="0" A="0" B="0" C="0" ImageEnabled="False"/>)"
              R"(<HwCamera Name="NoType"/><HwCamera Type="Laser" Name="Odd"/>)"
              "</Cameras>");
}

// The lower-cased name is the key for lookup, replacement and removal alike, whatever spelling
// each call uses.
TEST_F(CameraManagerTest, NamesAreComparedInLowerCase)
{
    auto const first = AddScripted("Cam1");
    m_Manager.ProcessActions();
    EXPECT_EQ(m_Manager.Get("CAM1"), first);
    EXPECT_EQ(m_Manager.Get("cam1"), first);
    EXPECT_EQ(m_Manager.Get("cam2"), nullptr);

    // An addition under the same lower-cased name replaces the camera; the
    // manager does not stop the old one.
    auto const second = AddScripted("CAM1");
    m_Manager.ProcessActions();
    EXPECT_EQ(m_Manager.Get("Cam1"), second);
    EXPECT_EQ(first->stops.load(), 0);
    EXPECT_EQ(second->starts.load(), 1);
    EXPECT_THAT(m_Manager.GetCameras(), ElementsAre(second));

    m_Manager.Remove("cAm1");
    EXPECT_TRUE(m_Manager.ProcessActions());
    EXPECT_EQ(second->stops.load(), 1);
    EXPECT_EQ(m_Manager.Get("cam1"), nullptr);
    // Three batches changed something: the first addition, the replacement and the removal.
    EXPECT_EQ(m_Saves, 3);
}

// An action counts as a change when it alters the registry. Removing an unknown name and clearing
// an empty list do not, so ProcessActions returns false and neither callback runs.
TEST_F(CameraManagerTest, ChangesThatChangeNothingAreNeitherSavedNorPublished)
{
    LogCapture info(Logging::INFO);
    m_Manager.Remove("ghost");
    m_Manager.Clear();
    EXPECT_FALSE(m_Manager.ProcessActions());
    EXPECT_EQ(m_Saves, 0);
    EXPECT_THAT(m_Published, IsEmpty());
    EXPECT_THAT(info.Lines(), ElementsAre("Clearing cameras - list was empty"));

    // A clear stops every camera; an empty registry publishes no lines.
    auto const a = AddScripted("a");
    auto const b = AddScripted("b");
    m_Manager.ProcessActions();
    // Drops the publication made by the two additions, so that the check after the clear sees that
    // batch alone.
    m_Published.clear();
    m_Manager.Clear();
    EXPECT_TRUE(m_Manager.ProcessActions());
    // One stop for each of the two cameras; together with the true result this shows that clearing
    // a filled registry is a change.
    EXPECT_EQ(a->stops.load() + b->stops.load(), 2);
    EXPECT_THAT(m_Published, IsEmpty());
    EXPECT_EQ(WrittenCameras(), "<Cameras/>");
    EXPECT_EQ(m_Manager.GetCLIStateString(), "");
    EXPECT_THAT(m_Manager.TakeResultReports(), IsEmpty());
}

TEST_F(CameraManagerTest, ChangeWithoutProjectIsLoggedAndStays)
{
    CameraManager manager;
    LogCapture errors(Logging::ERROR);
    // This overload takes a raw pointer. The test keeps no handle and does not delete it, so the
    // manager has to own the camera from here on.
    manager.Add(new ScriptedCamera("solo"));
    EXPECT_TRUE(manager.ProcessActions());
    // A save that cannot be made does not roll the batch back: the camera remains registered and
    // the batch still reports a change.
    EXPECT_NE(manager.Get("solo"), nullptr);
    EXPECT_THAT(errors.Lines(), ElementsAre("Camera manager: Could not save configuration, no project manager"));
}

// Writing works on the registry with the queue folded in, so a project saved between two batches
// misses nothing. No ProcessActions follows the removal and the second addition here.
TEST_F(CameraManagerTest, WriteIncludesQueuedChanges)
{
    AddScripted("kept");
    AddScripted("gone");
    m_Manager.ProcessActions();
    m_Manager.Remove("GONE");
    AddScripted("new");
    EXPECT_EQ(WrittenCameras(),
              R"(<Cameras><HwCamera Type="Scripted" Name="kept"/>)"
              R"(<HwCamera Type="Scripted" Name="new"/></Cameras>)");
    // The clear is queued behind the pending addition of "new" and cancels that too, because
    // actions are folded in the order in which they were queued.
    m_Manager.Clear();
    EXPECT_EQ(WrittenCameras(), "<Cameras/>");
}

// A result line is due when the camera has a new result or when more than five seconds have passed
// since its last line. Each camera is judged separately, and taking the lines resets both
// conditions.
TEST_F(CameraManagerTest, ResultLinesComeNewOrEveryFiveSeconds)
{
    auto const cam = AddScripted("Cam1");
    auto const other = AddScripted("cam2");
    m_Manager.ProcessActions();
    // Status 7 is reported as "ERROR" further down, unlike the untouched status of the other
    // camera, which reads "CONNECTED".
    other->status.store(7);
    cam->SetResult({12.5f, -179.5f, 1e6f}, {0.25f, -0.0f, 3.0f}, 4);

    // The first call reports every camera (never reported before).
    std::vector<CameraManager::ResultReport> reports = m_Manager.TakeResultReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, "Scripted");
    EXPECT_EQ(reports[0].name, "Cam1");
    EXPECT_EQ(reports[0].status, "CONNECTED");
    EXPECT_FLOAT_EQ(reports[0].position.y, -179.5f);
    EXPECT_FLOAT_EQ(reports[0].orientation.z, 3.0f);
    EXPECT_EQ(reports[0].model, 4);
    EXPECT_EQ(reports[1].name, "cam2");
    EXPECT_EQ(reports[1].status, "ERROR");
    // A camera that has had no result yet is still reported, with model -1.
    EXPECT_EQ(reports[1].model, -1);
    EXPECT_THAT(m_Manager.TakeResultReports(), IsEmpty());
    // The limit is exclusive: at exactly 5 s nothing is due, and one nanosecond later both cameras
    // are.
    m_Clock.Advance(5s);
    EXPECT_THAT(m_Manager.TakeResultReports(), IsEmpty());
    m_Clock.Advance(1ns);
    EXPECT_EQ(m_Manager.TakeResultReports().size(), 2u);

    // A new result goes out at the next call, to whoever asks first.
    m_Clock.Advance(1s);
    cam->SetResult({1, 2, 3}, {4, 5, 6}, 2);
    reports = m_Manager.TakeResultReports();
    // Just one second after the last lines, the new result makes Cam1 due while cam2 still waits
    // for its interval.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "Cam1");
    EXPECT_FLOAT_EQ(reports[0].position.x, 1.0f);
    EXPECT_EQ(reports[0].model, 2);
    EXPECT_THAT(m_Manager.TakeResultReports(), IsEmpty());

    // The state string is independent of the reporting rule: both cameras appear although no line
    // is due at this moment. Values are printed with one decimal.
    EXPECT_EQ(m_Manager.GetCLIStateString(),
              "   Cam: CONNECTED Pos (1.0, 2.0, 3.0), Ori (4.0, 5.0, 6.0) Mod 2"
              "   Cam: ERROR Pos (0.0, 0.0, 0.0), Ori (0.0, 0.0, 0.0) Mod -1");
}

// A picture line needs two things at once: the camera's ready flag, and more than one second since
// that camera's previous line.
TEST_F(CameraManagerTest, ImageLinesFollowTheEncoderAtMostOncePerSecond)
{
    auto const cam = AddScripted("Cam1");
    m_Manager.ProcessActions();
    EXPECT_THAT(Images(m_Manager), IsEmpty());

    // Ready before anything was encoded.
    cam->m_CRIImageReady.store(true);
    // Raising the flag by hand yields a line with empty text after the name. It also starts the
    // one-second interval that the steps below run against.
    EXPECT_THAT(Images(m_Manager), ElementsAre("Cam1 "));

    std::vector<unsigned char> const rgb(8 * 8 * 3, 200);
    cam->SetImage(std::make_shared<Imaging::ImageRGB24>(rgb.data(), static_cast<unsigned>(rgb.size()), 8, 8));
    cam->CheckEncodeImage();
    std::stringstream encoded;
    int const length = cam->GetEncodedImage(encoded);
    ASSERT_GT(length, 1);
    std::string text = encoded.str();
    ASSERT_EQ(text.back(), '\0');
    // Reports carry the text without its closing zero byte, so it is removed before the
    // comparison.
    text.pop_back();

    // Within a second of the last line: nothing yet.
    m_Clock.Advance(1s);
    EXPECT_THAT(Images(m_Manager), IsEmpty());
    m_Clock.Advance(1ns);
    EXPECT_THAT(Images(m_Manager), ElementsAre("Cam1 " + text));
    // Two seconds exceed the interval, so the missing line can be due to nothing but the flag,
    // which the previous report cleared.
    m_Clock.Advance(2s);
    EXPECT_THAT(Images(m_Manager), IsEmpty()); // the encoder has not run since

    // An empty image: the previous picture is reported once more.
    cam->SetImage(nullptr);
    // With no image there is nothing to encode, yet the flag is raised again and the old text is
    // kept, so it goes out a second time.
    cam->CheckEncodeImage();
    EXPECT_THAT(Images(m_Manager), ElementsAre("Cam1 " + text));
}

TEST_F(CameraManagerTest, PicturesWaitForAnEncoderWhichReachesEveryCamera)
{
    // The fixture's manager already has an encoder, so this test needs a separate one that starts
    // without. It shares the fake clock.
    CameraManager manager{m_Clock.Function()};
    auto const early = std::make_shared<ScriptedCamera>("early");
    manager.Add(early);
    manager.ProcessActions();
    std::vector<unsigned char> const rgb(4 * 2 * 3, 9);
    auto const picture = [&rgb] {
        return std::make_shared<Imaging::ImageRGB24>(rgb.data(), static_cast<unsigned>(rgb.size()), 4, 2);
    };
    early->SetImage(picture());
    // Without an encoder the picture stays pending and no line is due.
    early->CheckEncodeImage();
    EXPECT_FALSE(early->m_CRIImageReady.load());
    EXPECT_THAT(Images(manager), IsEmpty());

    // The encoder reaches the camera registered before it and the one added after.
    manager.SetImageEncoder(&SizeText);
    auto const late = std::make_shared<ScriptedCamera>("late");
    manager.Add(late);
    manager.ProcessActions();
    late->SetImage(picture());
    // No new SetImage for this camera: the picture set before the encoder existed is still pending
    // and is encoded now.
    early->CheckEncodeImage();
    late->CheckEncodeImage();
    EXPECT_THAT(Images(manager), ElementsAre("early 4x2", "late 4x2"));
}

// Passes are 21 * 25 = 525 ms apart, so a limit is noticed at the first pass beyond it: 5 s at
// pass 10 (5250 ms), 1 s at every second pass (1050 ms).
TEST_F(CameraManagerTest, CadenceOfTheLinesAtTheCriPublishingRate)
{
    // A CRI client asks for the lines once every 21 main-loop passes of
    // 25 ms. The simulated camera never flags a new result; the other
    // camera's encoder has a new picture before every pass.
    ReadProject(R"(<Cameras><HwCamera Type="Sim" Name="sim" X="5"/></Cameras>)");
    auto const usb = AddScripted("usb");
    m_Manager.ProcessActions();
    std::vector<unsigned char> const rgb(4 * 4 * 3, 50);
    auto const picture = std::make_shared<Imaging::ImageRGB24>(rgb.data(), static_cast<unsigned>(rgb.size()), 4, 4);

    std::vector<std::chrono::nanoseconds> resultTimes;
    std::vector<std::chrono::nanoseconds> imageTimes;
    auto const start = m_Clock.Now();
    for (int pass = 0; pass < 40; ++pass) {
        usb->SetImage(std::make_shared<Imaging::ImageRGB24>(*picture));
        usb->CheckEncodeImage();
        for (CameraManager::ResultReport const& report : m_Manager.TakeResultReports()) {
            // Lines of the other camera are skipped. A line of the simulated camera with a wrong
            // value is skipped as well and shows up as a missing time in the count below.
            if (report.type == "Sim" && report.name == "sim" && report.status == "CONNECTED" &&
                report.position.x == 5.0f && report.model == 1) {
                resultTimes.push_back(m_Clock.Now() - start);
            }
        }
        for (CameraManager::ImageReport const& report : m_Manager.TakeImageReports()) {
            EXPECT_EQ(report.name, "usb");
            imageTimes.push_back(m_Clock.Now() - start);
        }
        // Advanced after the reports are taken, so the first pass runs at 0 and the last at 39 *
        // 525 = 20475 ms. Results then fall at 0, 5250, 10500 and 15750 ms.
        m_Clock.Advance(21 * 25ms);
    }
    // 21 s: the result at 0 and then after each 5 s that have passed, at
    // the first pass after them; an image at most once a second.
    ASSERT_EQ(resultTimes.size(), 4u);
    for (std::size_t i = 1; i < resultTimes.size(); ++i) {
        EXPECT_GT(resultTimes[i] - resultTimes[i - 1], 5s);
        EXPECT_LE(resultTimes[i] - resultTimes[i - 1], 5s + 525ms);
    }
    ASSERT_GE(imageTimes.size(), 13u);
    for (std::size_t i = 1; i < imageTimes.size(); ++i) {
        // Exactly two passes: one pass (525 ms) is within the second, and with a new picture
        // before each pass there is no reason to wait for a third.
        EXPECT_EQ(imageTimes[i] - imageTimes[i - 1], 2 * 525ms);
    }
}

} // namespace

} // namespace
