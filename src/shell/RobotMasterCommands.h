#pragma once

#include <functional>

#include "robotmaster/UserFrameStore.h"
#include "shell/MainCommandOperations.h"

namespace Corvane {
class RobotOperations;
}

namespace Corvane::Shell {

// The main loop's commands on the real robot master, its main interpreter,
// the user frames and the bus, with the shell's own functions handed in.
class RobotMasterCommands : public MainCommandOperations {
public:
    // The shell's part: zero the jog values of every source, queue a
    // project save, the orderly shutdowns. Empty members do nothing. The
    // controller's user frames (null: none is stored, only the built-in
    // "#base" and "#tool" are known).
    struct Shell {
        std::function<void()> resetJogValues;
        std::function<void()> queueUpdateProjectFile;
        std::function<void()> shutdownApplication;
        std::function<void()> shutdownSystem;
        UserFrameStore const* userFrames = nullptr;
    };

    RobotMasterCommands(RobotOperations& robot, Shell shell);

    CommandResult Submit(RobotCommand const& command) override;
    void ReferenceJointAlt(int n) override;
    std::string FunctionButtonRefAll() const override;
    void StartPositionLogging() override;
    void StopPositionLogging() override;

    Programs::IPO::ReplayMode GetReplayMode() const override;
    void ProgShowCntIncrease() override;
    void ProgShowCntDecrease() override;
    void SendCurrentProgShowName() override;
    // 0 when a load was started; the interpreter's load code otherwise (-1
    // when it entered a directory or refused the name).
    int LoadCurrentDirectoryOrProgram() override;
    void WriteXMLFile(int program, std::string const& file) override;

    DataTypes::UserFrame GetUserFrame(std::string const& name) const override;

    void RestartModules() override;
    unsigned GetCanDumpSize() const override;
    void SetCanDumpSize(unsigned frames) override;
    void WriteCanDump() override;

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
