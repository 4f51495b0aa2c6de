#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "shell/ControllerProcess.h"
#include "display/FakePendant.h"
#include "foundation/Filesystem.h"
#include "support/TempDir.h"

// The real controller in simulation with the operator pendant on a
// pseudo-terminal: the robot file's display port names it.

namespace {

using namespace std::chrono_literals;
using Corvane::Test::ControllerProcess;
using Corvane::Test::FakePendant;
using Bytes = FakePendant::Bytes;

class PendantProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ControllerProcess::BINARY)) << "build the corvane target before this test";
        ASSERT_TRUE(m_Pendant.Ready());
        std::filesystem::copy(CORVANE_SOURCE_DIR "/examples/sim", m_Dir.path(),
                              std::filesystem::copy_options::recursive);
        std::filesystem::path const robot = m_Dir / "Data/Robots/SimArm6/SimArm6.xml";
        std::string text = Corvane::Filesystem::ReadFile(robot.string());
        std::string const port = "DisplayPort=\"/dev/ttyO1\"";
        std::size_t const at = text.find(port);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, port.size(), "DisplayPort=\"" + m_Pendant.Path() + "\"");
        std::ofstream(robot, std::ios::trunc) << text;
    }

    // Plays the pendant: sends `packet`, then `next` after each answer
    // (again when no answer comes within 100 ms), until a frame satisfies
    // `done`. False after the timeout.
    bool Converse(Bytes const& packet, Bytes const& next, std::function<bool(Bytes const&)> const& done,
                  std::chrono::seconds timeout = 60s)
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        Bytes const* sending = &packet;
        while (std::chrono::steady_clock::now() < end) {
            m_Pendant.Write(*sending);
            if (auto const frame = m_Pendant.NextFrame(100ms)) {
                sending = &next;
                if (done(*frame)) {
                    return true;
                }
            }
        }
        return false;
    }

    static bool IsText(Bytes const& frame, std::uint8_t type, std::string const& prefix)
    {
        return frame[1] == type && FakePendant::Text(frame).rfind(prefix, 0) == 0;
    }

    static int Joint1Tenths(Bytes const& frame) { return frame[3] * 256 + frame[4] - 3600; }

    Corvane::Test::TempDir m_Dir;
    FakePendant m_Pendant;
};

namespace {

TEST_F(PendantProcessTest, PendantStartsTheProgramJogsAndShowsTexts)
{
    ControllerProcess controller(m_Dir.path(), {"--simulate"});
    ASSERT_TRUE(controller.Started());
    Bytes const idle = FakePendant::Packet();

    // The start-up message is the first answer.
    std::string shown;
    ASSERT_TRUE(Converse(idle, idle, [&](Bytes const& f) {
        shown = f[1] == 0x02 ? FakePendant::Text(f) : shown;
        return f[1] == 0x02;
    })) << controller.Output();
    EXPECT_EQ(shown.rfind("Corvane V", 0), 0U) << shown;
    // The log is written behind the pendant's answers.
    EXPECT_TRUE(controller.WaitFor("Display 4DS: Connection successful")) << controller.Output();

    // Key 80: replay once and start.
    ASSERT_TRUE(Converse(FakePendant::Packet(0, 80), idle, [](Bytes const& f) {
        return IsText(f, 0x02, "Starting Program");
    })) << controller.Output();
    ASSERT_TRUE(Converse(idle, idle, [](Bytes const& f) { return f[1] == 0x00 && f[46] == 1; })) << "program running";
    // Key 82: stop.
    ASSERT_TRUE(Converse(FakePendant::Packet(0, 82), idle, [](Bytes const& f) { return f[1] == 0x00 && f[46] == 0; }))
        << controller.Output();

    // Joystick 0 full left jogs joint 1 up, centred it stops.
    std::optional<int> before;
    ASSERT_TRUE(Converse(idle, idle, [&](Bytes const& f) {
        before = f[1] == 0x00 ? std::optional<int>(Joint1Tenths(f)) : std::nullopt;
        return before.has_value();
    }));
    Bytes const jog = FakePendant::Packet(0, 0, {0});
    ASSERT_TRUE(Converse(jog, jog, [&](Bytes const& f) { return f[1] == 0x00 && Joint1Tenths(f) > *before + 20; }))
        << controller.Output();
    int last = 0;
    int same = 0;
    ASSERT_TRUE(Converse(idle, idle, [&](Bytes const& f) {
        if (f[1] != 0x00) {
            return false;
        }
        same = Joint1Tenths(f) == last ? same + 1 : 0;
        last = Joint1Tenths(f);
        return same >= 5;
    })) << "joint 1 comes to rest";

    // Key 103: the program browser's entry comes back as a file name.
    std::string name;
    ASSERT_TRUE(Converse(FakePendant::Packet(0, 103), idle, [&](Bytes const& f) {
        name = f[1] == 0x01 ? FakePendant::Text(f) : name;
        return f[1] == 0x01;
    })) << controller.Output();
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(controller.WaitFor("Sending selected filename 0: " + name + "\n")) << name << "\n"
                                                                                  << controller.Output();

    // Bad input and a vanished pendant leave the controller working.
    std::size_t const starts = controller.Count("Starting Program");
    Bytes garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>(i * 37 % 255 + 1);
    }
    m_Pendant.Send(garbage);
    // A start key packet cut short: the key byte is there, the end is not.
    Bytes const startKey = FakePendant::Packet(0, 80);
    m_Pendant.Send(Bytes(startKey.begin(), startKey.begin() + 15));
    m_Pendant.Close();
    controller.Send("o");
    ASSERT_TRUE(controller.WaitFor("You entered: \"o\"")) << controller.Output();
    controller.Send("exit");
    EXPECT_EQ(controller.WaitForExit(), 0) << controller.Output();
    EXPECT_EQ(controller.Count("Starting Program"), starts);
    EXPECT_EQ(controller.Output().find("MAIN LOOP EXCEPTION"), std::string::npos);
}

} // namespace

} // namespace
