#pragma once

#include <functional>

#include "robotmaster/UserFrameStore.h"
#include "shell/MainCommandOperations.h"

namespace Corvane {
class RobotOperations;
}

namespace Corvane::Shell {

// The main loop's commands on the real robot master, the operator's program
// browser and the user frames, with the shell's own functions handed in.
class RobotMasterCommands : public MainCommandOperations {
public:
    // The shell's part: zero the jog values of every source, queue a
    // project save, the orderly shutdowns. Empty members do nothing. The
    // controller's user frames (null: none is stored, only the built-in
    // "#base" and "#tool" are known). The operator's program browser (null:
    // its keys move nothing and its load is refused).
    struct Shell {
        std::function<void()> resetJogValues;
        std::function<void()> queueUpdateProjectFile;
        std::function<void()> shutdownApplication;
        std::function<void()> shutdownSystem;
        UserFrameStore const* userFrames = nullptr;
        ProgramBrowser* browser = nullptr;
    };

    RobotMasterCommands(RobotOperations& robot, Shell shell);

    CommandResult Submit(RobotCommand const& command) override;
    std::string FunctionButtonRefAll() const override;

    void ProgShowCntIncrease() override;
    void ProgShowCntDecrease() override;
    void SendCurrentProgShowName() override;
    ProgramBrowser::Opened LoadCurrentDirectoryOrProgram() override;

    DataTypes::UserFrame GetUserFrame(std::string const& name) const override;

    void ResetJogValues() override;
    void QueueUpdateProjectFile() override;
    void ShutdownApplication() override;
    void ShutdownSystem() override;

private:
    RobotOperations& m_Robot;
    Shell m_Shell;
    // The frames without a store handed in: the built-in ones only.
    UserFrameStore m_BuiltInFrames;
};

} // namespace Corvane::Shell
