#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "display/DisplayEDIP.h"
#include "display/EdipCommands.h"
#include "display/FakePendant.h"
#include "foundation/Version.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

// The graphic display driver on a pseudo-terminal: the test reads the frames
// it writes and answers its send-buffer requests.

namespace {

using namespace std::chrono_literals;
using Corvane::DisplayEDIP;
using Corvane::Test::FakePendant;
using Bytes = FakePendant::Bytes;
namespace Cmd = Corvane::Display::EdipCommands;

class DisplayEDIPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Display.Ready());
        Corvane::Test::TakeLogLines();
    }

    Corvane::Display::DisplayServices Services()
    {
        Corvane::Display::DisplayServices services;
        services.sleep = [this](std::chrono::microseconds duration) { m_Sleeps.push_back(duration); };
        return services;
    }

    // The next frame's data bytes (checked: count, checksum, end bytes);
    // for the send-buffer request its four bytes.
    Bytes NextData()
    {
        Bytes const head = m_Display.NextBytes(2);
        if (head.size() < 2) {
            ADD_FAILURE() << "no frame";
            return {};
        }
        if (head[0] == 0x12) {
            Bytes request = head;
            Bytes const rest = m_Display.NextBytes(2);
            request.insert(request.end(), rest.begin(), rest.end());
            return request;
        }
        EXPECT_EQ(head[0], 0x11);
        Bytes const rest = m_Display.NextBytes(head[1] + 3U);
        Bytes data(rest.begin(), rest.begin() + head[1]);
        EXPECT_EQ(Cmd::Frame(data), [&] {
            Bytes frame = head;
            frame.insert(frame.end(), rest.begin(), rest.end());
            return frame;
        }());
        return data;
    }

    std::vector<Bytes> NextFrames(std::size_t n)
    {
        std::vector<Bytes> frames;
        for (std::size_t i = 0; i < n; ++i) {
            frames.push_back(NextData());
        }
        return frames;
    }

    // Connects and runs the start-up screen's passes to the enable page.
    void Start(DisplayEDIP& display)
    {
        display.Connect();
        ASSERT_TRUE(display.m_PortOpen);
        for (int pass = 0; pass < DisplayEDIP::STARTUP_PASSES; ++pass) {
            display.update();
        }
        // Connect: 3 clearing, 3 settings, 3 texts; 15 alive signs (even
        // phases); the enable page: 3 + 6 + select + 3 + bar graph value.
        NextFrames(9 + 15 + 14);
        m_Sleeps.clear();
    }

    // Answers the next send-buffer request with the reply and runs one pass.
    void Touch(DisplayEDIP& display, Bytes const& reply)
    {
        ASSERT_TRUE(m_Display.Send(reply));
        display.update();
        EXPECT_EQ(NextData(), Bytes(Cmd::SEND_BUFFER_REQUEST.begin(), Cmd::SEND_BUFFER_REQUEST.end()));
    }

    // The frames of a pass up to its status line, which ends every pass
    // after the start-up screen: how many there were besides alive signs.
    std::size_t FramesBeforeStatus()
    {
        Bytes const status = Cmd::CentredText(64, 3, "NC");
        std::size_t n = 0;
        while (true) {
            Bytes const data = NextData();
            if (data.empty() || data == status) {
                return n;
            }
            bool const alive = data.size() == 8 && data[2] == 'C' && data[3] == 3 && data[4] == 3;
            n += alive ? 0 : 1;
        }
    }

    Corvane::Test::TempDir m_Dir;
    FakePendant m_Display;
    std::vector<std::chrono::microseconds> m_Sleeps;
};

namespace {

TEST_F(DisplayEDIPTest, ConnectShowsTheStartUpScreenThenTheEnablePage)
{
    DisplayEDIP display(m_Display.Path(), Services());
    display.Connect();
    ASSERT_TRUE(display.m_PortOpen);
    EXPECT_EQ(
        Corvane::Test::TakeLogTexts(Corvane::Logging::INFO),
        (std::vector<std::string>{"Display: Connecting...", "Display: Successfully connected to " + m_Display.Path()}));
    std::string const version = Corvane::Version::GetSoftwareVersion().substr(0, 11);
    auto const settings = Cmd::ConnectSettings();
    std::vector<Bytes> const expected{
        Cmd::TerminalOff(),
        Cmd::RemoveTouchAreas(),
        Cmd::ClearScreen(),
        settings[0],
        settings[1],
        settings[2],
        Cmd::CentredText(78, 32, "Brenmoor Robotics"),
        Cmd::CentredText(78, 48, "Pelmark"),
        Cmd::CentredText(80, 64, version),
    };
    EXPECT_EQ(NextFrames(expected.size()), expected);
    // 500 us before and 2 ms after every frame, 1 ms before the version.
    EXPECT_EQ(m_Sleeps.size(), 2 * expected.size() + 1);
    EXPECT_EQ(m_Sleeps[0], 500us);
    EXPECT_EQ(m_Sleeps[1], 2000us);

    // The start-up passes turn the alive sign at (80, 80) and read no touch.
    // Phases 1 to 8 (= 0): the odd ones send nothing.
    for (int pass = 0; pass < 8; ++pass) {
        display.update();
    }
    EXPECT_EQ(NextFrames(4),
              (std::vector<Bytes>{Bytes{0x1B, 'Z', 'C', 80, 80, '/', 0, 0}, Bytes{0x1B, 'Z', 'C', 80, 80, '-', 0, 0},
                                  Bytes{0x1B, 'Z', 'C', 80, 80, 0x5C, 0x5C, 0},
                                  Bytes{0x1B, 'Z', 'C', 80, 80, 0x5C, 0x7C, 0}}));
    for (int pass = 8; pass < DisplayEDIP::STARTUP_PASSES; ++pass) {
        display.update();
    }
    NextFrames(11);
    std::vector<Bytes> const page = NextFrames(14);
    EXPECT_EQ(page[0], Cmd::TerminalOff());
    EXPECT_EQ(page[3], Cmd::BarGraphDefinition());
    EXPECT_EQ(page[9], Cmd::SelectKey(0x71));
    EXPECT_EQ(page[10], Cmd::PushKey(Cmd::ENABLE_KEYS[0]));
    EXPECT_EQ(page[13], Cmd::BarGraphValue(40));
    EXPECT_EQ(display.m_Page, DisplayEDIP::PAGE_ENABLE);

    // Then each pass asks for touches and shows alive sign and status
    // (phase 7: no sign; phase 0: at 3, 3).
    Touch(display, {0x06, 0x06, 0x06, 0x06});
    EXPECT_EQ(NextFrames(1).front(), Cmd::CentredText(64, 3, "NC"));
    Touch(display, {0x06, 0x06, 0x06, 0x06});
    EXPECT_EQ(NextFrames(2),
              (std::vector<Bytes>{Bytes{0x1B, 'Z', 'C', 3, 3, 0x5C, 0x7C, 0}, Cmd::CentredText(64, 3, "NC")}));
}

TEST_F(DisplayEDIPTest, TouchesChangePagesAndGiveCommands)
{
    DisplayEDIP display(m_Display.Path(), Services());
    Start(display);
    auto key = [](std::uint8_t code) { return Bytes{0x1B, 'A', 1, code}; };
    struct Case {
        Bytes reply;
        int page;
        int command;
        std::size_t frames; // before the pass's alive sign
    };
    Case const cases[] = {
        {key(0x21), 0, 10, 0}, {key(0x23), 0, 11, 0}, {key(0x25), 0, 13, 0}, {key(0x35), 0, 0, 0},
        {key(0x75), 3, 0, 15}, {key(0x35), 3, 2, 0},  {key(0x37), 3, 3, 0},  {key(0x39), 3, 4, 0},
        {key(0x21), 3, 0, 0},  {key(0x73), 1, 0, 21}, {key(0x21), 1, 0, 0},  {key(0x71), 0, 0, 13},
    };
    for (Case const& c : cases) {
        Touch(display, c.reply);
        EXPECT_EQ(FramesBeforeStatus(), c.frames) << "code " << int(c.reply[3]);
        EXPECT_EQ(display.m_Page, c.page) << "code " << int(c.reply[3]);
        EXPECT_EQ(display.GetCommand(), c.command) << "code " << int(c.reply[3]);
        if (c.page == 1) {
            NextFrames(6);
        }
    }
}

TEST_F(DisplayEDIPTest, JogPageJogsTheSelectedJoint)
{
    DisplayEDIP display(m_Display.Path(), Services());
    Start(display);
    Corvane::DataTypes::RobotState state;
    state.jointSetPoints[0] = 12.34F;
    state.jointSetPoints[5] = -123.4F;
    display.SetValues(state);

    Touch(display, {0x1B, 'A', 1, 0x73});
    std::vector<Bytes> page = NextFrames(21);
    // The first joint's key shows selected.
    EXPECT_EQ(page[19], Cmd::SelectKey(1));
    EXPECT_EQ(page[20], Cmd::BarGraphValue(40));
    EXPECT_EQ(FramesBeforeStatus(), 0U);
    std::vector<Bytes> const values = NextFrames(6);
    EXPECT_EQ(values[0], Cmd::CentredText(36, 23, "  12.3"));
    EXPECT_EQ(values[5], Cmd::CentredText(94, 61, "-123.4"));

    struct Step {
        std::uint8_t code;
        std::vector<float> jog;
    };
    Step const steps[] = {
        {0x11, {-100, 0, 0, 0, 0, 0}}, {0x12, {0, 0, 0, 0, 0, 0}}, {0x05, {0, 0, 0, 0, 0, 0}},
        {0x13, {0, 0, 100, 0, 0, 0}},  {0x14, {0, 0, 0, 0, 0, 0}}, {0x0B, {0, 0, 0, 0, 0, 0}},
        {0x11, {0, 0, 0, 0, 0, -100}}, {0x71, {0, 0, 0, 0, 0, 0}},
    };
    for (Step const& step : steps) {
        Touch(display, {0x1B, 'A', 1, step.code});
        EXPECT_EQ(std::vector<float>(display.m_JogValues, display.m_JogValues + 6), step.jog) << int(step.code);
        FramesBeforeStatus();
        if (display.m_Page == 1) {
            NextFrames(6);
        }
    }
    // Selecting a joint from outside shows its key without choosing it.
    display.SetActiveJoint(3);
    EXPECT_EQ(NextFrames(1).front(), Cmd::SelectKey(7));
    EXPECT_EQ(display.m_SelectedJoint, 5);
}

TEST_F(DisplayEDIPTest, BarGraphSetsTheOverride)
{
    DisplayEDIP display(m_Display.Path(), Services());
    Start(display);
    testing::internal::CaptureStdout();
    // Split over two passes: the entry is kept.
    Touch(display, {0x06, 0x06, 0x1B, 'B', 1});
    FramesBeforeStatus();
    EXPECT_EQ(display.GetCommand(), 0);
    Touch(display, {1, 75});
    FramesBeforeStatus();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(display.GetCommand(), 33);
    EXPECT_EQ(display.m_CommandValue, 75);
    EXPECT_EQ(display.m_Override, 75);
    EXPECT_NE(out.find("bar: 1 1 75\n"), std::string::npos) << out;
    display.SetOverride(60);
    EXPECT_EQ(NextFrames(1).front(), Cmd::BarGraphValue(60));
}

TEST_F(DisplayEDIPTest, AMissingPortSendsNothing)
{
    DisplayEDIP display((m_Dir / "ttyO1").string(), Services());
    display.Connect();
    EXPECT_FALSE(display.m_PortOpen);
    EXPECT_EQ(Corvane::Test::TakeLogTexts(Corvane::Logging::WARN),
              std::vector<std::string>{"Display: Port " + (m_Dir / "ttyO1").string() + " does not exist"});
    for (int pass = 0; pass < 40; ++pass) {
        display.update();
    }
    display.SetOverride(50);
    EXPECT_EQ(display.m_Override, 50);
    EXPECT_EQ(display.GetCommand(), 0);
    // Only the start-up screen's pause: nothing was framed.
    EXPECT_EQ(m_Sleeps, std::vector<std::chrono::microseconds>{1000us});
}

} // namespace

} // namespace
