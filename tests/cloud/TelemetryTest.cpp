/*
 * Checks how robot and camera state becomes the texts and pictures of the telemetry.
 * RobotMasterTelemetry::Sample reads a robot into a TelemetrySample, and
 * TelemetryData::CollectData turns that sample into strings, with the long error text translated
 * as TranslateHwError does it. The camera tests drive CameraData::CollectData, whose result says
 * whether a message is due, be it a picture or the empty one that clears an old picture. Its
 * answer depends on the calls before it, so the steps of those tests cannot be reordered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "camera/CameraManager.h"
#include "camera/ScriptedCamera.h"
#include "cloud/CameraData.h"
#include "cloud/RobotMasterTelemetry.h"
#include "cloud/TelemetryData.h"
#include "cloud/TranslateHwError.h"
#include "foundation/Timer.h"
#include "imaging/ImageRGB24.h"
#include "robotmaster/FakeHardwareProtocol.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/RobotMasterServices.h"
#include "support/LogCapture.h"
#include "support/RobotMasterProbe.h"
#include "support/RobotOperationsDouble.h"

using Corvane::Test::RobotMasterProbe;

namespace Corvane::Cloud {
namespace {

// The raw hardware text and the exact result expected for it, including words that run together
// because the replacements add no blank between them.
struct Translation {
    std::string in;
    std::string out;
};

class TranslateHwErrorTest : public ::testing::TestWithParam<Translation> {};

namespace {

TEST_P(TranslateHwErrorTest, TranslatesInTableOrder) { EXPECT_EQ(TranslateHwError(GetParam().in), GetParam().out); }

// The replacements run one after another on the changed text, and these rows pin the effects of
// their order. _MNE_LAG loses its underscores to become MNELAG, then Motors not enabledLAG, then
// Motors not enabledPosition lag. VLAG has to be handled before LAG, or it would end as VPosition
// lag. Text that is already translated is not left alone: Bus not connected contains "not
// connected" and gains a second Bus.
INSTANTIATE_TEST_SUITE_P(Texts, TranslateHwErrorTest,
                         ::testing::Values(Translation{"Status: No_Error", "No error"},
                                           Translation{"Status: not connected", "Bus not connected"},
                                           Translation{"Remote_disconnected", "Remote disconnected"},
                                           Translation{"VLAG", "Velocity lag"},
                                           Translation{"_MNE_LAG", "Motors not enabledPosition lag"},
                                           Translation{"Bus not connected", "Bus Bus not connected"},
                                           Translation{"CANopen", "CAN erroropen"},
                                           Translation{"_COM_BOWD_ENC",
                                                       "Comm. watchdogBrown out/Watchdog"
                                                       "Encoder error"},
                                           Translation{"_OC_BUS_DEAD", "OvercurrentBus deadModule dead"},
                                           Translation{"Ctrl Running", "Ctrl running"}, Translation{"", ""}),
                         [](auto const& info) { return "Case" + std::to_string(info.index); });

// The translation agrees with the regular-expression replacement, step by step.
TEST(TranslateHwErrorTest, AgreesWithReplace)
{
    // Once the underscores are gone, _MNE_VLAG_COM is the single word MNEVLAGCOM, which the
    // patterns alone have to take apart.
    std::string const text = "Status: _MNE_VLAG_COM BOWD no error CANopen OC_DEAD not connected Remote_disconnected";
    std::string expected = text;
    // The order of this list is part of the expectation. No_Error and Remote_disconnected stand
    // before the bare underscore, which would otherwise make them NoError and Remotedisconnected
    // and leave their own patterns without a match. Letter case counts, so the "lag" written for
    // VLAG is not caught by the later LAG.
    for (auto const& [pattern, replacement] :
         std::vector<std::pair<char const*, char const*>>{{"Status: ", ""},
                                                          {"No_Error", "No error"},
                                                          {"no error", "No error"},
                                                          {"not connected", "Bus not connected"},
                                                          {"Not_Connected", "Bus not connected"},
                                                          {"NotConnected", "Bus not connected"},
                                                          {"Ctrl Running", "Ctrl running"},
                                                          {"Remote_disconnected", "Remote disconnected"},
                                                          {"_", ""},
                                                          {"MNE", "Motors not enabled"},
                                                          {"motor not enabled", "Motors not enabled"},
                                                          {"COM", "Comm. watchdog"},
                                                          {"comm watch dog", "Comm. watchdog"},
                                                          {"BOWD", "Brown out/Watchdog"},
                                                          {"brown out or watch dog", "Brown out/Watchdog"},
                                                          {"VLAG", "Velocity lag"},
                                                          {"velLag", "Velocity lag"},
                                                          {"LAG", "Position lag"},
                                                          {"position lag", "Position lag"},
                                                          {"ENC", "Encoder error"},
                                                          {"encoder error", "Encoder error"},
                                                          {"OC", "Overcurrent"},
                                                          {"over current", "Overcurrent"},
                                                          {"CAN", "CAN error"},
                                                          {"BUS", "Bus dead"},
                                                          {"bus dead", "Bus dead"},
                                                          {"DEAD", "Module dead"},
                                                          {"module dead", "Module dead"}}) {
        // The result is fed back in, so a later pattern also sees the text that earlier
        // replacements have written.
        expected = Replace(expected, pattern, replacement);
    }
    EXPECT_EQ(TranslateHwError(text), expected);
}

TEST(ReplaceTest, ReplacesEveryMatchAndKeepsTheInput)
{
    std::string const text = "a-b-c";
    EXPECT_EQ(Replace(text, "-", "+"), "a+b+c");
    // The pattern is a regular expression, not plain text: [a-c] matches each of the three letters
    // and leaves the dashes.
    EXPECT_EQ(Replace(text, "[a-c]", "x"), "x-x-x");
    EXPECT_EQ(text, "a-b-c");
}

TEST(TelemetryDataTest, EmptySampleGivesTheDefaultTexts)
{
    TelemetryData data;
    data.CollectData(TelemetrySample{});
    // One n/a for each of the 16 module slots: the first without a dash, the other 15 added by the
    // loop with one in front.
    std::string codes = "n/a";
    for (int i = 1; i < 16; ++i) {
        codes += "-n/a";
    }
    EXPECT_EQ(data.m_ErrorCodes, codes);
    EXPECT_EQ(data.m_CurrentCommand, "Cmd 0 of 0 in Prog 0");
    EXPECT_EQ(data.m_SubPrograms, "");
    EXPECT_EQ(data.m_ProgramRunning, "");
    EXPECT_EQ(data.m_TemperaturesPCB, "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(data.m_UpTimeComplete, "0");
}

TEST(TelemetryDataTest, FormatsEveryField)
{
    TelemetrySample sample;
    sample.errorText = "Status: _MNE";
    sample.shortCode = "MNE";
    // Module codes are not translated as the long text is: MNE stays MNE, while "na" and an empty
    // entry both come out as n/a.
    sample.moduleErrors[0] = "MNE";
    sample.moduleErrors[1] = "na";
    sample.boardTemperatures[0] = 25.5f;
    // Temperatures are shown with three significant digits, so 1234.5 becomes 1.23e+03, while 25.5
    // and -3.25 fit as they are.
    sample.boardTemperatures[1] = 1234.5f;
    sample.boardTemperatures[2] = -3.25f;
    // Both kinds of slash separate folders, so only Main.xml is left of this path.
    sample.programFile = "Folder/Sub\\Main.xml";
    // The first entry is left out of m_SubPrograms; the others are joined with semicolons.
    sample.programs = {"Folder/Main.xml", "Sub1.xml", "Sub2.xml"};
    sample.activeProgram = 1;
    // The command index is shown one higher, so 4 reads as Cmd 5, while activeProgram appears
    // unchanged as Prog 1.
    sample.currentCommand = 4;
    sample.commandCount = 12;
    // The five values all differ and one is negative, so a swapped index or a lost sign would show
    // in the checks on the up times and program starts.
    sample.counters = {100, 20, -3, 4, 55};

    TelemetryData data;
    data.CollectData(sample);
    EXPECT_EQ(data.m_LastMessage, "Motors not enabled");
    EXPECT_EQ(data.m_ErrorString, "MNE");
    EXPECT_TRUE(data.m_ErrorCodes.starts_with("MNE-n/a-n/a-"));
    EXPECT_TRUE(data.m_TemperaturesPCB.starts_with("25.5 1.23e+03 -3.25 0 "));
    EXPECT_EQ(data.m_ProgramRunning, "Main.xml");
    EXPECT_EQ(data.m_SubPrograms, "Sub1.xml;Sub2.xml");
    EXPECT_EQ(data.m_CurrentCommand, "Cmd 5 of 12 in Prog 1");
    EXPECT_EQ(data.m_UpTimeComplete, "100");
    EXPECT_EQ(data.m_UpTimeLast, "20");
    EXPECT_EQ(data.m_UpTimeEnabled, "-3");
    EXPECT_EQ(data.m_UpTimeMotion, "4");
    EXPECT_EQ(data.m_ProgramStarts, "55");

    // This text means that there is no program. It must not be cut at its slash like a path, which
    // would leave "a".
    sample.programFile = "n/a";
    TelemetryData other;
    other.CollectData(sample);
    EXPECT_EQ(other.m_ProgramRunning, "none");
    EXPECT_FALSE(other == data);
    // An exchange has to change both sides, so each object is checked for the program name the
    // other one had.
    other.swap(data);
    EXPECT_EQ(data.m_ProgramRunning, "none");
    EXPECT_EQ(other.m_ProgramRunning, "Main.xml");
}

// A protocol whose combined status text and short code differ, as on a
// real bus.
class StatusTextProtocol : public Corvane::Test::FakeHardwareProtocol {
public:
    // The two outputs have no text in common, so a mix-up between them would show in the test
    // below.
    void GetError(std::string& text, std::string& shortCode) override
    {
        text = "Status: not connected _MNE_LAG";
        shortCode = "NC";
    }
};

// A timer that never runs: no control cycle.
class IdleTimer : public Timer {
public:
    // The base class receives the callback, but Start is overridden to do nothing, so starting
    // this timer does not run it.
    explicit IdleTimer(std::function<void()> callback) : Timer(std::move(callback)) {}
    void Start() override {}
    void Stop() override {}
};

TEST(RobotMasterTelemetryTest, LastMessageIsTheProtocolsLongTextTranslated)
{
    RobotMasterServices services;
    // The factories have to be in place before the robot is built, because its constructor is what
    // receives the services.
    services.createTimer = [](std::function<void()> callback) {
        return std::make_shared<IdleTimer>(std::move(callback));
    };
    services.createProtocol = [](ProtocolKind, std::shared_ptr<Hardware::CANInterface>) {
        return std::make_unique<StatusTextProtocol>();
    };
    RobotMaster robot(true, services);
    // The long text comes from the protocol, so without one the comparisons below would mean
    // nothing and the test stops here.
    ASSERT_TRUE(RobotMasterProbe(robot).Protocol());

    TelemetrySample sample;
    RobotMasterTelemetry::Sample(robot, sample);
    EXPECT_EQ(sample.errorText, "Status: not connected _MNE_LAG");
    EXPECT_EQ(sample.shortCode, "NC");
    TelemetryData data;
    data.CollectData(sample);
    // "Status: " is dropped, "not connected" gains Bus, and _MNE_LAG becomes Motors not
    // enabledPosition lag.
    EXPECT_EQ(data.m_LastMessage, "Bus not connected Motors not enabledPosition lag");
    EXPECT_EQ(data.m_ErrorString, "NC");
}

// The hardware's errors, the counters and the module counts of a sample
// come from the published live view.
TEST(RobotMasterTelemetryTest, SampleReadsThePublishedLiveView)
{
    Corvane::Test::RobotOperationsDouble robot;
    // Differs from the hardware's text below, so the checks can tell which of the two was picked.
    robot.state.errorText = "x";
    robot.counters = {7, 1, 5, 3, 12};
    // The counts appear in ModuleCount as R, E, G, P and IO in this order, and a zero is still
    // printed, as P=0.
    robot.modules = {6, 1, 2, 0, 3};
    robot.hardwareErrors = HardwareErrors{"Status: ok", "OK", {}};
    robot.hardwareErrors->modules[1] = "axis 2 lag";

    TelemetrySample sample;
    RobotMasterTelemetry::Sample(robot, sample);
    EXPECT_EQ(sample.counters, (std::array<int, TelemetrySample::COUNTER_COUNT>{7, 1, 5, 3, 12}));
    EXPECT_EQ(sample.errorText, "Status: ok");
    EXPECT_EQ(sample.shortCode, "OK");
    EXPECT_EQ(sample.moduleErrors[1], "axis 2 lag");
    EXPECT_EQ(RobotMasterTelemetry::ModuleCount(robot), "R=6 E=1 G=2 P=0 IO=3");

    // Without a protocol's errors the state's text stands in.
    robot.hardwareErrors.reset();
    // The same sample is filled again, so the earlier "Status: ok" has to be overwritten.
    RobotMasterTelemetry::Sample(robot, sample);
    EXPECT_EQ(sample.errorText, "x");
}

TEST(RobotMasterTelemetryTest, TypeIsItsLastPathElement)
{
    EXPECT_EQ(RobotMasterTelemetry::LastTypeElement("MyRobots/Custom\\Arm"), "Arm");
    // With nothing behind the last slash the text comes back whole instead of as an empty name.
    EXPECT_EQ(RobotMasterTelemetry::LastTypeElement("Arm/"), "Arm/");
    EXPECT_EQ(RobotMasterTelemetry::LastTypeElement("Arm"), "Arm");
    EXPECT_EQ(RobotMasterTelemetry::LastTypeElement("a\\b/c"), "c");
}

// An image whose creation second the test chooses.
class TimedImage : public Imaging::ImageRGB24 {
public:
    // The image is 8 by 8 pixels of three bytes, 192 bytes in all. m_Time is set in the body,
    // after the base constructor, so the chosen second is the one that stays.
    explicit TimedImage(std::int32_t time) : ImageRGB24(Pixels(), 8 * 8 * 3, 8, 8) { m_Time = time; }

private:
    // Static storage keeps the buffer valid for the whole run, whether or not the image copies it.
    static unsigned char const* Pixels()
    {
        static unsigned char const pixels[8 * 8 * 3] = {};
        return pixels;
    }
};

// Runs two scripted cameras under a real manager. Tests change the images through the raw
// pointers, but SetUp hands ownership to the shared pointers it gives the manager, so a test must
// not delete the cameras.
class CameraDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.Add(std::shared_ptr<Camera::CameraInterface>(camera));
        manager.Add(std::shared_ptr<Camera::CameraInterface>(other));
        manager.Start();
        ASSERT_TRUE(WaitForCamera("Cam1") && WaitForCamera("Cam2"));
    }
    // Polls every 5 ms for up to 10 s, so the tests do not depend on a camera being available the
    // moment Start returns. A timeout gives false, which makes SetUp fail.
    bool WaitForCamera(std::string const& name)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!manager.Get(name)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Declared before data, which is given its address: members are destroyed in reverse order, so
    // the manager outlives data.
    Camera::CameraManager manager;
    Corvane::Test::ScriptedCamera* camera = new Corvane::Test::ScriptedCamera("Cam1");
    Corvane::Test::ScriptedCamera* other = new Corvane::Test::ScriptedCamera("Cam2");
    CameraData data{&manager};
};

// CollectData returns true when a message is due, and m_HasPicture then tells a picture from a
// clearing message. The image times run 100, 100, 101, 90, 102, and only a time above the last one
// encoded gives a new picture.
TEST_F(CameraDataTest, PublishesNewerFramesAndClearsOnceOnChangeOrLoss)
{
    // No camera: the first collection still clears the topic once.
    EXPECT_TRUE(data.CollectData());
    EXPECT_FALSE(data.CollectData());

    data.SetCameraName("cam1"); // names in any letter case
    camera->SetImage(std::make_shared<TimedImage>(100));
    EXPECT_TRUE(data.CollectData());
    EXPECT_TRUE(data.m_HasPicture);
    ASSERT_GE(data.m_Picture.size(), 4u);
    // FF D8 is the marker that opens a JPEG stream, so the picture is encoded and not raw pixels.
    EXPECT_EQ(data.m_Picture[0], 0xFF);
    EXPECT_EQ(data.m_Picture[1], 0xD8);

    camera->SetImage(std::make_shared<TimedImage>(100)); // same second: nothing
    EXPECT_FALSE(data.CollectData());
    camera->SetImage(std::make_shared<TimedImage>(101));
    EXPECT_TRUE(data.CollectData());

    camera->SetImage(nullptr); // image gone: one empty message
    EXPECT_TRUE(data.CollectData());
    EXPECT_FALSE(data.m_HasPicture);
    EXPECT_FALSE(data.CollectData());

    // Another camera whose image is not newer than the last one encoded:
    // one clearing message, then pictures only from a later second.
    other->SetImage(std::make_shared<TimedImage>(90));
    // The topic is already clear, yet the change of name makes one more clearing message due.
    // Second 90 is below 101, the last one encoded on the other camera, so there is no picture
    // until 102.
    data.SetCameraName("Cam2");
    EXPECT_TRUE(data.CollectData());
    EXPECT_FALSE(data.m_HasPicture);
    EXPECT_FALSE(data.CollectData());
    other->SetImage(std::make_shared<TimedImage>(102));
    EXPECT_TRUE(data.CollectData());
    EXPECT_TRUE(data.m_HasPicture);

    data.SetCameraName("");
    EXPECT_TRUE(data.CollectData());
    EXPECT_FALSE(data.m_HasPicture);
    // Going from no name to an unknown one is a change as well, so a message is due again although
    // there was no picture to clear.
    data.SetCameraName("Unknown");
    EXPECT_TRUE(data.CollectData());
    EXPECT_FALSE(data.CollectData());
}

// A client made without cameras names one all the same and never sends a
// picture.
TEST(CameraDataWithoutCameras, NeverHasAPicture)
{
    // Without a manager there is nothing to look a camera up in, but the name is still stored and
    // can be read back.
    CameraData data{nullptr};
    data.SetCameraName("Cam1");
    EXPECT_TRUE(data.CollectData()); // the first collection clears the topic
    EXPECT_FALSE(data.m_HasPicture);
    EXPECT_FALSE(data.CollectData());
    EXPECT_EQ(data.GetCameraName(), "Cam1");
}

} // namespace
} // namespace Corvane::Cloud

} // namespace
