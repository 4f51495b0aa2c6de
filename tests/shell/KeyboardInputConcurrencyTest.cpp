#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "shell/KeyboardInput.h"
#include "shell/PendingCommand.h"

using namespace Corvane::Shell;

// The console thread writes commands and jog values while the main loop
// takes and resets them, without a lock: every taken command is whole.
TEST(KeyboardInputConcurrencyTest, MainLoopTakesWholeCommandsWhileTheConsoleWrites)
{
    std::string input;
    for (int i = 0; i < 2000; ++i) {
        input += (i % 3 == 0) ? "5\n" : (i % 3 == 1) ? "o\n" : "q\n";
    }
    std::istringstream in(input);
    std::ostringstream out;
    std::atomic<bool> done{false};
    KeyboardInput keys(in, out, {}, [](std::chrono::milliseconds) {});
    // The loop ends by itself at the end of the input.
    std::thread console([&] {
        keys.KeyboardLoop();
        done.store(true);
    });

    int taken = 0;
    while (!done.load()) {
        MainCommandCode const c = keys.TakeCommand();
        if (c.code == MainCommandCode::START_PROGRAM) {
            EXPECT_EQ(c.value, 0.0F);
            ++taken;
        } else if (c.code == MainCommandCode::OVERRIDE) {
            EXPECT_GE(c.value, 50.0F);
            EXPECT_LE(c.value, 100.0F);
            ++taken;
        } else {
            EXPECT_EQ(c.code, 0);
        }
        float const jog = keys.GetJogValue(0);
        EXPECT_GE(jog, 0.0F);
        if (taken % 50 == 0) {
            keys.ResetJogValues();
        }
    }
    console.join();
    EXPECT_LE(taken, 1334);
}

TEST(KeyboardInputConcurrencyTest, PendingCommandNeverMixesTwoCommands)
{
    PendingCommand pending;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2 == 0) {
                pending.Set(MainCommandCode::OVERRIDE, 0, 70);
            } else {
                pending.Set(MainCommandCode::DOUT_ON, 63, 0);
            }
        }
    });
    for (int i = 0; i < 200000; ++i) {
        MainCommandCode const c = pending.Take();
        if (c.code == MainCommandCode::OVERRIDE) {
            ASSERT_EQ(c.parameter, 0);
            ASSERT_EQ(c.value, 70.0F);
        } else if (c.code == MainCommandCode::DOUT_ON) {
            ASSERT_EQ(c.parameter, 63);
            ASSERT_EQ(c.value, 0.0F);
        } else {
            ASSERT_EQ(c.code, 0);
        }
    }
    stop.store(true);
    writer.join();
}

// Start-up installs the motion-mode query while the console thread already
// answers jog keys: each answer names a joint or a tool axis, never half of
// either, and the query set last is the one asked.
TEST(KeyboardInputConcurrencyTest, JogAxisQueryIsReplacedWhileTheConsoleAnswers)
{
    std::string input;
    for (int i = 0; i < 3000; ++i) {
        input += "q\n";
    }
    std::istringstream in(input);
    std::ostringstream out;
    std::atomic<bool> done{false};
    KeyboardInput keys(in, out, {}, [](std::chrono::milliseconds) {});
    // The loop ends by itself at the end of the input.
    std::thread console([&] {
        keys.KeyboardLoop();
        done.store(true);
    });
    for (int i = 0; !done.load(); ++i) {
        bool const cartesian = i % 2 == 0;
        keys.SetCartesianJogQuery([cartesian] { return cartesian; });
    }
    console.join();
    keys.SetCartesianJogQuery([] { return true; });
    keys.HandleLine("a");

    std::istringstream lines(out.str());
    int answers = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Jog ")) {
            ++answers;
            EXPECT_TRUE(line.starts_with("Jog axis 1: ") || line.starts_with("Jog X: ")) << line;
        }
    }
    EXPECT_EQ(answers, 3001);
    EXPECT_TRUE(out.str().ends_with("Jog X: 0 %\n")) << out.str().substr(out.str().size() - 40);
}
