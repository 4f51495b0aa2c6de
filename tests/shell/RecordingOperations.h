/*
 * Takes the place of the real operations behind the main commands in tests. Calls that act leave a
 * text in one shared list, so a test can check their order as well as their content, and the
 * answers they return come mostly from public fields a test sets beforehand. Submit also keeps the
 * replay mode from call to call.
 */
#pragma once

// A MainCommandOperations that records every call as one text, in order.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/MainCommandOperations.h"

namespace Corvane::Test {

class RecordingOperations : public Shell::MainCommandOperations {
public:
    std::vector<std::string> calls;
    Programs::IPO::ReplayMode replayMode = Programs::IPO::REPEAT;
    std::string functionButton = "refall";
    // What opening the browser's selection gives.
    ProgramBrowser::Opened opened{"sub/Main.xml", false, CommandResult::Done()};

    // Writes at most six significant digits and no trailing zeros, so 2.50 becomes "2.5". The
    // longest such text fits well within the 32 characters.
    static std::string F(float v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        return text;
    }

    CommandResult submitResult = CommandResult::Accepted();
    // A replay mode handed in and done is kept, and the same one again
    // answered Unchanged, as the robot does.
    CommandResult Submit(RobotCommand const& command) override
    {
        // Recorded before the outcome is decided, so refused and unchanged commands appear in the
        // list too.
        Add("Submit " + CommandText(command));
        // The mode is kept only when submitResult is a success. With REPEAT as the starting mode,
        // handing in REPEAT first gives Unchanged, while another mode is stored and answered with
        // submitResult.
        if (auto const* replay = std::get_if<Commands::SetReplayMode>(&command); replay && submitResult.Succeeded()) {
            if (replay->mode == replayMode) {
                return CommandResult::Unchanged();
            }
            replayMode = replay->mode;
        }
        return submitResult;
    }
    std::string FunctionButtonRefAll() const override { return functionButton; }

    void ProgShowCntIncrease() override { Add("ProgShowCntIncrease"); }
    void ProgShowCntDecrease() override { Add("ProgShowCntDecrease"); }
    void SendCurrentProgShowName() override { Add("SendCurrentProgShowName"); }
    ProgramBrowser::Opened LoadCurrentDirectoryOrProgram() override
    {
        Add("LoadCurrentDirectoryOrProgram");
        return opened;
    }

    DataTypes::UserFrame GetUserFrame(std::string const& name) const override
    {
        // Only "#base" is known. Any other name throws, which lets tests reach the error path of a
        // command. The lookup itself is not recorded.
        if (name != "#base") {
            throw std::runtime_error("user frame \"" + name + "\" not found");
        }
        return DataTypes::UserFrame(DataTypes::Vector3{0, 0, 0}, DataTypes::Vector3{1, 0, 0},
                                    DataTypes::Vector3{0, 1, 0});
    }

    void ResetJogValues() override { Add("ResetJogValues"); }
    void QueueUpdateProjectFile() override { Add("QueueUpdateProjectFile"); }
    void ShutdownApplication() override { Add("ShutdownApplication"); }
    void ShutdownSystem() override { Add("ShutdownSystem"); }

private:
    void Add(std::string text) { calls.push_back(std::move(text)); }
};

} // namespace Corvane::Test
